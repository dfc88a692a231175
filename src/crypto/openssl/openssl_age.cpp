// The age format's primitives over OpenSSL 3's libcrypto. The algorithms are fetched once;
// each thread keeps its own cipher context, as the pool's workers open chunks at once.

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>
#include <stdexcept>
#include <string>

#include "crypto/age_primitives.h"

namespace varnock::age {
namespace {

// Takes the oldest queued OpenSSL error and empties the queue, so a stale reason never turns up in
// a later failure. It throws runtime_error with the text "what: reason", or just what when nothing
// was queued.
[[noreturn]] void Fail(const char* what) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    std::string text = what;
    if (code != 0) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        text += ": ";
        text += reason;
    }
    throw std::runtime_error(text);
}

// Deleters let unique_ptr free the OpenSSL objects on every way out, including the throws of Fail.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A cipher context for the calling thread, reset by each use.
EVP_CIPHER_CTX* ThreadContext() {
    // The context is made on a thread's first call and freed when that thread exits. If allocation
    // fails, ctx stays null and each later call on that thread throws.
    struct Holder {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        ~Holder() { EVP_CIPHER_CTX_free(ctx); }
    };
    thread_local Holder holder;
    if (holder.ctx == nullptr) Fail("Cannot make a cipher context");
    return holder.ctx;
}

class OpenSslPrimitives final : public Primitives {
  public:
    OpenSslPrimitives()
        : aead_(EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr)),
          hkdf_(EVP_KDF_fetch(nullptr, "HKDF", nullptr)),
          sha256_(EVP_MD_fetch(nullptr, "SHA256", nullptr)) {
        if (aead_ == nullptr || hkdf_ == nullptr || sha256_ == nullptr)
            Fail("OpenSSL lacks ChaCha20-Poly1305, HKDF or SHA-256");
    }
    ~OpenSslPrimitives() override {
        EVP_CIPHER_free(aead_);
        EVP_KDF_free(hkdf_);
        EVP_MD_free(sha256_);
    }
    OpenSslPrimitives(const OpenSslPrimitives&) = delete;
    OpenSslPrimitives& operator=(const OpenSslPrimitives&) = delete;

    // RAND_bytes takes an int length, so a span longer than INT_MAX is refused before the cast
    // instead of being cut short.
    void Random(std::span<std::uint8_t> out) const override {
        if (out.size() > INT_MAX || RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
            Fail("The random generator failed");
    }

    // Derives the shared secret of scalar and point into out. A key OpenSSL cannot load throws. A
    // refused peer or result gives false, with out wiped. Otherwise the result is compared with
    // kZero through CRYPTO_memcmp, whose time does not depend on the bytes.
    bool X25519(const std::uint8_t* scalar, const std::uint8_t* point,
                std::uint8_t* out) const override {
        const Pkey own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar, kKeySize));
        const Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, point, kKeySize));
        if (!own || !peer) Fail("Cannot load an X25519 key");
        const std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(
            EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
        // Holds the capacity on the way in and the bytes written on the way out. Any length other
        // than kKeySize counts as a refusal.
        std::size_t size = kKeySize;
        if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1) Fail("Cannot start X25519");
        // OpenSSL refuses the peer or the result when the shared secret is all zeros.
        if (EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 0) != 1 ||
            EVP_PKEY_derive(ctx.get(), out, &size) != 1 || size != kKeySize) {
            // The refusal is an answer, not an error, so its queued reason is dropped and cannot
            // surface in a later Fail.
            ERR_clear_error();
            OPENSSL_cleanse(out, kKeySize);
            return false;
        }
        return CRYPTO_memcmp(out, kZero, kKeySize) != 0;
    }

    // The public key is the one OpenSSL derives when it loads the raw private scalar.
    void X25519Base(const std::uint8_t* scalar, std::uint8_t* out) const override {
        const Pkey own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar, kKeySize));
        std::size_t size = kKeySize;
        if (!own || EVP_PKEY_get_raw_public_key(own.get(), out, &size) != 1 || size != kKeySize)
            Fail("Cannot make an X25519 public key");
    }

    void Scrypt(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                unsigned log_n, std::span<std::uint8_t> out) const override {
        // The bound keeps the shift below 64 bits and N at most 2^40. The cost parameters r = 8
        // and p = 1 are fixed below.
        if (log_n < 1 || log_n > 40) throw std::runtime_error("scrypt work factor out of range");
        const std::uint64_t n = std::uint64_t{1} << log_n;
        // What it takes with r = 8, p = 1 (128 * r * (N + 2) and 128 * r), and some room.
        const std::uint64_t maxmem = 1024 * (n + 3);
        if (EVP_PBE_scrypt(reinterpret_cast<const char*>(password.data()), password.size(),
                           salt.data(), salt.size(), n, 8, 1, maxmem, out.data(), out.size()) != 1)
            Fail("scrypt failed");
    }

    void Hkdf(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
              std::string_view info, std::span<std::uint8_t> out) const override {
        const std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(hkdf_));
        if (!ctx) Fail("Cannot start HKDF");
        // Five slots: digest, key, the optional salt, info and the end marker. The most parameters
        // ever set is four, plus the end.
        OSSL_PARAM params[5];
        OSSL_PARAM* p = params;
        // A writable array, because OSSL_PARAM_construct_utf8_string takes a char pointer.
        char digest[] = "SHA256";
        *p++ = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
        *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY,
                                                 const_cast<std::uint8_t*>(ikm.data()), ikm.size());
        // No salt is a salt of zeros to HMAC.
        if (!salt.empty())
            *p++ = OSSL_PARAM_construct_octet_string(
                OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size());
        *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO,
                                                 const_cast<char*>(info.data()), info.size());
        *p = OSSL_PARAM_construct_end();
        // The length of out alone decides how many bytes HKDF produces.
        if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) Fail("HKDF failed");
    }

    // One-shot HMAC over the SHA-256 fetched in the constructor. out must hold kMacSize bytes, and
    // any other reported size throws.
    void Hmac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
              std::uint8_t* out) const override {
        unsigned size = 0;
        if (key.size() > INT_MAX ||
            HMAC(sha256_, key.data(), static_cast<int>(key.size()), data.data(), data.size(), out,
                 &size) == nullptr ||
            size != kMacSize)
            Fail("HMAC-SHA-256 failed");
    }

    // out must hold n + kTagSize bytes: the ciphertext, then the tag at out + n. Init_ex2 with key
    // and nonce starts the thread's context afresh, so an earlier chunk on the same thread carries
    // nothing over.
    void Seal(const std::uint8_t* key, const std::uint8_t* nonce, const std::uint8_t* in,
              std::size_t n, std::uint8_t* out) const override {
        EVP_CIPHER_CTX* ctx = ThreadContext();
        int len = 0;
        if (n > INT_MAX || EVP_EncryptInit_ex2(ctx, aead_, key, nonce, nullptr) != 1 ||
            EVP_EncryptUpdate(ctx, out, &len, in, static_cast<int>(n)) != 1 ||
            EVP_EncryptFinal_ex(ctx, out + len, &len) != 1 ||
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTagSize, out + n) != 1)
            Fail("ChaCha20-Poly1305 failed");
    }

    bool Open(const std::uint8_t* key, const std::uint8_t* nonce, const std::uint8_t* in,
              std::size_t n, std::uint8_t* out) const override {
        // A bad tag is a result (false), but a failed setup is an error (throw). This lets callers
        // tell a wrong key or altered data from a broken library.
        EVP_CIPHER_CTX* ctx = ThreadContext();
        // The tag is copied first: out may be in, and then the tag lies right after it.
        std::uint8_t tag[kTagSize];
        __builtin_memcpy(tag, in + n, kTagSize);
        int len = 0;
        if (n > INT_MAX || EVP_DecryptInit_ex2(ctx, aead_, key, nonce, nullptr) != 1 ||
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTagSize, tag) != 1 ||
            EVP_DecryptUpdate(ctx, out, &len, in, static_cast<int>(n)) != 1)
            Fail("ChaCha20-Poly1305 failed");
        // Final checks the tag. On a mismatch, the bytes already written to out are wiped, so a
        // caller never keeps plaintext that failed authentication.
        if (EVP_DecryptFinal_ex(ctx, out + len, &len) != 1) {
            ERR_clear_error();
            OPENSSL_cleanse(out, n);
            return false;
        }
        return true;
    }

  private:
    static constexpr std::uint8_t kZero[kKeySize] = {};
    // Fetched once by the constructor and freed by the destructor. Copying is deleted, so each
    // object is freed by one owner only.
    EVP_CIPHER* aead_;
    EVP_KDF* hkdf_;
    EVP_MD* sha256_;
};

}  // namespace
}  // namespace varnock::age

// The one instance is built on the first call and shared by every thread. Its methods are const,
// and the only state that changes lives in each thread's ThreadContext. If construction throws,
// the next call tries again.
extern "C" const varnock::age::Primitives* varnock_age_primitives() {
    static const varnock::age::OpenSslPrimitives primitives;
    return &primitives;
}
