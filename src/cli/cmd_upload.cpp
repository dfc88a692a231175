// upload and profiles: the Upload page's job and the profile dialog's store operations.

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "files/ascii.h"
#include "upload/ftp_client.h"
#include "upload/profile_store.h"
#include "upload/upload_job.h"
#include "upload/upload_list.h"

namespace varnock::cli {

namespace {

std::string StorePath(const Context& ctx) {
    return ctx.store.empty() ? ProfileStorePath() : ctx.store;
}

void PrintLine(const Io& io, const std::string& text) {
    io.out.write(text.data(), static_cast<std::streamsize>(text.size()));
    io.out.put('\n');
}

void FlushOutput(const Io& io) {
    if (!io.out.flush()) throw std::runtime_error("Cannot write to standard output");
}

void RequireProfile(const std::string& store, const std::string& name) {
    for (const auto& existing : ListProfileNamesOrRaise(store)) {
        if (EqualNoCase(existing, name)) return;
    }
    throw std::runtime_error("There is no profile named '" + name + "' in " + store);
}

// A port as the upload job reads it: a whole decimal number from 1 to 65535. An empty text
// passes, so that the "fill in all fields" rule reports it as before.
CLI::Validator PortNumber() {
    return CLI::Validator(
        [](std::string& text) {
            const bool digits = !text.empty() && text.size() <= 5 &&
                                text.find_first_not_of("0123456789") == std::string::npos;
            const int value = digits ? std::stoi(text) : 0;
            if (text.empty() || (value >= 1 && value <= 65535)) return std::string();
            return "Value " + text + " not in range 1 to 65535";
        },
        "INT in [1 - 65535]");
}

struct UploadArgs {
    std::string profile;
    std::string remote_dir;
    std::string list;
    int timeout = 60;
    std::vector<std::string> files;
};

void AddUpload(CLI::App& app, Context& ctx) {
    auto args = std::make_shared<UploadArgs>();
    CLI::App* cmd = app.add_subcommand(
        "upload", "Store the files of a list file and the FILEs on a profile's FTP server");
    cmd->add_option("--profile", args->profile, "Name of the stored profile")->required();
    cmd->add_option("--remote-dir", args->remote_dir, "Remote folder (\"CWD\" is sent as is)");
    cmd->add_option("--list", args->list, "Upload list file; its missing entries are dropped");
    cmd->add_option("--timeout", args->timeout,
                    "Seconds without progress on a connection before the job ends")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    cmd->add_option("FILE", args->files, "Local files, sent after the list's entries");
    cmd->callback([args, &ctx] {
        const std::string store = StorePath(ctx);
        // The job reads a store it cannot read as one without profiles; here that is an error.
        ListProfileNamesOrRaise(store);
        std::vector<std::string> files;
        if (!args->list.empty()) {
            LoadedUploadList loaded = LoadUploadList(args->list);
            if (loaded.removed > 0)
                Report(ctx.io, kFileSearchCaption, RemovedEntriesMessage(loaded.removed));
            files = std::move(loaded.entries);
        }
        files.insert(files.end(), args->files.begin(), args->files.end());

        auto bar = std::make_optional<ProgressBar>(ctx.io, "upload", files.size());
        UploadHooks hooks;
        hooks.on_stored = [&files, &bar, &ctx](std::size_t index) {
            PrintLine(ctx.io, BareFileName(files[index]));
            FlushOutput(ctx.io);
            bar->Update(index + 1);
        };
        FtpClient client;
        client.SetTimeout(std::chrono::seconds(args->timeout));
        const UploadResult result =
            UploadFiles(client, store, args->profile, args->remote_dir, files, hooks);
        bar.reset();  // the bar's line ends before the report
        Finish(ctx, result);
    });
}

struct ProfileArgs {
    std::string name;
    std::string new_name;
    std::string server;
    std::string port;
    std::string user;
    std::string password_file;
};

void AddProfilesList(CLI::App& profiles, Context& ctx) {
    profiles.add_subcommand("list", "One profile name a line, in store order")->callback([&ctx] {
        for (const auto& name : ListProfileNamesOrRaise(StorePath(ctx))) {
            PrintLine(ctx.io, name);
        }
        FlushOutput(ctx.io);
    });
}

void AddProfilesShow(CLI::App& profiles, Context& ctx) {
    auto args = std::make_shared<ProfileArgs>();
    CLI::App* show = profiles.add_subcommand("show", "A profile's values (never its password)");
    show->add_option("NAME", args->name, "Profile name")->required();
    show->callback([args, &ctx] {
        const std::string store = StorePath(ctx);
        RequireProfile(store, args->name);
        const FtpProfile profile = ReadProfile(store, args->name, "");
        PrintLine(ctx.io, "Profile Name: " + profile.ProfileName);
        PrintLine(ctx.io, "Server: " + profile.Server);
        PrintLine(ctx.io, "Port: " + profile.Port);
        PrintLine(ctx.io, "Username: " + profile.Username);
        FlushOutput(ctx.io);
    });
}

void AddProfilesAdd(CLI::App& profiles, Context& ctx) {
    auto args = std::make_shared<ProfileArgs>();
    CLI::App* add = profiles.add_subcommand(
        "add",
        "Add a profile (or replace one of that name); the password is read from "
        "--password-file or the first line of standard input");
    add->add_option("NAME", args->name, "Profile name")->required();
    add->add_option("--server", args->server, "FTP server name or address")->required();
    add->add_option("--port", args->port, "TCP port")->required()->check(PortNumber());
    add->add_option("--user", args->user, "User name")->required();
    add->add_option("--password-file", args->password_file,
                    "File whose first line is the password");
    add->callback([args, &ctx] {
        FtpProfile profile;
        profile.Name = args->name;
        profile.Server = args->server;
        profile.Port = args->port;
        profile.Username = args->user;
        profile.Password = ReadPassword(ctx.io, args->password_file);
        if (profile.Name.empty() || profile.Server.empty() || profile.Port.empty() ||
            profile.Username.empty() || profile.Password.empty()) {
            Report(ctx.io, kIncompleteProfileCaption, kIncompleteProfileText);
            ctx.status = kExitFailed;
            return;
        }
        AddProfile(StorePath(ctx), profile);
    });
}

void AddProfilesEdit(CLI::App& profiles, Context& ctx) {
    auto args = std::make_shared<ProfileArgs>();
    CLI::App* edit = profiles.add_subcommand(
        "edit", "Rewrite a profile's name, server, port and user; its password stays");
    edit->add_option("OLDNAME", args->name, "Current profile name")->required();
    edit->add_option("--name", args->new_name, "New profile name")->required();
    edit->add_option("--server", args->server, "FTP server name or address")->required();
    edit->add_option("--port", args->port, "TCP port")->required()->check(PortNumber());
    edit->add_option("--user", args->user, "User name")->required();
    edit->callback([args, &ctx] {
        const std::string store = StorePath(ctx);
        RequireProfile(store, args->name);
        FtpProfile profile;
        profile.Name = args->new_name;
        profile.Server = args->server;
        profile.Port = args->port;
        profile.Username = args->user;
        UpdateProfile(store, args->name, profile);
    });
}

void AddProfilesDelete(CLI::App& profiles, Context& ctx) {
    auto args = std::make_shared<ProfileArgs>();
    CLI::App* remove =
        profiles.add_subcommand("delete", "Delete a profile; a missing one is no error");
    remove->add_option("NAME", args->name, "Profile name")->required();
    remove->callback([args, &ctx] { DeleteProfile(StorePath(ctx), args->name); });
}

void AddProfiles(CLI::App& app, Context& ctx) {
    CLI::App* profiles = app.add_subcommand("profiles", "List, show, add, edit or delete profiles");
    profiles->require_subcommand(1);
    AddProfilesList(*profiles, ctx);
    AddProfilesShow(*profiles, ctx);
    AddProfilesAdd(*profiles, ctx);
    AddProfilesEdit(*profiles, ctx);
    AddProfilesDelete(*profiles, ctx);
}

}  // namespace

void AddUploadCommands(CLI::App& app, Context& ctx) {
    AddUpload(app, ctx);
    AddProfiles(app, ctx);
}

}  // namespace varnock::cli
