#include "crypto/encrypt_job.h"

#include <memory>
#include <optional>
#include <stdexcept>

#include "files/file_identity.h"
#include "files/shred.h"

namespace varnock {

TCipherObjects::TCipherObjects() {
    Blowfish1.CipherMode = TBlowfish::TCipherMode::ECB;
    DES1.CipherMode = TDES::TCipherMode::ECB;
    RC61.CipherMode = TRC6::TCipherMode::ECB;
    Twofish1.CipherMode = TTwofish::TCipherMode::ECB;
    RC61.KeySize = TKeySize::Small128;
    Twofish1.KeySize = TKeySize::Small128;
}

std::string StripTrailing(std::string_view text, char c) {
    const auto last = text.find_last_not_of(c);
    return std::string(last == std::string_view::npos ? std::string_view{}
                                                      : text.substr(0, last + 1));
}

std::string_view ExtensionOf(std::string_view path) {
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    return path.substr(dot);
}

bool IsEncryptedName(std::string_view path) {
    return ExtensionOf(path) == kEncryptedSuffix;
}

std::string DecryptedName(std::string_view path) {
    return StripTrailing(StripTrailing(path, '!'), '.');
}

namespace {

template <typename C>
void Run(C& cipher, std::string_view password, const std::vector<std::string>& paths,
         const EncryptProgress& progress, const AfterTarget& after_target) {
    const std::size_t count = paths.size();
    try {
        for (std::size_t i = 0; i < count; ++i) {
            const std::string& path = paths[i];
            cipher.InitVector(kIvText);
            // The same password for every file: InitKey keeps the schedule it already has.
            cipher.InitKey(password);
            const bool decrypt = IsEncryptedName(path);
            if (!decrypt) RefuseHardLinkedFile(path);
            const std::optional<FileIdentity> read = IdentityOf(path);
            if (decrypt) {
                // The encrypted source is kept: nothing tells a wrong password that passed the
                // padding check from the right one, and it holds no secret. For the same
                // reason the plaintext never replaces a file that is there.
                cipher.DecryptFileTo(path, DecryptedName(path), TargetRule::kKeepExisting);
            } else {
                std::string target = path;
                target += kEncryptedSuffix;
                // EncryptFileTo returns once the target is flushed and in place.
                cipher.EncryptFileTo(path, target);
            }
            if (after_target) after_target(path);
            if (!read) throw FileChangedError(path);
            if (decrypt) {
                if (!IsUnchanged(path, *read)) throw FileChangedError(path);
            } else {
                WipeAndDeleteIfUnchanged(path, *read);
            }
            if (progress) progress(i + 1, count);
        }
    } catch (...) {
        cipher.BurnKey();  // no key stays in memory after a failed job either
        throw;
    }
    cipher.BurnKey();
}

}  // namespace

bool RunEncryptJob(TCipherObjects& objects, int algorithm, std::string_view password,
                   const std::vector<std::string>& paths, const EncryptProgress& progress,
                   const AfterTarget& after_target) {
    switch (algorithm) {
        case -1:
            return false;
        case 0:
            Run(objects.Blowfish1, password, paths, progress, after_target);
            return true;
        case 1:
            Run(objects.DES1, password, paths, progress, after_target);
            return true;
        case 2:
            Run(objects.RC61, password, paths, progress, after_target);
            return true;
        case 3:
            Run(objects.Twofish1, password, paths, progress, after_target);
            return true;
        default:
            throw std::invalid_argument("Unknown algorithm " + std::to_string(algorithm));
    }
}

bool RunEncryptJob(int algorithm, std::string_view password, const std::vector<std::string>& paths,
                   const EncryptProgress& progress) {
    auto objects = std::make_unique<TCipherObjects>();
    return RunEncryptJob(*objects, algorithm, password, paths, progress);
}

}  // namespace varnock
