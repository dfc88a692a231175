/*
 * Reads each case file of the age test vector folder into an AgeVector. Parse splits the "key:
 * value" header lines off at the first empty line, fills the fields from the keys it knows, and
 * hands the rest to Inflate when a "compressed: zlib" header was seen. LoadAgeVectors walks the
 * folder's entries, skips names that are not cases, and parses each regular file. A malformed file
 * throws a runtime_error that starts with the file's name.
 */
#include "age_testkit.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "support/temp_dir.h"

namespace varnock::test {
namespace {

// Decompresses the whole input into one vector, 64 KiB of output per round, for as long as inflate
// returns Z_OK. The stream counts as whole only when inflate reached its end and no input is left,
// so trailing bytes or a cut stream both throw.
std::vector<std::uint8_t> Inflate(const std::string& name, const std::uint8_t* data,
                                  std::size_t n) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw std::runtime_error(name + ": zlib does not start");
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(n);
    std::vector<std::uint8_t> out;
    int rc = Z_OK;
    while (rc == Z_OK) {
        std::uint8_t block[64 * 1024];
        z.next_out = block;
        z.avail_out = sizeof block;
        rc = inflate(&z, Z_NO_FLUSH);
        // Appends only what this round wrote: the block size less the space inflate left unused,
        // e.g. 65536 - 65000 = 536 bytes.
        out.insert(out.end(), block, block + (sizeof block - z.avail_out));
    }
    const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    if (!whole) throw std::runtime_error(name + ": not a whole zlib stream");
    return out;
}

// Headers run until the first empty line, and a file without one throws. Unknown keys are ignored.
// Repeated identity and passphrase lines accumulate, and a repeated single-valued key keeps its
// last value.
AgeVector Parse(const std::string& name, const std::string& text) {
    AgeVector v;
    v.name = name;
    bool compressed = false;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) throw std::runtime_error(name + ": no empty line");
        const std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        if (line.empty()) break;
        // Splits at the first ": ", so a value may itself contain ": ".
        const std::size_t colon = line.find(": ");
        if (colon == std::string::npos) throw std::runtime_error(name + ": bad line " + line);
        const std::string key = line.substr(0, colon), value = line.substr(colon + 2);
        if (key == "expect") v.expect = value;
        if (key == "payload") v.payload_sha256 = value;
        if (key == "identity") v.identities.push_back(value);
        if (key == "passphrase") v.passphrases.push_back(value);
        if (key == "armored") v.armored = value == "yes";
        if (key == "compressed") {
            if (value != "zlib") throw std::runtime_error(name + ": unknown compression");
            compressed = true;
        }
    }
    // The body starts just past the empty line's newline and runs to the end of the text, kept
    // byte for byte, including any final newline.
    const auto* body = reinterpret_cast<const std::uint8_t*>(text.data()) + pos;
    const std::size_t size = text.size() - pos;
    v.file = compressed ? Inflate(name, body, size) : std::vector<std::uint8_t>(body, body + size);
    return v;
}

}  // namespace

std::vector<AgeVector> LoadAgeVectors(const std::string& folder) {
    std::vector<AgeVector> vectors;
    for (const std::string& name : Entries(folder)) {
        if (name.find('.') != std::string::npos || (name[0] >= 'A' && name[0] <= 'Z')) continue;
        if (!std::filesystem::is_regular_file(folder + "/" + name)) continue;
        vectors.push_back(Parse(name, ReadExistingFile(folder + "/" + name)));
    }
    return vectors;
}

}  // namespace varnock::test
