#pragma once
// The age format as the Encrypt job drives it: "<path>.age" is written to the recipients
// given, or with the password; a file named "*.age" is decrypted with the identities given,
// or the password, whatever its header holds (armored or not, recipients or a password).

#include <string>
#include <string_view>

#include "crypto/age_keys.h"
#include "crypto/file_format.h"

namespace varnock {

// "notes.txt.age" -> "notes.txt".
bool IsAgeName(std::string_view path);
std::string AgeDecryptedName(std::string_view path);

class AgeFormat final : public FileFormat {
  public:
    // keys must outlive it; armor writes the ASCII armor.
    explicit AgeFormat(const age::Keys& keys, bool armor = false) : keys_(keys), armor_(armor) {}

    std::string_view Suffix() const override { return age::kSuffix; }
    bool Recognizes(std::string_view path) const override { return IsAgeName(path); }
    std::string DecryptedName(std::string_view path) const override {
        return AgeDecryptedName(path);
    }

    // Parts of 16 chunks (1 MiB): handing a part between the threads costs the same whatever
    // its size, and with the default part's four chunks that cost was a fifth of the time.
    CipherPool::Options PoolOptions() const override;

    // Loads the primitives' module on the first file; EKeyError when it cannot be, or when
    // there is neither a key nor a password.
    void PrepareFile() override;
    void EncryptFile(const std::string& source, const std::string& target,
                     const FileRun& run) override;
    void DecryptFile(const std::string& source, const std::string& target,
                     const FileRun& run) override;
    // The keys belong to the caller, who wipes them.
    void BurnKey() override {}

  private:
    const age::Keys& keys_;
    bool armor_;
    const age::Primitives* primitives_ = nullptr;
};

}  // namespace varnock
