// libFuzzer target: arbitrary bytes as an age file, armored or not, through the header
// parser, the key's unwrapping, the MAC and the STREAM. Every refusal must be an AgeError,
// and nothing may be handed out of a file that fails. Identities only: a password would let
// the input choose scrypt's work factor, which is bounded but slow by design.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "crypto/age_file.h"

namespace {

using namespace varnock;

// The testkit's X25519 identity, so seeds made with it reach the STREAM.
constexpr const char* kIdentity =
    "AGE-SECRET-KEY-1EGTZVFFV20835NWYV6270LXYVK2VKNX2MMDKWYKLMGR48UAWX40Q2P2LM0";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const age::Primitives& p = age::LoadPrimitives();
    static const age::Keys keys = [] {
        age::Keys k;
        k.identities.push_back(age::ParseIdentity(p, kIdentity));
        return k;
    }();
    static const int fd = memfd_create("age", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) std::abort();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    std::size_t out = 0;
    try {
        detail::ChunkSource file(path, age::kName);
        age::AgeInput in(file);
        age::DecryptAge(p, keys, in, [&](const std::uint8_t*, std::size_t n) { out += n; },
                        {nullptr, file.Size(), nullptr});
    } catch (const age::AgeError&) {
        // A chunk that verified may have gone out before a later one failed; never more
        // than the file could hold.
    }
    if (out > size) std::abort();
    return 0;
}
