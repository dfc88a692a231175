/*
 * Maps "*.age" names to their plain names and runs each file through age_file.h with the loaded
 * primitives. PrepareFile must come first, since it sets primitives_, which the encrypt and
 * decrypt calls use.
 */
#include "crypto/age_format.h"

#include "crypto/age_file.h"
#include "crypto/cipher_errors.h"

namespace varnock {

bool IsAgeName(std::string_view path) {
    return path.ends_with(age::kSuffix);
}

std::string AgeDecryptedName(std::string_view path) {
    // A path without the suffix comes back unchanged.
    if (IsAgeName(path)) path.remove_suffix(age::kSuffix.size());
    return std::string(path);
}

CipherPool::Options AgeFormat::PoolOptions() const {
    CipherPool::Options options;
    // Each part a thread takes is 16 sealed chunks, a chunk's plaintext and its tag each.
    options.part_size = 16 * age::kSealedChunk;
    return options;
}

void AgeFormat::PrepareFile() {
    if (primitives_ == nullptr) {
        try {
            // Loaded once; later files reuse the pointer.
            primitives_ = &age::LoadPrimitives();
        } catch (const std::runtime_error& e) {
            throw EKeyError(CipherMessage(age::kName, e.what()));
        }
    }
}

namespace {

[[noreturn]] void NoPassword() {
    throw EKeyError(CipherMessage(age::kName, "The password is empty"));
}

}  // namespace

void AgeFormat::EncryptFile(const std::string& source, const std::string& target,
                            const FileRun& run) {
    // Recipients take precedence when both are given; the password alone must not be empty.
    if (keys_.recipients.empty() && keys_.password.empty()) NoPassword();
    age::EncryptAgeFile(*primitives_, keys_, armor_, source, target, run);
}

void AgeFormat::DecryptFile(const std::string& source, const std::string& target,
                            const FileRun& run) {
    // Decrypting needs identities or a password.
    if (keys_.identities.empty() && keys_.password.empty()) NoPassword();
    age::DecryptAgeFile(*primitives_, keys_, source, target, run);
}

}  // namespace varnock
