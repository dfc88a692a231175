#pragma once
// Crypto++ as an independent reference: the bytes a file of ours must hold for a password
// and a plaintext, with each engine's key rule written again from its description.

#include <cryptopp/modes.h>

#include <algorithm>
#include <string>

namespace varnock::test {

// The reference's key for a password, by each engine's own rule, written independently.
inline std::string BlowfishKey(const std::string& pw) {
    // Crypto++ wants 4 bytes or more; repeating a short password gives the same schedule,
    // because the key bytes cycle anyway.
    std::string key = pw;
    while (key.size() < 4) key += pw;
    return key;
}
inline std::string DesKey(const std::string& pw) {
    std::string key(8, '\0');
    for (std::size_t i = 0; i < pw.size(); ++i) key[i % 8] = pw[i];
    return key;
}
inline std::string SizedKey(const std::string& pw, std::size_t bytes) {
    std::string key = pw.substr(0, std::min(pw.size(), bytes));
    key.resize(bytes, '\0');
    return key;
}

// Mode 0 ECB, 1 CBC, 2 CFB, 3 OFB; the plaintext padded as our files pad it.
template <typename Cipher>
std::string Reference(const std::string& key, const std::string& plain, int mode,
                      const std::string& iv_text) {
    constexpr std::size_t B = Cipher::BLOCKSIZE;
    std::string padded = plain;
    padded.append(B - plain.size() % B, static_cast<char>(B - plain.size() % B));
    std::string iv(B, '\0');
    for (std::size_t i = 0; i < iv_text.size(); ++i) iv[i % B] ^= iv_text[i];
    const auto* k = reinterpret_cast<const CryptoPP::byte*>(key.data());
    const auto* v = reinterpret_cast<const CryptoPP::byte*>(iv.data());
    std::string out(padded.size(), '\0');
    auto* o = reinterpret_cast<CryptoPP::byte*>(out.data());
    const auto* in = reinterpret_cast<const CryptoPP::byte*>(padded.data());
    switch (mode) {
        case 0: {
            typename CryptoPP::ECB_Mode<Cipher>::Encryption e(k, key.size());
            e.ProcessData(o, in, padded.size());
            break;
        }
        case 1: {
            typename CryptoPP::CBC_Mode<Cipher>::Encryption e(k, key.size(), v);
            e.ProcessData(o, in, padded.size());
            break;
        }
        case 2: {
            typename CryptoPP::CFB_Mode<Cipher>::Encryption e(k, key.size(), v);
            e.ProcessData(o, in, padded.size());
            break;
        }
        default: {
            typename CryptoPP::OFB_Mode<Cipher>::Encryption e(k, key.size(), v);
            e.ProcessData(o, in, padded.size());
            break;
        }
    }
    return out;
}

}  // namespace varnock::test
