#pragma once
// Small fixtures of the crypto tests: a memory-backed temporary folder, hex, the published
// vectors and reproducible random bytes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace varnock::test {

// Memory-backed when there is one: every target is flushed to the disk, and thousands of
// flushes on a real disk would only make the tests slow.
class MemoryTempDir : public TempDir {
  public:
    MemoryTempDir()
        : TempDir("varnock-crypto", access("/dev/shm", W_OK) == 0
                                        ? std::string("/dev/shm")
                                        : std::filesystem::temp_directory_path().string()) {}
};

inline std::string FromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string ToHex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

struct Vector {
    std::string key, plain, cipher;  // raw bytes
};

// One published vector a line: "ALG KEYHEX PLAINHEX CIPHERHEX"; "#" starts a comment.
inline std::vector<Vector> LoadVectors(const std::string& file) {
    std::ifstream in(std::string(VARNOCK_SOURCE_DIR) + "/tests/crypto/vectors/" + file);
    std::vector<Vector> vectors;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string alg, key, plain, cipher;
        fields >> alg >> key >> plain >> cipher;
        vectors.push_back({FromHex(key), FromHex(plain), FromHex(cipher)});
    }
    return vectors;
}

inline std::string RandomBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

}  // namespace varnock::test
