#pragma once
// The four cipher objects of the Encrypt page and the one table that names them: everything
// that lists, names or chooses a cipher reads kCiphers.

#include <array>
#include <cstddef>
#include <string_view>

#include "crypto/blowfish_engine.h"
#include "crypto/cipher.h"
#include "crypto/des_engine.h"
#include "crypto/rc6_engine.h"
#include "crypto/twofish_engine.h"

namespace varnock {

using TBlowfish = Cipher<BlowfishEngine>;
using TDES = Cipher<DesEngine>;
using TRC6 = Cipher<Rc6Engine>;
using TTwofish = Cipher<TwofishEngine>;

enum class Algorithm { kBlowfish, kDes, kRc6, kTwofish };

struct CipherInfo {
    Algorithm algorithm;
    std::string_view cli_name;  // varnock-cli's --algorithm
    std::string_view name;      // the name users see; the prefix of every message
    std::size_t block_size;     // bytes
    std::size_t min_password;   // accepted password lengths in bytes
    std::size_t max_password;
};

namespace detail {
template <CipherEngine E>
constexpr CipherInfo InfoOf(Algorithm algorithm, std::string_view cli_name) {
    return {algorithm, cli_name, E::kName, E::kBlockSize, E::kMinPassword, E::kMaxPassword};
}
}  // namespace detail

// In the order they are offered.
inline constexpr std::array<CipherInfo, 4> kCiphers = {
    detail::InfoOf<BlowfishEngine>(Algorithm::kBlowfish, "blowfish"),
    detail::InfoOf<DesEngine>(Algorithm::kDes, "des"),
    detail::InfoOf<Rc6Engine>(Algorithm::kRc6, "rc6"),
    detail::InfoOf<TwofishEngine>(Algorithm::kTwofish, "twofish"),
};

constexpr const CipherInfo& InfoOf(Algorithm algorithm) {
    for (const CipherInfo& info : kCiphers) {
        if (info.algorithm == algorithm) return info;
    }
    return kCiphers.front();  // not reached: every Algorithm has its row
}

}  // namespace varnock
