/*
 * Implements RC6 with 20 rounds over a 44-word schedule that SetKey derives from the password
 * bytes. RawEncrypt and RawDecrypt run the portable code on one block. EncryptBlocks and
 * DecryptBlocks dispatch on path_ (set by UsePath) to the portable, AVX2 or AVX-512 routines. Each
 * routine takes the widest groups of blocks it can, passes the rest to narrower ones, and ends
 * with the portable code. The SIMD routines transpose whole blocks so that each vector holds one
 * word of several blocks, then run the same rounds. Processor features are probed once with cpuid
 * and xgetbv.
 */
#include "crypto/rc6_engine.h"

#include <strings.h>

#include <bit>
#include <cstring>
#include <utility>

#include "crypto/byte_order.h"

#if defined(__x86_64__) || defined(__i386__)
// Gates the SIMD code and the kAvx2 and kAvx512 cases of the switches. On other processors those
// values fall to default.
#define VARNOCK_RC6_X86 1
// The processor is asked here, once, on first use: __builtin_cpu_supports would bring libgcc's
// record, which asks it again at every start of every program (slow under a hypervisor).
#include <cpuid.h>
#else
#define VARNOCK_RC6_X86 0
#endif

namespace varnock {
namespace {

using detail::LoadLe32;
using detail::StoreLe32;

constexpr std::uint32_t kP32 = 0xB7E15163;
constexpr std::uint32_t kQ32 = 0x9E3779B9;
// Twenty rounds make 2 * 20 + 4 = 44 schedule words. s[0] and s[1] are added before the rounds,
// two words serve each round, and s[42] and s[43] are added after them.
constexpr int kRounds = 20;

// ---- Plain C++: N blocks side by side so one block's multiply hides another's wait. ----
// (Four SSE2 lanes were tried: without a per-lane shift or a 32-bit multiply they ran slower
// than this.)

template <int N>
using Words = std::uint32_t[N];

// One round on N blocks. t depends on b and u on d. Each rotates the other's word, by its low five
// bits, before a round key is added. b and d are read but never written, so the decrypt round can
// recompute t and u from them.
template <int N>
[[gnu::always_inline]] inline void ScalarEncRound(const std::uint32_t* k, Words<N>& a, Words<N>& b,
                                                  Words<N>& c, Words<N>& d) {
#pragma GCC unroll 4
    for (int i = 0; i < N; ++i) {
        const std::uint32_t t = std::rotl(b[i] * (2 * b[i] + 1), 5);
        const std::uint32_t u = std::rotl(d[i] * (2 * d[i] + 1), 5);
        a[i] = std::rotl(a[i] ^ t, static_cast<int>(u & 31)) + k[0];
        c[i] = std::rotl(c[i] ^ u, static_cast<int>(t & 31)) + k[1];
    }
}

// Undoes ScalarEncRound in reverse order: subtract the key word, rotate right by the same count,
// then xor with the recomputed t or u.
template <int N>
[[gnu::always_inline]] inline void ScalarDecRound(const std::uint32_t* k, Words<N>& a, Words<N>& b,
                                                  Words<N>& c, Words<N>& d) {
#pragma GCC unroll 4
    for (int i = 0; i < N; ++i) {
        const std::uint32_t u = std::rotl(d[i] * (2 * d[i] + 1), 5);
        const std::uint32_t t = std::rotl(b[i] * (2 * b[i] + 1), 5);
        c[i] = std::rotr(c[i] - k[1], static_cast<int>(t & 31)) ^ u;
        a[i] = std::rotr(a[i] - k[0], static_cast<int>(u & 31)) ^ t;
    }
}

// Rounds come four at a time so that (A, B, C, D) := (B, C, D, A) is only a renaming.
template <int N>
[[gnu::always_inline]] inline void ScalarEncrypt(const std::uint32_t* s, std::uint8_t* data) {
    Words<N> a, b, c, d;
#pragma GCC unroll 4
    for (int i = 0; i < N; ++i) {
        const std::uint8_t* p = data + 16 * i;
        a[i] = LoadLe32(p);
        b[i] = LoadLe32(p + 4) + s[0];
        c[i] = LoadLe32(p + 8);
        d[i] = LoadLe32(p + 12) + s[1];
    }
    // r takes the values 1, 5, 9, 13 and 17: five groups of four rounds. Round r uses s[2r] and
    // s[2r + 1], so the last group ends on s[40] and s[41]. After each group the roles return to
    // (a, b, c, d).
    for (int r = 1; r <= kRounds; r += 4) {
        ScalarEncRound<N>(s + 2 * r, a, b, c, d);
        ScalarEncRound<N>(s + 2 * r + 2, b, c, d, a);
        ScalarEncRound<N>(s + 2 * r + 4, c, d, a, b);
        ScalarEncRound<N>(s + 2 * r + 6, d, a, b, c);
    }
#pragma GCC unroll 4
    for (int i = 0; i < N; ++i) {
        std::uint8_t* p = data + 16 * i;
        StoreLe32(p, a[i] + s[42]);
        StoreLe32(p + 4, b[i]);
        StoreLe32(p + 8, c[i] + s[43]);
        StoreLe32(p + 12, d[i]);
    }
}

template <int N>
[[gnu::always_inline]] inline void ScalarDecrypt(const std::uint32_t* s, std::uint8_t* data) {
    Words<N> a, b, c, d;
#pragma GCC unroll 4
    for (int i = 0; i < N; ++i) {
        const std::uint8_t* p = data + 16 * i;
        a[i] = LoadLe32(p) - s[42];
        b[i] = LoadLe32(p + 4);
        c[i] = LoadLe32(p + 8) - s[43];
        d[i] = LoadLe32(p + 12);
    }
    // r runs 17, 13, … 1. Each group runs its rounds last first, with the same key offsets and
    // renamings as the encrypt side.
    for (int r = kRounds - 3; r >= 1; r -= 4) {
        ScalarDecRound<N>(s + 2 * r + 6, d, a, b, c);
        ScalarDecRound<N>(s + 2 * r + 4, c, d, a, b);
        ScalarDecRound<N>(s + 2 * r + 2, b, c, d, a);
        ScalarDecRound<N>(s + 2 * r, a, b, c, d);
    }
#pragma GCC unroll 4
    for (int i = 0; i < N; ++i) {
        std::uint8_t* p = data + 16 * i;
        StoreLe32(p, a[i]);
        StoreLe32(p + 4, b[i] - s[0]);
        StoreLe32(p + 8, c[i]);
        StoreLe32(p + 12, d[i] - s[1]);
    }
}

constexpr int kScalarLanes = 4;

// Example: 11 blocks run as two 4-block steps, then three single blocks.
void EncryptPortable(const std::uint32_t* s, std::uint8_t* data, std::size_t blocks) {
    for (; blocks >= kScalarLanes; blocks -= kScalarLanes, data += 16 * kScalarLanes)
        ScalarEncrypt<kScalarLanes>(s, data);
    for (; blocks > 0; --blocks, data += 16) ScalarEncrypt<1>(s, data);
}

void DecryptPortable(const std::uint32_t* s, std::uint8_t* data, std::size_t blocks) {
    for (; blocks >= kScalarLanes; blocks -= kScalarLanes, data += 16 * kScalarLanes)
        ScalarDecrypt<kScalarLanes>(s, data);
    for (; blocks > 0; --blocks, data += 16) ScalarDecrypt<1>(s, data);
}

#if VARNOCK_RC6_X86

// ---- SIMD: one block per lane, words A, B, C, D in four vectors. ----
// The helpers take and give vectors by reference only: by value, a 32- or 64-byte vector
// would cross a function boundary compiled without AVX (they are always inlined anyway).

typedef std::uint32_t V4 __attribute__((vector_size(16)));
// Holds 4, 8 or 16 words: after Transpose, one word (A, B, C or D) of that many blocks.
typedef std::uint32_t V8 __attribute__((vector_size(32)));
typedef std::uint32_t V16 __attribute__((vector_size(64)));

// Element i of the 32- and 64-bit unpacks that x86 does within each 128-bit lane.
template <int Kind, int N>
constexpr int UnpackIndex(int i) {
    // q is the start of i's 128-bit lane and p its place in it. Results below N pick from a, and
    // those from N up pick from b. Example: Kind 0, N = 8, i = 5 gives q = 4, p = 1, so N + q =
    // 12, which is element 4 of b.
    const int q = i / 4 * 4;
    const int p = i % 4;
    switch (Kind) {
        case 0:  // a0 b0 a1 b1
            return (p % 2 == 0 ? q : N + q) + p / 2;
        case 1:  // a2 b2 a3 b3
            return (p % 2 == 0 ? q : N + q) + 2 + p / 2;
        case 2:  // a0 a1 b0 b1
            return p < 2 ? q + p : N + q + p - 2;
        default:  // a2 a3 b2 b3
            return p < 2 ? q + 2 + p : N + q + p;
    }
}

template <int Kind, class V, std::size_t... I>
[[gnu::always_inline]] inline void Unpack(V& out, const V& a, const V& b,
                                          std::index_sequence<I...>) {
    // Expands the compile-time index list into one shuffle.
    out = __builtin_shufflevector(a, b, UnpackIndex<Kind, sizeof...(I)>(I)...);
}

// 4x4 word transpose within each 128-bit lane: four vectors of whole blocks become the
// A, B, C, D vectors and back (it is its own inverse).
template <class V>
[[gnu::always_inline]] inline void Transpose(V& r0, V& r1, V& r2, V& r3) {
    // Example for V4: rows [A0 B0 C0 D0] … [A3 B3 C3 D3]. t0 = A0 A1 B0 B1, t1 = A2 A3 B2 B3, and
    // so on, so r0 ends as A0 A1 A2 A3. For V8, each 128-bit lane is transposed on its own. The
    // block order across lanes does not matter because StoreLanes reverses it.
    constexpr auto idx = std::make_index_sequence<sizeof(V) / 4>{};
    V t0, t1, t2, t3;
    Unpack<0>(t0, r0, r1, idx);
    Unpack<0>(t1, r2, r3, idx);
    Unpack<1>(t2, r0, r1, idx);
    Unpack<1>(t3, r2, r3, idx);
    Unpack<2>(r0, t0, t1, idx);
    Unpack<3>(r1, t0, t1, idx);
    Unpack<2>(r2, t2, t3, idx);
    Unpack<3>(r3, t2, t3, idx);
}

// Rotation of each lane by its own count (low five bits).
template <class V>
[[gnu::always_inline]] inline void RotlLanes(V& x, const V& n) {
    // The & 31 stops a shift by 32 when m is 0: x << 0 | x >> 0 is x again. Decryption passes 0u -
    // t, and a left rotation by 32 - t mod 32 is a right rotation by t.
    const V m = n & 31u;
    x = (x << m) | (x >> ((32u - m) & 31u));
}

// rotate-left(x * (2x + 1), 5) in every lane.
template <class V>
[[gnu::always_inline]] inline void MulRot5(V& out, const V& x) {
    // The product wraps mod 2^32, as in the scalar code.
    const V p = x * (x + x + 1u);
    out = (p << 5) | (p >> 27);
}

template <class V, int G>
[[gnu::always_inline]] inline void VecEncRound(const std::uint32_t* k, V (&a)[G], V (&b)[G],
                                               V (&c)[G], V (&d)[G]) {
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
        V t, u;
        MulRot5(t, b[g]);
        MulRot5(u, d[g]);
        a[g] ^= t;
        RotlLanes(a[g], u);
        a[g] += k[0];
        c[g] ^= u;
        RotlLanes(c[g], t);
        c[g] += k[1];
    }
}

template <class V, int G>
[[gnu::always_inline]] inline void VecDecRound(const std::uint32_t* k, V (&a)[G], V (&b)[G],
                                               V (&c)[G], V (&d)[G]) {
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
        V t, u;
        MulRot5(u, d[g]);
        MulRot5(t, b[g]);
        c[g] -= k[1];
        RotlLanes(c[g], 0u - t);
        c[g] ^= u;
        a[g] -= k[0];
        RotlLanes(a[g], 0u - u);
        a[g] ^= t;
    }
}

template <class V, int G>
[[gnu::always_inline]] inline void LoadLanes(const std::uint8_t* data, V (&a)[G], V (&b)[G],
                                             V (&c)[G], V (&d)[G]) {
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
        // Group g starts 4 * sizeof(V) bytes on. For V8 that is 128 bytes, or 8 blocks.
        const std::uint8_t* p = data + 4 * sizeof(V) * g;
        std::memcpy(&a[g], p, sizeof(V));
        std::memcpy(&b[g], p + sizeof(V), sizeof(V));
        std::memcpy(&c[g], p + 2 * sizeof(V), sizeof(V));
        std::memcpy(&d[g], p + 3 * sizeof(V), sizeof(V));
        Transpose(a[g], b[g], c[g], d[g]);
    }
}

template <class V, int G>
[[gnu::always_inline]] inline void StoreLanes(std::uint8_t* data, V (&a)[G], V (&b)[G], V (&c)[G],
                                              V (&d)[G]) {
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
        Transpose(a[g], b[g], c[g], d[g]);
        std::uint8_t* p = data + 4 * sizeof(V) * g;
        std::memcpy(p, &a[g], sizeof(V));
        std::memcpy(p + sizeof(V), &b[g], sizeof(V));
        std::memcpy(p + 2 * sizeof(V), &c[g], sizeof(V));
        std::memcpy(p + 3 * sizeof(V), &d[g], sizeof(V));
    }
}

// G groups of sizeof(V)/4 blocks: two groups keep the multiplier busy while one waits.
template <class V, int G>
[[gnu::always_inline]] inline void VecEncrypt(const std::uint32_t* s, std::uint8_t* data) {
    // Same whitening, key offsets and renaming as ScalarEncrypt, so every lane gives the bytes
    // RawEncrypt would.
    V a[G], b[G], c[G], d[G];
    LoadLanes(data, a, b, c, d);
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
        b[g] += s[0];
        d[g] += s[1];
    }
    for (int r = 1; r <= kRounds; r += 4) {
        VecEncRound<V, G>(s + 2 * r, a, b, c, d);
        VecEncRound<V, G>(s + 2 * r + 2, b, c, d, a);
        VecEncRound<V, G>(s + 2 * r + 4, c, d, a, b);
        VecEncRound<V, G>(s + 2 * r + 6, d, a, b, c);
    }
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
        a[g] += s[42];
        c[g] += s[43];
    }
    StoreLanes(data, a, b, c, d);
}

template <class V, int G>
[[gnu::always_inline]] inline void VecDecrypt(const std::uint32_t* s, std::uint8_t* data) {
    V a[G], b[G], c[G], d[G];
    LoadLanes(data, a, b, c, d);
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
        a[g] -= s[42];
        c[g] -= s[43];
    }
    for (int r = kRounds - 3; r >= 1; r -= 4) {
        VecDecRound<V, G>(s + 2 * r + 6, d, a, b, c);
        VecDecRound<V, G>(s + 2 * r + 4, c, d, a, b);
        VecDecRound<V, G>(s + 2 * r + 2, b, c, d, a);
        VecDecRound<V, G>(s + 2 * r, a, b, c, d);
    }
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
        b[g] -= s[0];
        d[g] -= s[1];
    }
    StoreLanes(data, a, b, c, d);
}

// Each path takes the widest steps it can and hands what is left to narrower ones.
#define VARNOCK_RC6_STEP(Fn, V, G)                                         \
    for (constexpr std::size_t step = sizeof(V) / 4 * (G); blocks >= step; \
         blocks -= step, data += 16 * step)                                \
    Fn<V, G>(s, data)

// Compiled for AVX2 only. It is reached only when path_ is kAvx2, which UsePath allows only when
// Features reports AVX2. Example with 37 blocks: two 16-block steps, then one 4-block V4 step,
// then one portable block.
__attribute__((target("avx2"))) void EncryptAvx2(const std::uint32_t* s, std::uint8_t* data,
                                                 std::size_t blocks) {
    VARNOCK_RC6_STEP(VecEncrypt, V8, 2);
    VARNOCK_RC6_STEP(VecEncrypt, V8, 1);
    VARNOCK_RC6_STEP(VecEncrypt, V4, 1);
    EncryptPortable(s, data, blocks);
}

__attribute__((target("avx2"))) void DecryptAvx2(const std::uint32_t* s, std::uint8_t* data,
                                                 std::size_t blocks) {
    VARNOCK_RC6_STEP(VecDecrypt, V8, 2);
    VARNOCK_RC6_STEP(VecDecrypt, V8, 1);
    VARNOCK_RC6_STEP(VecDecrypt, V4, 1);
    DecryptPortable(s, data, blocks);
}

// The same pattern as EncryptAvx2, starting at 32 blocks a step. It is reached only when Features
// reports AVX-512F.
__attribute__((target("avx512f"))) void EncryptAvx512(const std::uint32_t* s, std::uint8_t* data,
                                                      std::size_t blocks) {
    VARNOCK_RC6_STEP(VecEncrypt, V16, 2);
    VARNOCK_RC6_STEP(VecEncrypt, V16, 1);
    VARNOCK_RC6_STEP(VecEncrypt, V8, 1);
    VARNOCK_RC6_STEP(VecEncrypt, V4, 1);
    EncryptPortable(s, data, blocks);
}

__attribute__((target("avx512f"))) void DecryptAvx512(const std::uint32_t* s, std::uint8_t* data,
                                                      std::size_t blocks) {
    VARNOCK_RC6_STEP(VecDecrypt, V16, 2);
    VARNOCK_RC6_STEP(VecDecrypt, V16, 1);
    VARNOCK_RC6_STEP(VecDecrypt, V8, 1);
    VARNOCK_RC6_STEP(VecDecrypt, V4, 1);
    DecryptPortable(s, data, blocks);
}

#undef VARNOCK_RC6_STEP

struct X86Features {
    bool avx2 = false;
    bool avx512f = false;
};

// A feature counts only when the kernel also saves its registers (XCR0), as glibc's
// CPU_FEATURE_ACTIVE has it.
const X86Features& Features() {
    // The lambda runs once, at the first call.
    static const X86Features features = [] {
        X86Features f;
        unsigned a = 0, b = 0, c = 0, d = 0;
        // xgetbv may be executed only when OSXSAVE is set, so without it no feature is reported.
        if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE)) return f;
        const bool avx = (c & bit_AVX) != 0;
        unsigned xcr0 = 0, xcr0_high = 0;
        __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
        const bool ymm_state = (xcr0 & 0x06) == 0x06;  // XMM, YMM
        const bool zmm_state = (xcr0 & 0xe0) == 0xe0;  // opmask, ZMM0-15 upper, ZMM16-31
        // Leaf 7, subleaf 0 reports AVX2 and AVX-512F in ebx. Without saved YMM state neither
        // counts. AVX2 also needs the AVX bit from leaf 1, and AVX-512F also needs the three ZMM
        // state bits.
        if (!ymm_state || !__get_cpuid_count(7, 0, &a, &b, &c, &d)) return f;
        f.avx2 = avx && (b & bit_AVX2) != 0;
        f.avx512f = zmm_state && (b & bit_AVX512F) != 0;
        return f;
    }();
    return features;
}

#endif  // VARNOCK_RC6_X86

}  // namespace

// b is the key length in bytes (16, 24 or 32), and c the number of 32-bit words in it. The
// password is cut or zero-padded to b. Example: 5 bytes with Small128 become 5 bytes followed by
// 11 zero bytes, read as c = 4 words.
void Rc6Engine::SetKey(const std::uint8_t* password, std::size_t length, TKeySize size) {
    const std::size_t b = size == TKeySize::Small128 ? 16 : size == TKeySize::Med192 ? 24 : 32;
    const std::size_t c = b / 4;
    std::uint8_t key[32] = {};
    // With length 0 the copy is skipped, so memcpy never receives a null pointer, even with a zero
    // count.
    if (length != 0) std::memcpy(key, password, length < b ? length : b);
    std::uint32_t l[8] = {};
    for (std::size_t i = 0; i < c; ++i) l[i] = LoadLe32(key + 4 * i);

    s_[0] = kP32;
    // Fills s_ from kP32 in steps of kQ32, mod 2^32, before the mixing pass.
    for (int k = 1; k < 44; ++k) s_[k] = s_[k - 1] + kQ32;
    std::uint32_t a = 0;
    std::uint32_t bb = 0;
    std::size_t i = 0;
    std::size_t j = 0;
    // 3 * 44 = 132 steps, with i cycling over the 44 schedule words and j over the c key words. a
    // and bb carry each result into the next step.
    for (int step = 0; step < 3 * 44; ++step) {
        a = s_[i] = std::rotl(s_[i] + a + bb, 3);
        bb = l[j] = std::rotl(l[j] + a + bb, static_cast<int>((a + bb) & 31));
        i = i + 1 == 44 ? 0 : i + 1;
        j = j + 1 == c ? 0 : j + 1;
    }
    // Wipes the local copies of key material.
    explicit_bzero(key, sizeof key);
    explicit_bzero(l, sizeof l);
}

// Always the portable single-block code, whatever path_ says. Because every path computes the same
// rounds, it gives the same bytes as EncryptBlocks.
void Rc6Engine::RawEncrypt(std::uint8_t* block) const {
    ScalarEncrypt<1>(s_, block);
}

void Rc6Engine::RawDecrypt(std::uint8_t* block) const {
    ScalarDecrypt<1>(s_, block);
}

void Rc6Engine::EncryptBlocks(std::uint8_t* data, std::size_t blocks) const {
    // default covers kPortable, and the SIMD values on builds without them.
    switch (path_) {
#if VARNOCK_RC6_X86
        case Rc6Path::kAvx2:
            return EncryptAvx2(s_, data, blocks);
        case Rc6Path::kAvx512:
            return EncryptAvx512(s_, data, blocks);
#endif
        default:
            return EncryptPortable(s_, data, blocks);
    }
}

void Rc6Engine::DecryptBlocks(std::uint8_t* data, std::size_t blocks) const {
    switch (path_) {
#if VARNOCK_RC6_X86
        case Rc6Path::kAvx2:
            return DecryptAvx2(s_, data, blocks);
        case Rc6Path::kAvx512:
            return DecryptAvx512(s_, data, blocks);
#endif
        default:
            return DecryptPortable(s_, data, blocks);
    }
}

// Wipes only the schedule; path_ stays as chosen.
void Rc6Engine::Burn() {
    explicit_bzero(s_, sizeof s_);
}

// kAuto is always available because it resolves through BestPath to a path that is.
bool Rc6Engine::PathAvailable(Rc6Path path) {
    switch (path) {
        case Rc6Path::kAuto:
        case Rc6Path::kPortable:
            return true;
#if VARNOCK_RC6_X86
        case Rc6Path::kAvx2:
            return Features().avx2;
        case Rc6Path::kAvx512:
            return Features().avx512f;
#endif
        default:
            return false;
    }
}

// Prefers AVX-512, then AVX2, and otherwise falls back to the portable code.
Rc6Path Rc6Engine::BestPath() {
    for (Rc6Path p : {Rc6Path::kAvx512, Rc6Path::kAvx2}) {
        if (PathAvailable(p)) return p;
    }
    return Rc6Path::kPortable;
}

// A path this processor cannot run leaves path_ unchanged and returns false.
bool Rc6Engine::UsePath(Rc6Path path) {
    if (!PathAvailable(path)) return false;
    path_ = path == Rc6Path::kAuto ? BestPath() : path;
    return true;
}

}  // namespace varnock
