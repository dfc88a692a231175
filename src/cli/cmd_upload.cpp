// upload and profiles: the Upload page's job and the profile dialog's store operations.

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "base/ascii.h"
#include "base/secret.h"
#include "cli/commands.h"
#include "cli/file_list.h"
#include "cli/job_scope.h"
#include "cli/output.h"
#include "cli/password.h"
#include "cli/terminal_text.h"
#include "upload/ftp/ftp_client.h"
#include "upload/job/upload_job.h"
#include "upload/job/upload_list.h"
#include "upload/profiles/desktop_keyring.h"
#include "upload/profiles/profile_store.h"
#include "upload/sftp/known_hosts.h"
#include "upload/sftp/sftp_client.h"

namespace varnock::cli {

namespace {

// A store path set in the context wins; otherwise ProfileStorePath chooses one. Any notice it
// leaves, which has no final full stop, is reported under the app title before the path is
// returned.
std::string StorePath(const Context& ctx) {
    if (!ctx.store.empty()) return ctx.store;
    std::string notice;
    std::string store = ProfileStorePath(&notice);
    if (!notice.empty()) Report(ctx.io, kAppTitle, notice + ".");
    return store;
}

// Names are compared without regard to case, so "home" finds a profile stored as "Home".
// Exceptions from listing the store pass through uncaught, and a name that is not found throws a
// std::runtime_error that names the store.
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
            // Five digits at most keeps std::stoi from overflowing. A sign, a space or any other
            // character leaves digits false and value 0, which then fails the range test. For
            // example, "65536" is rejected, and "080" passes unchanged as 80.
            const bool digits = !text.empty() && text.size() <= 5 &&
                                text.find_first_not_of("0123456789") == std::string::npos;
            const int value = digits ? std::stoi(text) : 0;
            if (text.empty() || (value >= 1 && value <= 65535)) return std::string();
            return "Value " + text + " not in range 1 to 65535";
        },
        "INT in [1 - 65535]");
}

// The option values of the upload subcommand. They are held in a shared_ptr so that the callback,
// which runs after parsing, still reaches what CLI11 wrote into them.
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
        "upload", "Store the files of a list file and the FILEs on a profile's FTP or SFTP server");
    cmd->add_option("--profile", args->profile, "Name of the stored profile")->required();
    cmd->add_option("--remote-dir", args->remote_dir, "Remote folder (\"CWD\" is sent as is)");
    cmd->add_option("--list", args->list,
                    "Upload list file (- for standard input); its missing entries are dropped")
        ->type_name("FILE");
    cmd->add_option("--timeout", args->timeout,
                    "Seconds without progress on a connection, or for one server reply in "
                    "all, before the job ends")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    cmd->add_option("FILE", args->files, "Local files, sent after the list's entries");
    // The callback keeps ctx by reference, so the Context must outlive the parse that runs it.
    cmd->callback([args, &ctx] {
        const std::string store = StorePath(ctx);
        // The job reads a store it cannot read, or a name it does not hold, as a profile with
        // nothing in it; here each is an error of its own.
        RequireProfile(store, args->profile);
        // List entries come first and command-line files after them. The index that on_stored
        // receives points into this vector.
        std::vector<std::string> files;
        if (!args->list.empty()) {
            // "-": the list comes through a pipe, in the list file's form.
            LoadedUploadList loaded = args->list == "-"
                                          ? KeepExisting(ParseUploadList(ReadInput(ctx.io)))
                                          : LoadUploadList(args->list);
            if (loaded.removed > 0)
                Report(ctx.io, kFileSearchCaption, RemovedEntriesMessage(loaded.removed));
            files = std::move(loaded.entries);
        }
        files.insert(files.end(), args->files.begin(), args->files.end());

        // The JobScope must exist before StopFd is read below, because it creates the signal pipe
        // and sets SIGPIPE to be ignored. CountBytes records the size of each file, so the bar can
        // show shares of bytes.
        JobScope job(ctx, "Uploading");
        job.CountBytes(files);
        UploadHooks hooks;
        hooks.progress = &job;
        // files and ctx are captured by reference and outlive UploadFiles, which is the only code
        // that calls this hook. Verbose runs prefix "stored ", and quiet ones print the bare name.
        hooks.on_stored = [&files, &ctx](std::size_t index) {
            const std::string name = ShownName(ctx, BareFileName(files[index]));
            if (ctx.verbose) {
                Tell(ctx, "stored " + name);
            } else {
                Inform(ctx, name);
            }
        };
        // hooks keeps only a pointer, so the keyring must stay alive until UploadFiles returns.
        DesktopKeyring keyring;
        hooks.keyring = &keyring;
        FtpClient client;
        // Both transports get the same timeout and the same stop descriptor. The first SIGINT,
        // SIGTERM or SIGHUP makes that pipe readable, which can wake a connection that is waiting.
        // StopFd is -1 when the pipe could not be made.
        client.SetTimeout(std::chrono::seconds(args->timeout));
        client.SetStopFd(job.StopFd());
        SftpClient sftp;
        sftp.SetTimeout(std::chrono::seconds(args->timeout));
        sftp.SetStopFd(job.StopFd());
        // Called with a key file's path; the typed passphrase is wrapped at once in SecretBytes.
        auto ask = [&ctx](const std::string& key_file) {
            return SecretBytes(ReadPassphrase(ctx.io, key_file));
        };
        const UploadResult result = UploadFiles(UploadTransports(client, sftp, ask), store,
                                                args->profile, args->remote_dir, files, hooks);
        // Finish closes the bar, reports cancellation or a late signal, and sets ctx.status.
        job.Finish(result);
        // The box's text leaves out why; a script's user wants it.
        if (!result.reason.empty()) {
            // Escaping is applied only on a terminal, so text taken from a server cannot put
            // control sequences on the screen; a pipe or file gets the reason byte for byte.
            ctx.io.err << (ctx.io.err_is_terminal ? EscapeControls(result.reason) : result.reason)
                       << '\n';
        }
    });
}

// The optional fields tell "not given" from "given empty". Edit keeps a stored value when one is
// unset, and an empty certificate, host key or identity file removes it. The plain string fields
// are told apart through their options' count() instead.
struct ProfileArgs {
    std::string name;
    std::string new_name;
    std::string server;
    std::string port;
    std::string user;
    std::string password_file;
    std::optional<std::string> mode;
    std::optional<std::string> security;
    std::optional<std::string> certificate;
    std::optional<std::string> protocol;
    std::optional<std::string> host_key;
    std::optional<std::string> identity_file;
    bool keyring = false;
};

// A pinned fingerprint, put in the form parse gives it; "" (a pin removed) passes as it is.
CLI::Validator Fingerprint(std::optional<std::string> (*parse)(std::string_view),
                           const std::string& what, const std::string& name) {
    // When parse accepts the text, the validator overwrites it with parse's result, so the option
    // stores the normalized fingerprint. When parse returns nothing, the message quotes the text
    // as given.
    return CLI::Validator(
        [parse, what](std::string& text) {
            if (text.empty()) return std::string();
            if (const auto normal = parse(text)) {
                text = *normal;
                return std::string();
            }
            return "'" + text + "' is not " + what;
        },
        name);
}

// --mode, --security and --certificate of add and edit, written as the store's values. Left
// out, add takes the defaults and edit keeps what is stored; an empty --certificate removes a
// pinned one.
void AddConnectionOptions(CLI::App& cmd, ProfileArgs& args) {
    cmd.add_option("--mode", args.mode, "Transfer mode: active (PORT) or passive (EPSV, PASV)")
        ->check(CLI::IsMember({"active", "passive"}, CLI::ignore_case));
    cmd.add_option("--security", args.security,
                   "Plain FTP, or tls for explicit TLS (AUTH TLS) on every connection")
        ->check(CLI::IsMember({"plain", "tls"}, CLI::ignore_case));
    cmd.add_option("--certificate", args.certificate,
                   "SHA-256 fingerprint of the one server certificate to accept (with tls); "
                   "\"\" removes it")
        ->check(Fingerprint(NormalizeFingerprint, "a SHA-256 fingerprint", "SHA256"));
    cmd.add_option("--protocol", args.protocol, "ftp, or sftp for an SSH server")
        ->check(CLI::IsMember({"ftp", "sftp"}, CLI::ignore_case));
    cmd.add_option("--host-key", args.host_key,
                   "SHA256 fingerprint of the SSH server's host key to accept (with sftp), as "
                   "ssh-keygen -l prints it; \"\" removes it")
        ->check(Fingerprint(ParseSha256Fingerprint, "a SHA256 host key fingerprint", "SHA256:..."));
    cmd.add_option("--identity-file", args.identity_file,
                   "SSH private key to log in with (with sftp); \"\" removes it");
}

// Only the given fields are written, and everything else keeps its current value. Any protocol
// other than "sftp" in any case becomes FTP, any mode other than "passive" becomes active, and any
// security other than "tls" becomes plain. The option checks already limit what can arrive.
void SetConnection(FtpProfile& profile, const ProfileArgs& args) {
    if (args.protocol) {
        profile.Protocol = EqualNoCase(*args.protocol, "sftp") ? kProtocolSftp : kProtocolFtp;
    }
    if (args.host_key) profile.HostKey = *args.host_key;
    if (args.identity_file) profile.IdentityFile = *args.identity_file;
    if (args.mode) profile.Mode = EqualNoCase(*args.mode, "passive") ? kModePassive : kModeActive;
    if (args.security) {
        profile.Security = EqualNoCase(*args.security, "tls") ? kSecurityTls : kSecurityPlain;
    }
    if (args.certificate) profile.Certificate = *args.certificate;
}

// A certificate given to pin means something only with TLS (given, or stored for edit).
void RequireTlsForCertificate(const std::string& store, const ProfileArgs& args,
                              const FtpProfile& profile, bool edit) {
    // No certificate, or an empty one that removes a pin, needs no TLS check.
    if (!args.certificate || args.certificate->empty()) return;
    // A copy, so that filling in the stored security does not change the profile about to be
    // saved.
    FtpProfile effective = profile;
    // An edit without --security is judged by the security already stored. For add, an unset
    // Security is judged by ConnectionOf as it stands.
    if (!effective.Security && edit)
        effective.Security = ReadProfile(store, args.name, "").Security;
    if (!ConnectionOf(effective).tls) {
        // A CLI11 ValidationError, so it is reported like any other bad option.
        throw CLI::ValidationError("--certificate", "a pinned certificate needs --security tls");
    }
}

void AddProfilesList(CLI::App& profiles, Context& ctx) {
    profiles.add_subcommand("list", "One profile name a line, in store order")->callback([&ctx] {
        for (const auto& name : ListProfileNamesOrRaise(StorePath(ctx))) {
            PrintLine(ctx, name);
        }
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
        PrintLine(ctx, "Profile Name: " + profile.ProfileName);
        PrintLine(ctx, "Server: " + profile.Server);
        PrintLine(ctx, "Port: " + profile.Port);
        PrintLine(ctx, "Username: " + profile.Username);
        // Values are printed as ConnectionOf derives them, not as raw fields, so an unset mode or
        // security still prints as a definite value.
        const ProfileConnection connection = ConnectionOf(profile);
        // An SFTP profile's mode and security mean nothing.
        if (connection.sftp) {
            PrintLine(ctx, std::string("Protocol: ") + kProtocolSftp);
            if (!connection.host_key.empty()) PrintLine(ctx, "Host Key: " + connection.host_key);
            if (!connection.identity_file.empty())
                PrintLine(ctx, "Identity File: " + connection.identity_file);
        } else {
            PrintLine(ctx, std::string("Transfer Mode: ") +
                               (connection.passive ? kModePassive : kModeActive));
            PrintLine(ctx,
                      std::string("Security: ") + (connection.tls ? kSecurityTls : kSecurityPlain));
            // A stored certificate is shown only while TLS is on, because only then does it apply.
            if (connection.tls && !connection.certificate.empty()) {
                PrintLine(ctx, "Certificate: " + connection.certificate);
            }
        }
        // Only where the password is kept is shown, never the password itself.
        if (PasswordInKeyring(profile)) {
            PrintLine(ctx, std::string("Password Store: ") + kPasswordStoreKeyring);
        }
    });
}

void AddProfilesAdd(CLI::App& profiles, Context& ctx) {
    auto args = std::make_shared<ProfileArgs>();
    CLI::App* add = profiles.add_subcommand(
        "add",
        "Add a profile (or replace one of that name); the password is read from "
        "--password-file or the first line of standard input");
    add->add_option("NAME", args->name, "Profile name")->required();
    add->add_option("--server", args->server, "Server name or address")->required();
    // The option pointer is kept so the callback can tell an omitted --port from an empty one.
    CLI::Option* port = add->add_option("--port", args->port, "TCP port (default 21, 22 with sftp)")
                            ->check(PortNumber());
    add->add_option("--user", args->user, "User name")->required();
    add->add_option("--password-file", args->password_file,
                    "File whose first line is the password");
    AddConnectionOptions(*add, *args);
    add->add_flag("--keyring", args->keyring,
                  "Keep the password in the desktop keyring, not scrambled in the store");
    add->callback([args, port, &ctx] {
        FtpProfile profile;
        // The password is wiped when the callback leaves, whether by the early return for an
        // incomplete profile or by an exception.
        const WipeOnExit wipe(profile.Password);
        profile.Name = args->name;
        profile.Server = args->server;
        profile.Username = args->user;
        // Applied before the port default, since that default depends on the protocol.
        SetConnection(profile, *args);
        const bool sftp = ConnectionOf(profile).sftp;
        // Given empty, it is a field left empty, as in the window.
        profile.Port = port->count() > 0 ? args->port : sftp ? "22" : "21";
        RequireTlsForCertificate(StorePath(ctx), *args, profile, false);
        DesktopKeyring keyring;
        if (args->keyring) {
            // Before the password is asked for, which could not be kept then.
            RequireKeyring(keyring, profile.Name);
            profile.PasswordStore = kPasswordStoreKeyring;
        }
        profile.Password = ReadPassword(ctx.io, args->password_file);
        // An SSH login may go by key or agent alone.
        if (profile.Name.empty() || profile.Server.empty() || profile.Port.empty() ||
            profile.Username.empty() || (profile.Password.empty() && !sftp)) {
            Report(ctx.io, kIncompleteProfileCaption, kIncompleteProfileText);
            ctx.status = kExitFailed;
            return;
        }
        // Per the help text, a profile of the same name is replaced.
        AddProfile(StorePath(ctx), profile, &keyring);
    });
}

void AddProfilesEdit(CLI::App& profiles, Context& ctx) {
    auto args = std::make_shared<ProfileArgs>();
    CLI::App* edit = profiles.add_subcommand(
        "edit",
        "Change the given values of a profile and keep the others; its password stays (in the "
        "keyring too, under a new name)");
    edit->add_option("OLDNAME", args->name, "Current profile name")->required();
    // These option pointers are captured so that the callback can see which fields were given.
    CLI::Option* name = edit->add_option("--name", args->new_name, "New profile name");
    CLI::Option* server = edit->add_option("--server", args->server, "Server name or address");
    CLI::Option* port = edit->add_option("--port", args->port, "TCP port")->check(PortNumber());
    CLI::Option* user = edit->add_option("--user", args->user, "User name");
    AddConnectionOptions(*edit, *args);
    edit->add_flag("--keyring", args->keyring,
                   "Move the password from the store into the desktop keyring");
    edit->callback([args, name, server, port, user, &ctx] {
        const std::string store = StorePath(ctx);
        // Checked first, so a missing profile fails before any value is compared or the keyring is
        // touched.
        RequireProfile(store, args->name);
        FtpProfile profile;
        // Fields that were not given stay empty here; kept tells UpdateProfile to keep the stored
        // ones instead.
        profile.Name = args->new_name;
        profile.Server = args->server;
        profile.Port = args->port;
        profile.Username = args->user;
        SetConnection(profile, *args);
        RequireTlsForCertificate(store, *args, profile, true);
        if (args->keyring) profile.PasswordStore = kPasswordStoreKeyring;
        // A field counts as kept only when its option did not appear at all.
        KeptFields kept;
        kept.name = name->count() == 0;
        kept.server = server->count() == 0;
        kept.port = port->count() == 0;
        kept.username = user->count() == 0;
        DesktopKeyring keyring;
        UpdateProfile(store, args->name, profile, &keyring, kept);
    });
}

void AddProfilesDelete(CLI::App& profiles, Context& ctx) {
    auto args = std::make_shared<ProfileArgs>();
    CLI::App* remove = profiles.add_subcommand(
        "delete", "Delete a profile (and its password in the keyring); a missing one is no error");
    remove->add_option("NAME", args->name, "Profile name")->required();
    remove->callback([args, &ctx] {
        DesktopKeyring keyring;
        // There is no RequireProfile here: per the help text, deleting a missing profile is not an
        // error.
        DeleteProfile(StorePath(ctx), args->name, &keyring);
    });
}

void AddProfilesMigrate(CLI::App& profiles, Context& ctx) {
    profiles
        .add_subcommand("migrate",
                        "Move every scrambled password of the store into the desktop keyring; "
                        "prints the names of the profiles moved")
        ->callback([&ctx] {
            ctx.changes_files = true;  // a closed output is no reason to stay quiet
            DesktopKeyring keyring;
            // Prints each name that MovePasswordsToKeyring returns, one per line.
            for (const auto& name : MovePasswordsToKeyring(StorePath(ctx), keyring)) {
                PrintLine(ctx, name);
            }
        });
}

void AddProfiles(CLI::App& app, Context& ctx) {
    CLI::App* profiles = app.add_subcommand(
        "profiles",
        "List, show, add, edit or delete profiles, or move their passwords into the "
        "keyring");
    // A positive count in CLI11 requires exactly that many, so "profiles" on its own is refused.
    profiles->require_subcommand(1);
    AddProfilesList(*profiles, ctx);
    AddProfilesShow(*profiles, ctx);
    AddProfilesAdd(*profiles, ctx);
    AddProfilesEdit(*profiles, ctx);
    AddProfilesDelete(*profiles, ctx);
    AddProfilesMigrate(*profiles, ctx);
}

}  // namespace

// Registers the upload command and the profiles group. Their callbacks keep ctx by reference and
// set ctx.status when they run.
void AddUploadCommands(CLI::App& app, Context& ctx) {
    AddUpload(app, ctx);
    AddProfiles(app, ctx);
}

}  // namespace varnock::cli
