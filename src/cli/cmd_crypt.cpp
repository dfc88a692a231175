// crypt: the Encrypt page's job over the files given, in the order given, in the ".!!!"
// format or the age format; keygen: an age identity.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "base/ascii.h"
#include "base/atomic_file.h"
#include "base/error_text.h"
#include "base/secret.h"
#include "cli/commands.h"
#include "cli/file_list.h"
#include "cli/job_scope.h"
#include "cli/output.h"
#include "cli/password.h"
#include "crypto/age_format.h"
#include "crypto/encrypt_job.h"

namespace varnock::cli {

namespace {

// Filled by CLI11 while parsing and read by the callback afterwards; it is held through a
// shared_ptr so that it outlives AddCryptCommand. An unset `algorithm` means --algorithm was not
// given, which only the age format allows; `age` is true only for --format age.
struct CryptArgs {
    std::optional<Algorithm> algorithm;
    bool age = false;  // --format age
    std::string password_file;
    std::vector<std::string> recipients;
    std::vector<std::string> recipients_files;
    std::vector<std::string> identities;
    bool armor = false;
    // Checked against 1 to age::kMaxWorkFactor when given; it is copied into the keys only for the
    // age format.
    unsigned work_factor = age::kWorkFactor;
    bool keep = false;
    std::vector<std::string> files;
    FileListArgs list;
};

// A key file read whole; its bytes are wiped when it goes.
SecretBytes ReadKeyFile(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, and O_NOCTTY
    // keeps a terminal device from becoming the controlling terminal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    std::string text;
    // When the open fails, the loop below never runs and its errno is thrown after the cleanup.
    int err = fd < 0 ? errno : 0;
    char buffer[4096];
    // Key files are small: a larger one is no key file.
    constexpr std::size_t kMaxSize = 1u << 20;
    // Reads until end of file or an error; an interrupted read is retried. Once more than 1 MiB
    // has arrived, EFBIG ends the loop, so at most one 4096-byte block past the limit is ever
    // held.
    while (err == 0) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > kMaxSize) err = EFBIG;
    }
    // The last block read is still in the stack buffer, so it is wiped as well.
    WipeBytes(buffer, sizeof buffer);
    if (fd >= 0) ::close(fd);
    // The text goes into SecretBytes before the error check, so a partial read is wiped too when
    // the exception leaves.
    SecretBytes bytes(std::move(text));
    if (err != 0)
        throw std::runtime_error("Cannot read " + QuotedName(path) + ": " + std::strerror(err));
    return bytes;
}

// The keys of --recipient, --recipients-file and --identity.
age::Keys AgeKeys(const CryptArgs& args) {
    // Gathers the -r keys first, then each recipients file in the order given, then the
    // identities; any parse error becomes a runtime_error that names its source.
    age::Keys keys;
    keys.work_factor = args.work_factor;
    for (const std::string& text : args.recipients) {
        try {
            keys.recipients.push_back(age::ParseRecipient(text));
        } catch (const age::KeyError& e) {
            throw std::runtime_error(std::string("Cannot use the recipient: ") + e.what());
        }
    }
    for (const std::string& path : args.recipients_files) {
        const SecretBytes text = ReadKeyFile(path);
        std::vector<age::PublicKey> keys_of_file;
        try {
            keys_of_file = age::ParseRecipientsFile(text.view());
        } catch (const age::KeyError& e) {
            throw std::runtime_error("Cannot use " + QuotedName(path) + ", " + e.what());
        }
        // Without this check, a file with no keys and no -r would leave recipients empty, and the
        // callback would then quietly encrypt with a password instead.
        if (keys_of_file.empty())
            throw std::runtime_error("Cannot use " + QuotedName(path) + ": it holds no recipient");
        keys.recipients.insert(keys.recipients.end(), keys_of_file.begin(), keys_of_file.end());
    }
    // An empty result is not refused here as it is for recipients; with no identities at all, the
    // callback asks for a password to decrypt.
    for (const std::string& path : args.identities) {
        const SecretBytes text = ReadKeyFile(path);
        try {
            for (age::Identity& identity :
                 age::ParseIdentityFile(age::LoadPrimitives(), text.view()))
                keys.identities.push_back(std::move(identity));
        } catch (const age::KeyError& e) {
            throw std::runtime_error("Cannot use " + QuotedName(path) + ", " + e.what());
        }
    }
    return keys;
}

// "2026-12-14T01:02:03Z", as age-keygen dates an identity.
std::string CreatedNow() {
    // gmtime_r gives UTC without the shared buffer of gmtime; the format is 20 characters for a
    // four-digit year, well within the 32-byte buffer.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace

// The output path lives in a shared_ptr because the callback runs after parsing, long after this
// function has returned; an empty path means standard output.
void AddKeygenCommand(CLI::App& app, Context& ctx) {
    auto output = std::make_shared<std::string>();
    CLI::App* cmd = app.add_subcommand(
        "keygen", "Make an age identity (secret key) for crypt --format age --identity");
    cmd->add_option("-o,--output", *output,
                    "Write it to this new file (mode 0600) instead of standard output")
        ->type_name("FILE");
    cmd->callback([output, &ctx] {
        const age::Primitives& p = age::LoadPrimitives();
        const age::Identity identity = age::GenerateIdentity(p);
        std::string text = age::IdentityFileText(identity, CreatedNow());
        // The identity text holds the secret key, so it is wiped however the callback leaves,
        // including by the throws below.
        WipeOnExit wipe(text);
        const std::string recipient = age::RecipientText(identity.public_key());
        if (output->empty()) {
            // Goes through Print, so a failed write is kept for EndOutput rather than thrown here.
            Print(ctx, text);
        } else {
            // Whole or not at all, and never over a file that is there.
            AtomicFile file;
            // Each step runs only while the previous one returned 0, so the first error is the one
            // reported. With kKeepExisting an existing target gives EEXIST, which gets its own
            // message.
            int err = file.Open(*output, TargetRule::kKeepExisting, 0600);
            if (err == 0) err = file.Write(text.data(), text.size());
            if (err == 0) err = file.SetMode(0600);
            if (err == 0) err = file.Commit();
            if (err == EEXIST)
                throw std::runtime_error("Cannot write " + QuotedName(*output) +
                                         ": the file exists");
            if (err != 0)
                throw std::runtime_error("Cannot write " + QuotedName(*output) + ": " +
                                         std::strerror(err));
        }
        // As age-keygen: where the identity is not shown, its public key is.
        if ((!output->empty() || !ctx.io.out_is_terminal) && !ctx.quiet) {
            // The bar is taken off its line first, so the key is not drawn over it.
            if (ctx.bar != nullptr) ctx.bar->Hide();
            ctx.io.err << "Public key: " << recipient << std::endl;
        }
    });
}

// The options fill a shared CryptArgs; the callback then works out from the file names which files
// encrypt or decrypt, which keys and password it needs, and runs the job.
void AddCryptCommand(CLI::App& app, Context& ctx) {
    auto args = std::make_shared<CryptArgs>();
    CLI::App* cmd = app.add_subcommand(
        "crypt",
        "Encrypt FILE... to FILE.!!! (or FILE.age) and shred the source; decrypt the files named "
        "*.!!! (or *.age)");
    // Each cipher's CLI name maps to its algorithm; only these names appear in the help's choice
    // list.
    std::map<std::string, Algorithm> algorithms;
    std::vector<std::string> names;
    for (const CipherInfo& cipher : kCiphers) {
        algorithms.emplace(cipher.cli_name, cipher.algorithm);
        names.emplace_back(cipher.cli_name);
    }
    // The numbers 0 to 3 of the window's list are still taken, but only names are shown.
    for (std::size_t i = 0; i < kCiphers.size(); ++i) {
        // For example, "2" selects kCiphers[2].algorithm; emplace leaves any key that is already
        // there unchanged.
        algorithms.emplace(std::to_string(i), kCiphers[i].algorithm);
    }
    CLI::Option* algorithm =
        cmd->add_option("--algorithm", args->algorithm, "The cipher of the .!!! format")
            ->type_name("NAME")
            ->transform(CLI::Validator(
                [algorithms](std::string& text) {
                    // Matching ignores ASCII case. The text is then rewritten as the enum's
                    // integer, which CLI11 converts into args->algorithm; a non-empty return fails
                    // the parse with that message.
                    const auto found = algorithms.find(ToLowerAscii(text));
                    if (found == algorithms.end())
                        return "'" + text + "' is no cipher of this list";
                    text = std::to_string(static_cast<int>(found->second));
                    return std::string();
                },
                "{" + CLI::detail::join(names, ",") + "}"));
    // The check lets only "bang" or "age" through; "bang" leaves `age` false, the same as not
    // giving --format.
    CLI::Option* format =
        cmd->add_option_function<std::string>(
               "--format", [args](const std::string& name) { args->age = name == "age"; },
               "bang: the .!!! format of the ciphers above (the default), for files that must "
               "open in older versions; age: the age format (age-encryption.org/v1), "
               "authenticated, with a slow password hash or public keys: choose it to protect "
               "anything new")
            ->type_name("FORMAT")
            ->check(CLI::IsMember({"bang", "age"}));
    // The exclusion rests on presence alone, so even --format bang together with --algorithm is
    // refused.
    algorithm->excludes(format);
    cmd->add_option("--password-file", args->password_file,
                    "Read the password from the first line of this file (default: standard input)")
        ->type_name("FILE");
    CLI::Option* recipient =
        cmd->add_option("-r,--recipient", args->recipients,
                        "age: encrypt to this public key (age1...) instead of a password")
            ->type_name("KEY")
            ->allow_extra_args(false);  // one value each time, as age takes it
    CLI::Option* recipients_file =
        cmd->add_option("-R,--recipients-file", args->recipients_files,
                        "age: encrypt to the public keys of this file, one a line")
            ->type_name("FILE")
            ->allow_extra_args(false);
    CLI::Option* identity =
        cmd->add_option("-i,--identity", args->identities,
                        "age: decrypt with the identities of this file (from keygen or "
                        "age-keygen) instead of a password")
            ->type_name("FILE")
            ->allow_extra_args(false);
    CLI::Option* armor =
        cmd->add_flag("-a,--armor", args->armor, "age: write the file as ASCII text (PEM)");
    CLI::Option* work_factor =
        cmd->add_option("--work-factor", args->work_factor,
                        "age: the password's work factor, log2 of scrypt's N (default 18)")
            ->type_name("N")
            ->check(CLI::Range(1u, age::kMaxWorkFactor));
    cmd->add_flag("--keep", args->keep, "Keep the source of each encrypted file");
    cmd->add_option("FILE", args->files, "Files to encrypt or decrypt");
    AddFileListOptions(*cmd, args->list);
    // The option pointers are captured so that their counts can be checked once parsing is done.
    cmd->callback([args, &ctx, recipient, recipients_file, identity, armor, work_factor] {
        if (!args->age) {
            // For the .!!! format the cipher is required, and every option meant only for age is
            // refused by name.
            if (!args->algorithm) throw CLI::RequiredError("--algorithm");
            for (const CLI::Option* o :
                 {recipient, recipients_file, identity, armor, work_factor}) {
                if (o->count() > 0)
                    throw CLI::ValidationError(o->get_name() + " is for --format age");
            }
        }
        // Each file's direction comes from its name: a recognised encrypted name decrypts, and any
        // other name encrypts.
        const auto recognizes = [age = args->age](const std::string& path) {
            return age ? IsAgeName(path) : IsEncryptedName(path);
        };
        const std::vector<std::string> files = AllFiles(ctx.io, args->list, args->files, {});
        // A mixed list sets both flags. With no files at all, all_of is true and any_of is false,
        // so both are false.
        const bool encrypts = !std::all_of(files.begin(), files.end(), recognizes);
        const bool decrypts = std::any_of(files.begin(), files.end(), recognizes);
        age::Keys keys = args->age ? AgeKeys(*args) : age::Keys{};
        // The age format takes a password only where no key is given.
        const bool encrypts_with_password = encrypts && keys.recipients.empty();
        // The .!!! format always wants a password; age wants one only to encrypt without
        // recipients or to decrypt without identities.
        const bool wants_password =
            !args->age || encrypts_with_password || (decrypts && keys.identities.empty());
        // Standard input cannot carry both the password and the file list, so a list from the
        // input is refused here.
        if (wants_password && args->password_file.empty())
            RefuseListFromInput(args->list, "the password (give --password-file)");
        // A typo in a password that encrypts would lose the file: ask twice for that.
        const SecretBytes password =
            wants_password
                ? SecretBytes(ReadPassword(ctx.io, args->password_file, encrypts_with_password))
                : SecretBytes();
        // "Encrypting" is only the fallback; LabelEachFile below picks the label for each file.
        // CountBytes makes the progress count bytes rather than files.
        JobScope job(ctx, "Encrypting");
        job.CountBytes(files);
        job.LabelEachFile([recognizes](const std::string& path) {
            return recognizes(path) ? "Decrypting" : "Encrypting";
        });
        EncryptJobResult result;
        if (args->age) {
            // Only a view is taken; `password` outlives the job because it is declared before it.
            keys.password = password.view();
            result = RunEncryptJob(keys, args->armor, files, &job, {}, args->keep);
        } else {
            result = RunEncryptJob(*args->algorithm, password.view(), files, &job, args->keep);
        }
        // One line a link, also before an error that stopped the job later.
        job.EndBar();
        // Done() is capped at files.size(). For example, "a.txt" under the .!!! format is shown as
        // "a.txt -> a.txt.!!!".
        for (std::size_t i = 0; ctx.verbose && i < std::min(job.Done(), files.size()); ++i) {
            const std::string& file = files[i];
            const bool decrypted = recognizes(file);
            const std::string target = !decrypted  ? file + (args->age ? ".age" : ".!!!")
                                       : args->age ? AgeDecryptedName(file)
                                                   : DecryptedName(file);
            Tell(ctx, (decrypted ? "decrypted " : "encrypted ") + ShownName(ctx, file) + " -> " +
                          ShownName(ctx, target));
        }
        // Each plaintext that stayed behind gets its own report under kPlaintextLeftCaption.
        for (const PlaintextLeft& left : result.plaintext_left)
            Report(ctx.io, kPlaintextLeftCaption, PlaintextLeftText(left));
        if (!result.plaintext_left.empty()) {
            // Plaintext left after a success or a mere warning replaces that report with
            // kExitFailed; a real error report is kept for Finish to print.
            if (!result.Failed() || result.report->kind == ReportKind::kWarning) {
                result.report.reset();
                ctx.status = kExitFailed;  // the user asked for that plaintext to be gone
            }
        }
        job.Finish(result);
    });
}

}  // namespace varnock::cli
