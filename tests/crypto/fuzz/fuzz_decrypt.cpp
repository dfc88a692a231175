// libFuzzer target: arbitrary ciphertext, password and settings through DecryptFileTo and
// DecryptBuffer of all four cipher objects. Nothing may be read or written outside the
// chunk, and every refusal must be the object's own exception. See CMakeLists.txt here for
// how to build it; run e.g. `fuzz_decrypt -max_total_time=60 -only_ascii=0`.
//
// Input: byte 0 picks the cipher (bits 0-1), the mode (bits 2-3) and the key size (bits 4-5);
// byte 1 the password length; then the password; the rest is the encrypted file. Its
// first two bytes also give the length handed to DecryptBuffer.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "crypto/ciphers.h"

namespace {

using namespace varnock;

// libFuzzer ends a timed run through exit(), which removes the folder. Its name is kept apart
// from Folder()'s string, which is destroyed before.
char folder_path[64];

void RemoveFolder() {
    for (const char* name : {"/in.!!!", "/out"}) unlink((std::string(folder_path) + name).c_str());
    rmdir(folder_path);
}

const std::string& Folder() {
    static const std::string folder = [] {
        std::string pattern = "/tmp/varnock-fuzz-XXXXXX";
        if (access("/dev/shm", W_OK) == 0) pattern = "/dev/shm/varnock-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        std::snprintf(folder_path, sizeof folder_path, "%s", pattern.c_str());
        std::atexit(RemoveFolder);
        return pattern;
    }();
    return folder;
}

template <typename C>
void Run(std::uint8_t settings, std::string_view password, const std::uint8_t* data,
         std::size_t size) {
    auto c = std::make_unique<C>();
    c->CipherMode = static_cast<typename C::TCipherMode>((settings >> 2) & 3);
    c->KeySize = static_cast<TKeySize>(((settings >> 4) & 3) % 3);
    c->InitVector("Bake Pundits");
    try {
        c->InitKey(password);
    } catch (const EKeyError&) {
        return;
    }
    const std::string source = Folder() + "/in.!!!";
    const std::string target = Folder() + "/out";
    FILE* f = std::fopen(source.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    try {
        c->DecryptFileTo(source, target);
        // A result is only ever the input less 1..B pad bytes.
        FILE* out = std::fopen(target.c_str(), "rb");
        if (!out) std::abort();
        std::fseek(out, 0, SEEK_END);
        const long got = std::ftell(out);
        std::fclose(out);
        if (size % C::B != 0 || got >= static_cast<long>(size) ||
            got + static_cast<long>(C::B) < static_cast<long>(size))
            std::abort();
    } catch (const EFileError&) {
        if (access(target.c_str(), F_OK) == 0) std::abort();  // a refusal leaves no target
    }
    unlink(target.c_str());

    const std::size_t n = size >= 2 ? (data[0] | data[1] << 8) : size;
    std::memcpy(c->Chunk(), data, std::min(size, C::ChunkSize()));
    try {
        c->DecryptBuffer(n);
        if (n % C::B != 0 || n > C::ChunkSize()) std::abort();
    } catch (const EFileError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t settings = data[0];
    const std::size_t pw_len = std::min<std::size_t>(data[1], size - 2);
    const std::string_view password(reinterpret_cast<const char*>(data + 2), pw_len);
    data += 2 + pw_len;
    size -= 2 + pw_len;
    switch (settings & 3) {
        case 0:
            Run<TBlowfish>(settings, password, data, size);
            break;
        case 1:
            Run<TDES>(settings, password, data, size);
            break;
        case 2:
            Run<TRC6>(settings, password, data, size);
            break;
        default:
            Run<TTwofish>(settings, password, data, size);
            break;
    }
    return 0;
}
