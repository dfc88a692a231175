// crypt: the Encrypt page's job over the files given, in the order given.

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "crypto/encrypt_job.h"
#include "files/secret.h"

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
    std::string names;  // "blowfish, des, rc6 or twofish"
    for (std::size_t i = 0; i < kCiphers.size(); ++i) {
        algorithms.emplace(kCiphers[i].cli_name, kCiphers[i].algorithm);
        if (i > 0) names += i + 1 < kCiphers.size() ? ", " : " or ";
        names += kCiphers[i].cli_name;
    }
    cmd->add_option("--algorithm", args->algorithm, names)
        ->type_name("INT")  // as the help has always read
        ->required()
        ->transform(CLI::CheckedTransformer(algorithms, CLI::ignore_case));
    cmd->add_option("--password-file", args->password_file,
                    "Read the password from the first line of this file (default: standard input)");
    cmd->add_option("FILE", args->files, "Files to encrypt or decrypt")->required();
    cmd->callback([args, &ctx] {
        // A typo in a password that encrypts would lose the file: ask twice for that.
        const bool encrypts = std::any_of(args->files.begin(), args->files.end(),
                                          [](const std::string& f) { return !IsEncryptedName(f); });
        const SecretBytes password(ReadPassword(ctx.io, args->password_file, encrypts));
        BarProgress bar(ctx.io, "Encrypting");
        const EncryptJobResult result =
            RunEncryptJob(args->algorithm, password.view(), args->files, &bar);
        bar.End();
        Finish(ctx, result);
    });
}

}  // namespace varnock::cli
