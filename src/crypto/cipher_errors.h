#pragma once
// The exceptions of the four cipher objects. They share one pair: nothing catches them by
// type, and each message already starts with the algorithm's name.

#include <stdexcept>
#include <string>
#include <string_view>

#include "base/error_text.h"

namespace varnock {

// Key and IV problems: a password of the wrong length, no key, no IV.
class EKeyError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// File problems: no source, no target, a short write, a ciphertext that does not decrypt.
class EFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "<name>: <text>": every message of a cipher object starts with its algorithm's name.
inline std::string CipherMessage(std::string_view name, std::string_view text) {
    std::string m(name);
    m += ": ";
    m += text;
    return m;
}

// A ciphertext that does not decrypt: no length of whole blocks, or a bad padding.
inline EFileError DamagedFileError(std::string_view name) {
    return EFileError(CipherMessage(name, "Wrong password or damaged file"));
}

// A target that must not be replaced already exists: "Cannot replace existing file '<path>'".
class EFileExists : public EFileError {
  public:
    explicit EFileExists(const std::string& path)
        : EFileError("Cannot replace existing file " + QuotedName(path, /*always=*/true)) {}
};

// A failure the operating system reported while reading, flushing, closing or renaming.
class EInOutError : public std::runtime_error {
  public:
    EInOutError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int Code() const noexcept { return code_; }

  private:
    int code_;
};

}  // namespace varnock
