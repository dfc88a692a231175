// crypt: the Encrypt page's job over the files given, in the order given.

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "base/ascii.h"
#include "base/secret.h"
#include "cli/commands.h"
#include "cli/job_scope.h"
#include "cli/output.h"
#include "cli/password.h"
#include "crypto/encrypt_job.h"

namespace varnock::cli {

namespace {

struct CryptArgs {
    Algorithm algorithm = Algorithm::kBlowfish;
    std::string password_file;
    std::vector<std::string> files;
};

}  // namespace

void AddCryptCommand(CLI::App& app, Context& ctx) {
    auto args = std::make_shared<CryptArgs>();
    CLI::App* cmd = app.add_subcommand(
        "crypt", "Encrypt FILE... to FILE.!!! and shred the source; decrypt the files named *.!!!");
    std::map<std::string, Algorithm> algorithms;
    std::vector<std::string> names;
    for (const CipherInfo& cipher : kCiphers) {
        algorithms.emplace(cipher.cli_name, cipher.algorithm);
        names.emplace_back(cipher.cli_name);
    }
    // The numbers 0 to 3 of the window's list are still taken, but only names are shown.
    for (std::size_t i = 0; i < kCiphers.size(); ++i) {
        algorithms.emplace(std::to_string(i), kCiphers[i].algorithm);
    }
    cmd->add_option("--algorithm", args->algorithm, "The cipher")
        ->type_name("NAME")
        ->required()
        ->transform(CLI::Validator(
            [algorithms](std::string& text) {
                const auto found = algorithms.find(ToLowerAscii(text));
                if (found == algorithms.end()) return "'" + text + "' is no cipher of this list";
                text = std::to_string(static_cast<int>(found->second));
                return std::string();
            },
            "{" + CLI::detail::join(names, ",") + "}"));
    cmd->add_option("--password-file", args->password_file,
                    "Read the password from the first line of this file (default: standard input)")
        ->type_name("FILE");
    cmd->add_option("FILE", args->files, "Files to encrypt or decrypt")->required();
    cmd->callback([args, &ctx] {
        // A typo in a password that encrypts would lose the file: ask twice for that.
        const bool encrypts = std::any_of(args->files.begin(), args->files.end(),
                                          [](const std::string& f) { return !IsEncryptedName(f); });
        const SecretBytes password(ReadPassword(ctx.io, args->password_file, encrypts));
        JobScope job(ctx, "Encrypting");
        job.LabelEachFile([](const std::string& path) {
            return IsEncryptedName(path) ? "Decrypting" : "Encrypting";
        });
        EncryptJobResult result =
            RunEncryptJob(args->algorithm, password.view(), args->files, &job);
        // One line a link, also before an error that stopped the job later.
        job.EndBar();
        for (const PlaintextLeft& left : result.plaintext_left)
            Report(ctx.io, kPlaintextLeftCaption, PlaintextLeftText(left));
        if (!result.plaintext_left.empty()) {
            if (!result.Failed() || result.report->kind == ReportKind::kWarning) {
                result.report.reset();
                ctx.status = kExitFailed;  // the user asked for that plaintext to be gone
            }
        }
        job.Finish(result);
    });
}

}  // namespace varnock::cli
