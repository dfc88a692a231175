#pragma once
// The published age test vectors (age-testkit/FORMAT.md): one file a case, "key: value" lines,
// an empty line, then the age file, zlib-compressed when the headers say so.

#include <cstdint>
#include <string>
#include <vector>

namespace varnock::test {

struct AgeVector {
    std::string name;  // the file's name
    std::string expect;
    std::vector<std::string> identities, passphrases;
    std::string payload_sha256;  // hex, "" when the vector gives none
    bool armored = false;
    std::vector<std::uint8_t> file;  // decompressed
};

// Every vector in folder, sorted by name (files whose names contain a "." or start with an
// upper-case letter, such as LICENSE and FORMAT.md, are not vectors); throws on a file that
// cannot be read or decompressed.
std::vector<AgeVector> LoadAgeVectors(const std::string& folder);

// The copy of the vectors inside the repository.
inline std::string AgeTestkitFolder() {
    return VARNOCK_SOURCE_DIR "/tests/crypto/age-testkit";
}

}  // namespace varnock::test
