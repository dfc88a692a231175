// upload and profiles: the Upload page's job and the profile dialog's store operations.

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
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

void PrintLine(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

void FlushOutput() {
    if (std::fflush(stdout) != 0) throw std::runtime_error("Cannot write to standard output");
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
                Report(kFileSearchCaption, RemovedEntriesMessage(loaded.removed));
            files = std::move(loaded.entries);
        }
        files.insert(files.end(), args->files.begin(), args->files.end());

        ProgressBar bar("upload", files.size());
        UploadHooks hooks;
        hooks.on_stored = [&files, &bar](std::size_t index) {
            PrintLine(BareFileName(files[index]));
            FlushOutput();
            bar.Update(index + 1);
        };
        FtpClient client;
        client.SetTimeout(std::chrono::seconds(args->timeout));
        const UploadResult result =
            UploadFiles(client, store, args->profile, args->remote_dir, files, hooks);
        if (result.outcome != UploadOutcome::kDone) {
            Report(kFtpErrorCaption, result.message);
            ctx.status = kExitFailed;
        }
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

void AddProfiles(CLI::App& app, Context& ctx) {
    CLI::App* profiles = app.add_subcommand("profiles", "List, show, add, edit or delete profiles");
    profiles->require_subcommand(1);

    profiles->add_subcommand("list", "One profile name a line, in store order")->callback([&ctx] {
        for (const auto& name : ListProfileNamesOrRaise(StorePath(ctx))) PrintLine(name);
        FlushOutput();
    });

    auto show_args = std::make_shared<ProfileArgs>();
    CLI::App* show = profiles->add_subcommand("show", "A profile's values (never its password)");
    show->add_option("NAME", show_args->name, "Profile name")->required();
    show->callback([show_args, &ctx] {
        const std::string store = StorePath(ctx);
        RequireProfile(store, show_args->name);
        const FtpProfile profile = ReadProfile(store, show_args->name, "");
        PrintLine("Profile Name: " + profile.ProfileName);
        PrintLine("Server: " + profile.Server);
        PrintLine("Port: " + profile.Port);
        PrintLine("Username: " + profile.Username);
        FlushOutput();
    });

    auto add_args = std::make_shared<ProfileArgs>();
    CLI::App* add = profiles->add_subcommand(
        "add",
        "Add a profile (or replace one of that name); the password is read from "
        "--password-file or the first line of standard input");
    add->add_option("NAME", add_args->name, "Profile name")->required();
    add->add_option("--server", add_args->server, "FTP server name or address")->required();
    add->add_option("--port", add_args->port, "TCP port")->required()->check(PortNumber());
    add->add_option("--user", add_args->user, "User name")->required();
    add->add_option("--password-file", add_args->password_file,
                    "File whose first line is the password");
    add->callback([add_args, &ctx] {
        FtpProfile profile;
        profile.Name = add_args->name;
        profile.Server = add_args->server;
        profile.Port = add_args->port;
        profile.Username = add_args->user;
        profile.Password = ReadPassword(add_args->password_file);
        if (profile.Name.empty() || profile.Server.empty() || profile.Port.empty() ||
            profile.Username.empty() || profile.Password.empty()) {
            Report("Information Incomplete", "You must fill in all fields to create a profile.");
            ctx.status = kExitFailed;
            return;
        }
        AddProfile(StorePath(ctx), profile);
    });

    auto edit_args = std::make_shared<ProfileArgs>();
    CLI::App* edit = profiles->add_subcommand(
        "edit", "Rewrite a profile's name, server, port and user; its password stays");
    edit->add_option("OLDNAME", edit_args->name, "Current profile name")->required();
    edit->add_option("--name", edit_args->new_name, "New profile name")->required();
    edit->add_option("--server", edit_args->server, "FTP server name or address")->required();
    edit->add_option("--port", edit_args->port, "TCP port")->required()->check(PortNumber());
    edit->add_option("--user", edit_args->user, "User name")->required();
    edit->callback([edit_args, &ctx] {
        const std::string store = StorePath(ctx);
        RequireProfile(store, edit_args->name);
        FtpProfile profile;
        profile.Name = edit_args->new_name;
        profile.Server = edit_args->server;
        profile.Port = edit_args->port;
        profile.Username = edit_args->user;
        UpdateProfile(store, edit_args->name, profile);
    });

    auto delete_args = std::make_shared<ProfileArgs>();
    CLI::App* remove =
        profiles->add_subcommand("delete", "Delete a profile; a missing one is no error");
    remove->add_option("NAME", delete_args->name, "Profile name")->required();
    remove->callback([delete_args, &ctx] { DeleteProfile(StorePath(ctx), delete_args->name); });
}

}  // namespace

void AddUploadCommands(CLI::App& app, Context& ctx) {
    AddUpload(app, ctx);
    AddProfiles(app, ctx);
}

}  // namespace varnock::cli
