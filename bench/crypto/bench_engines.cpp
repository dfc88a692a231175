// ECB throughput on a large in-memory buffer and the cost of one key set-up, for each of
// our engines against Crypto++, nettle and OpenSSL, with the ratios printed at the end.
//   ./bench_crypto_engines [--benchmark_min_time=0.5]

#include <benchmark/benchmark.h>
#include <cryptopp/blowfish.h>
#include <cryptopp/des.h>
#include <cryptopp/modes.h>
#include <cryptopp/rc6.h>
#include <cryptopp/twofish.h>
#include <nettle/blowfish.h>
#include <nettle/des.h>
#include <nettle/twofish.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crypto/ciphers.h"

namespace {

// The buffer is 8 MiB, a whole number of 8- and 16-byte blocks (8388608 / 16 = 524288), so every
// engine and library gets complete blocks.
constexpr std::size_t kBufferSize = 8 << 20;

// It is built once and left mutable: every ECB benchmark encrypts it in place, so the bytes a run
// sees depend on which benchmarks ran before it.
std::vector<std::uint8_t>& Buffer() {
    static std::vector<std::uint8_t> buf = [] {
        std::vector<std::uint8_t> b(kBufferSize);
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 131 + 7);
        return b;
    }();
    return buf;
}

// The key set-up benchmarks alternate between these two keys, and every throughput run uses the
// first; only the first key_len bytes are read (16 for Blowfish, Twofish and RC6, 8 for DES).
const std::uint8_t kKey[32] = {0x8A, 0x21, 0xF0, 0x3C, 0x99, 0x45, 0xD2, 0x11, 0x7E, 0xB3, 0x6C,
                               0x04, 0xE8, 0x5F, 0xA1, 0x33, 0x90, 0x0D, 0xC7, 0x68, 0x2B, 0xF4,
                               0x19, 0x86, 0x57, 0xEA, 0x3E, 0xB0, 0x72, 0xC1, 0x4D, 0x15};
const std::uint8_t kKey2[32] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB,
                                0xCC, 0xDD, 0xEE, 0xFF, 0x01, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67,
                                0x78, 0x89, 0x9A, 0xAB, 0xBC, 0xCD, 0xDE, 0xEF, 0xF0, 0x02};

// One iteration counts as the whole buffer, so 100 iterations report 838860800 bytes.
void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBufferSize);
}

// --- ours -----------------------------------------------------------------------------

template <typename E>
void Ours(benchmark::State& state, std::size_t key_len) {
    auto engine = std::make_unique<E>();
    // The key is set once, outside the loop, so only block encryption is timed.
    engine->SetKey(kKey, key_len, varnock::TKeySize::Small128);
    auto& buf = Buffer();
    for (auto _ : state) {
        // The count is in blocks, not bytes: with 8-byte blocks that is 8388608 / 8 = 1048576.
        engine->EncryptBlocks(buf.data(), buf.size() / E::kBlockSize);
        // Keeps the in-place writes from being treated as dead stores.
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}

template <typename C>
void OursKey(benchmark::State& state, std::size_t key_len) {
    // Times the class's whole InitKey, fed the key bytes reinterpreted as a password string of
    // key_len characters.
    auto c = std::make_unique<C>();
    const std::string_view a(reinterpret_cast<const char*>(kKey), key_len);
    const std::string_view b(reinterpret_cast<const char*>(kKey2), key_len);
    bool flip = false;
    for (auto _ : state) {
        c->InitKey(flip ? a : b);  // a new password each time, so no schedule is reused
        flip = !flip;
        benchmark::ClobberMemory();
    }
}

// --- Crypto++ ----------------------------------------------------------------------------

template <typename Cipher>
void CryptoPP(benchmark::State& state, std::size_t key_len) {
    // An ECB encryptor keyed once; ProcessData then works in place over the whole buffer.
    typename CryptoPP::ECB_Mode<Cipher>::Encryption enc(kKey, key_len);
    auto& buf = Buffer();
    for (auto _ : state) {
        enc.ProcessData(buf.data(), buf.data(), buf.size());
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}

template <typename Cipher>
void CryptoPPKey(benchmark::State& state, std::size_t key_len) {
    // Uses the bare block cipher's Encryption, so SetKey times the key schedule without any mode
    // wrapper.
    typename Cipher::Encryption enc;
    bool flip = false;
    for (auto _ : state) {
        enc.SetKey(flip ? kKey : kKey2, key_len);
        flip = !flip;
        benchmark::ClobberMemory();
    }
}

// --- nettle ------------------------------------------------------------------------------

void NettleBlowfish(benchmark::State& state) {
    blowfish_ctx ctx;
    blowfish_set_key(&ctx, 16, kKey);
    auto& buf = Buffer();
    for (auto _ : state) {
        // nettle takes a byte length that must be a multiple of the block size, which 8 MiB
        // satisfies for both 8- and 16-byte blocks.
        blowfish_encrypt(&ctx, buf.size(), buf.data(), buf.data());
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}
void NettleDes(benchmark::State& state) {
    des_ctx ctx;
    des_set_key(&ctx, kKey);
    auto& buf = Buffer();
    for (auto _ : state) {
        des_encrypt(&ctx, buf.size(), buf.data(), buf.data());
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}
void NettleTwofish(benchmark::State& state) {
    twofish_ctx ctx;
    twofish_set_key(&ctx, 16, kKey);
    auto& buf = Buffer();
    for (auto _ : state) {
        twofish_encrypt(&ctx, buf.size(), buf.data(), buf.data());
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}
void NettleBlowfishKey(benchmark::State& state) {
    blowfish_ctx ctx;
    bool flip = false;
    for (auto _ : state) {
        // The context is reused and only the key alternates, matching the other InitKey runs.
        blowfish_set_key(&ctx, 16, flip ? kKey : kKey2);
        flip = !flip;
        benchmark::ClobberMemory();
    }
}
void NettleDesKey(benchmark::State& state) {
    des_ctx ctx;
    bool flip = false;
    for (auto _ : state) {
        des_set_key(&ctx, flip ? kKey : kKey2);
        flip = !flip;
        benchmark::ClobberMemory();
    }
}
void NettleTwofishKey(benchmark::State& state) {
    twofish_ctx ctx;
    bool flip = false;
    for (auto _ : state) {
        twofish_set_key(&ctx, 16, flip ? kKey : kKey2);
        flip = !flip;
        benchmark::ClobberMemory();
    }
}

// --- OpenSSL (Blowfish and DES live in the legacy provider) ----------------------------------

struct OpenSslCtx {
    EVP_CIPHER* cipher;
    EVP_CIPHER_CTX* ctx;
    OpenSslCtx(const char* name, int key_len) {
        // These statics load the providers once per process and share them across every
        // OpenSslCtx; loading legacy explicitly stops default from loading on its own, so both are
        // loaded.
        static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        static OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
        (void)legacy;
        (void)deflt;
        // This returns null when the name is unavailable, which OpenSsl and OpenSslKey check
        // before timing.
        cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
        ctx = EVP_CIPHER_CTX_new();
        // The first init only selects the cipher, so the key length can be set before the second
        // init applies the key.
        EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr);
        EVP_CIPHER_CTX_set_key_length(ctx, key_len);
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, kKey, nullptr);
        // Only whole blocks are ever passed and EVP_EncryptFinal_ex is never called, so padding is
        // switched off.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
    }
    ~OpenSslCtx() {
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(cipher);
    }
};

void OpenSsl(benchmark::State& state, const char* name, int key_len) {
    OpenSslCtx c(name, key_len);
    if (!c.cipher) {
        state.SkipWithError("cipher not available");
        return;
    }
    auto& buf = Buffer();
    for (auto _ : state) {
        int out = 0;
        // The whole buffer goes in one call; 8388608 fits in an int.
        EVP_EncryptUpdate(c.ctx, buf.data(), &out, buf.data(), static_cast<int>(buf.size()));
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}

void OpenSslKey(benchmark::State& state, const char* name, int key_len) {
    OpenSslCtx c(name, key_len);
    if (!c.cipher) {
        state.SkipWithError("cipher not available");
        return;
    }
    bool flip = false;
    for (auto _ : state) {
        // A null cipher keeps the selected one, so only the key schedule is redone.
        EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, flip ? kKey : kKey2, nullptr);
        flip = !flip;
        benchmark::ClobberMemory();
    }
}

// Each cipher: our run first, then the libraries; names "<Cipher>/<what>/<who>".
void Register() {
    using namespace varnock;
    // ECB runs report in microseconds, key set-ups in nanoseconds through regk below.
    auto reg = [](const std::string& name, auto fn) {
        benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kMicrosecond);
    };
    reg("Blowfish/ECB/varnock", [](auto& s) { Ours<BlowfishEngine>(s, 16); });
    reg("Blowfish/ECB/Crypto++", [](auto& s) { CryptoPP<CryptoPP::Blowfish>(s, 16); });
    reg("Blowfish/ECB/nettle", NettleBlowfish);
    reg("Blowfish/ECB/OpenSSL", [](auto& s) { OpenSsl(s, "BF-ECB", 16); });
    reg("DES/ECB/varnock", [](auto& s) { Ours<DesEngine>(s, 8); });
    reg("DES/ECB/Crypto++", [](auto& s) { CryptoPP<CryptoPP::DES>(s, 8); });
    reg("DES/ECB/nettle", NettleDes);
    reg("DES/ECB/OpenSSL", [](auto& s) { OpenSsl(s, "DES-ECB", 8); });
    reg("Twofish/ECB/varnock", [](auto& s) { Ours<TwofishEngine>(s, 16); });
    reg("Twofish/ECB/Crypto++", [](auto& s) { CryptoPP<CryptoPP::Twofish>(s, 16); });
    reg("Twofish/ECB/nettle", NettleTwofish);
    // RC6 is compared against Crypto++ alone.
    reg("RC6/ECB/varnock", [](auto& s) { Ours<Rc6Engine>(s, 16); });
    reg("RC6/ECB/Crypto++", [](auto& s) { CryptoPP<CryptoPP::RC6>(s, 16); });

    auto regk = [](const std::string& name, auto fn) {
        benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kNanosecond);
    };
    regk("Blowfish/InitKey/varnock", [](auto& s) { OursKey<TBlowfish>(s, 16); });
    regk("Blowfish/InitKey/Crypto++", [](auto& s) { CryptoPPKey<CryptoPP::Blowfish>(s, 16); });
    regk("Blowfish/InitKey/nettle", NettleBlowfishKey);
    regk("Blowfish/InitKey/OpenSSL", [](auto& s) { OpenSslKey(s, "BF-ECB", 16); });
    regk("DES/InitKey/varnock", [](auto& s) { OursKey<TDES>(s, 8); });
    regk("DES/InitKey/Crypto++", [](auto& s) { CryptoPPKey<CryptoPP::DES>(s, 8); });
    regk("DES/InitKey/nettle", NettleDesKey);
    regk("DES/InitKey/OpenSSL", [](auto& s) { OpenSslKey(s, "DES-ECB", 8); });
    regk("Twofish/InitKey/varnock", [](auto& s) { OursKey<TTwofish>(s, 16); });
    regk("Twofish/InitKey/Crypto++", [](auto& s) { CryptoPPKey<CryptoPP::Twofish>(s, 16); });
    regk("Twofish/InitKey/nettle", NettleTwofishKey);
    regk("RC6/InitKey/varnock", [](auto& s) { OursKey<TRC6>(s, 16); });
    regk("RC6/InitKey/Crypto++", [](auto& s) { CryptoPPKey<CryptoPP::RC6>(s, 16); });
}

// Keeps every run's time per iteration, so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double>
        seconds;  // name -> CPU time per iteration (the machine may be busy)
    // Holds names in the order first reported, so library columns print in registration order.
    std::vector<std::string> order;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            // Skips runs that failed, such as SkipWithError, and aggregate rows such as repetition
            // means.
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            const std::string name = r.benchmark_name();
            // A name seen again keeps its first position, while its time is replaced by the
            // latest.
            if (!seconds.count(name)) order.push_back(name);
            seconds[name] = r.cpu_accumulated_time / static_cast<double>(r.iterations);
        }
    }
};

// Each figure is library time divided by varnock time: Crypto++ at 2 ms against varnock at 1 ms
// prints "Crypto++ 2.00x".
void PrintRatios(const RatioReporter& rep) {
    std::printf("\nRatios (library time / varnock time; > 1 means varnock is faster):\n");
    for (const std::string what : {"ECB", "InitKey"}) {
        for (const varnock::CipherInfo& info : varnock::kCiphers) {
            const std::string cipher(info.name);
            const std::string prefix = cipher + "/" + what + "/";
            const auto ours = rep.seconds.find(prefix + "varnock");
            // A cipher is left out when its varnock run is missing, for example filtered out or
            // failed.
            if (ours == rep.seconds.end()) continue;
            std::string line;
            double fastest = 0;
            for (const auto& name : rep.order) {
                // rfind at position 0 is a prefix test; varnock's own entry is excluded from the
                // comparison.
                if (name.rfind(prefix, 0) != 0 || name == prefix + "varnock") continue;
                const double t = rep.seconds.at(name);
                // Tracks the smallest library time; if no library run is present it stays 0 and
                // prints "vs fastest 0.00x".
                if (fastest == 0 || t < fastest) fastest = t;
                char part[96];
                std::snprintf(part, sizeof part, "  %s %.2fx", name.substr(prefix.size()).c_str(),
                              t / ours->second);
                line += part;
            }
            // Throughput is kBufferSize / seconds / 1e6, so 8388608 bytes in 0.004 s prints 2097.2
            // MB/s.
            if (what == "ECB")
                std::printf("%-8s ECB     %7.1f MB/s;%s; vs fastest %.2fx\n", cipher.c_str(),
                            kBufferSize / ours->second / 1e6, line.c_str(), fastest / ours->second);
            else
                std::printf("%-8s InitKey %7.0f ns;  %s; vs fastest %.2fx\n", cipher.c_str(),
                            ours->second * 1e9, line.c_str(), fastest / ours->second);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Initialize consumes the --benchmark_ flags from argv before registration and running.
    benchmark::Initialize(&argc, argv);
    Register();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Runs only after every benchmark has finished, since each line needs all of its cipher's
    // times.
    PrintRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
