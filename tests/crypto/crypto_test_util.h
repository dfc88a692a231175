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

using Bytes = std::vector<std::uint8_t>;

// Hex digits to bytes, as a std::string or as Bytes.
template <class Out = std::string>
Out FromHex(const std::string& hex) {
    Out out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(
            static_cast<typename Out::value_type>(std::stoi(hex.substr(i, 2), nullptr, 16)));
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

template <class B>
struct BasicVector {
    B key, plain, cipher;  // raw bytes
};
using Vector = BasicVector<std::string>;

// One published vector a line: "ALG KEYHEX PLAINHEX CIPHERHEX"; "#" starts a comment.
template <class B = std::string>
std::vector<BasicVector<B>> ReadVectorFile(const std::string& path) {
    std::ifstream in(path);
    std::vector<BasicVector<B>> vectors;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string alg, key, plain, cipher;
        fields >> alg >> key >> plain >> cipher;
        vectors.push_back({FromHex<B>(key), FromHex<B>(plain), FromHex<B>(cipher)});
    }
    return vectors;
}

// The copy of a vector file inside the repository.
inline std::vector<Vector> LoadVectors(const std::string& file) {
    return ReadVectorFile(std::string(VARNOCK_SOURCE_DIR) + "/tests/crypto/vectors/" + file);
}

// The shared vectors beside the repository, else the copy inside it; empty when neither.
inline std::string VectorFile(const std::string& name) {
    for (const std::string dir :
         {VARNOCK_SOURCE_DIR "/../shared/vectors", VARNOCK_SOURCE_DIR "/tests/crypto/vectors"}) {
        if (std::filesystem::exists(dir + "/" + name)) return dir + "/" + name;
    }
    return {};
}

// n bytes from a seeded generator, as a std::string or as Bytes.
template <class B = std::string>
B RandomBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    B s(n, typename B::value_type{});
    for (auto& c : s) c = static_cast<typename B::value_type>(gen() & 0xFF);
    return s;
}

}  // namespace varnock::test
