#include "crypto/twofish_engine.h"

#include <strings.h>

#include <array>
#include <bit>
#include <cstring>
#include <mutex>

#include "crypto/byte_order.h"

namespace varnock {
namespace {

using detail::LoadLe32;
using detail::StoreLe32;

using QTable = std::array<std::uint8_t, 256>;

// The fixed permutations q0 and q1 of the cipher.
constexpr QTable kQ0 = {
    0xA9, 0x67, 0xB3, 0xE8, 0x04, 0xFD, 0xA3, 0x76, 0x9A, 0x92, 0x80, 0x78, 0xE4, 0xDD, 0xD1, 0x38,
    0x0D, 0xC6, 0x35, 0x98, 0x18, 0xF7, 0xEC, 0x6C, 0x43, 0x75, 0x37, 0x26, 0xFA, 0x13, 0x94, 0x48,
    0xF2, 0xD0, 0x8B, 0x30, 0x84, 0x54, 0xDF, 0x23, 0x19, 0x5B, 0x3D, 0x59, 0xF3, 0xAE, 0xA2, 0x82,
    0x63, 0x01, 0x83, 0x2E, 0xD9, 0x51, 0x9B, 0x7C, 0xA6, 0xEB, 0xA5, 0xBE, 0x16, 0x0C, 0xE3, 0x61,
    0xC0, 0x8C, 0x3A, 0xF5, 0x73, 0x2C, 0x25, 0x0B, 0xBB, 0x4E, 0x89, 0x6B, 0x53, 0x6A, 0xB4, 0xF1,
    0xE1, 0xE6, 0xBD, 0x45, 0xE2, 0xF4, 0xB6, 0x66, 0xCC, 0x95, 0x03, 0x56, 0xD4, 0x1C, 0x1E, 0xD7,
    0xFB, 0xC3, 0x8E, 0xB5, 0xE9, 0xCF, 0xBF, 0xBA, 0xEA, 0x77, 0x39, 0xAF, 0x33, 0xC9, 0x62, 0x71,
    0x81, 0x79, 0x09, 0xAD, 0x24, 0xCD, 0xF9, 0xD8, 0xE5, 0xC5, 0xB9, 0x4D, 0x44, 0x08, 0x86, 0xE7,
    0xA1, 0x1D, 0xAA, 0xED, 0x06, 0x70, 0xB2, 0xD2, 0x41, 0x7B, 0xA0, 0x11, 0x31, 0xC2, 0x27, 0x90,
    0x20, 0xF6, 0x60, 0xFF, 0x96, 0x5C, 0xB1, 0xAB, 0x9E, 0x9C, 0x52, 0x1B, 0x5F, 0x93, 0x0A, 0xEF,
    0x91, 0x85, 0x49, 0xEE, 0x2D, 0x4F, 0x8F, 0x3B, 0x47, 0x87, 0x6D, 0x46, 0xD6, 0x3E, 0x69, 0x64,
    0x2A, 0xCE, 0xCB, 0x2F, 0xFC, 0x97, 0x05, 0x7A, 0xAC, 0x7F, 0xD5, 0x1A, 0x4B, 0x0E, 0xA7, 0x5A,
    0x28, 0x14, 0x3F, 0x29, 0x88, 0x3C, 0x4C, 0x02, 0xB8, 0xDA, 0xB0, 0x17, 0x55, 0x1F, 0x8A, 0x7D,
    0x57, 0xC7, 0x8D, 0x74, 0xB7, 0xC4, 0x9F, 0x72, 0x7E, 0x15, 0x22, 0x12, 0x58, 0x07, 0x99, 0x34,
    0x6E, 0x50, 0xDE, 0x68, 0x65, 0xBC, 0xDB, 0xF8, 0xC8, 0xA8, 0x2B, 0x40, 0xDC, 0xFE, 0x32, 0xA4,
    0xCA, 0x10, 0x21, 0xF0, 0xD3, 0x5D, 0x0F, 0x00, 0x6F, 0x9D, 0x36, 0x42, 0x4A, 0x5E, 0xC1, 0xE0,
};
constexpr QTable kQ1 = {
    0x75, 0xF3, 0xC6, 0xF4, 0xDB, 0x7B, 0xFB, 0xC8, 0x4A, 0xD3, 0xE6, 0x6B, 0x45, 0x7D, 0xE8, 0x4B,
    0xD6, 0x32, 0xD8, 0xFD, 0x37, 0x71, 0xF1, 0xE1, 0x30, 0x0F, 0xF8, 0x1B, 0x87, 0xFA, 0x06, 0x3F,
    0x5E, 0xBA, 0xAE, 0x5B, 0x8A, 0x00, 0xBC, 0x9D, 0x6D, 0xC1, 0xB1, 0x0E, 0x80, 0x5D, 0xD2, 0xD5,
    0xA0, 0x84, 0x07, 0x14, 0xB5, 0x90, 0x2C, 0xA3, 0xB2, 0x73, 0x4C, 0x54, 0x92, 0x74, 0x36, 0x51,
    0x38, 0xB0, 0xBD, 0x5A, 0xFC, 0x60, 0x62, 0x96, 0x6C, 0x42, 0xF7, 0x10, 0x7C, 0x28, 0x27, 0x8C,
    0x13, 0x95, 0x9C, 0xC7, 0x24, 0x46, 0x3B, 0x70, 0xCA, 0xE3, 0x85, 0xCB, 0x11, 0xD0, 0x93, 0xB8,
    0xA6, 0x83, 0x20, 0xFF, 0x9F, 0x77, 0xC3, 0xCC, 0x03, 0x6F, 0x08, 0xBF, 0x40, 0xE7, 0x2B, 0xE2,
    0x79, 0x0C, 0xAA, 0x82, 0x41, 0x3A, 0xEA, 0xB9, 0xE4, 0x9A, 0xA4, 0x97, 0x7E, 0xDA, 0x7A, 0x17,
    0x66, 0x94, 0xA1, 0x1D, 0x3D, 0xF0, 0xDE, 0xB3, 0x0B, 0x72, 0xA7, 0x1C, 0xEF, 0xD1, 0x53, 0x3E,
    0x8F, 0x33, 0x26, 0x5F, 0xEC, 0x76, 0x2A, 0x49, 0x81, 0x88, 0xEE, 0x21, 0xC4, 0x1A, 0xEB, 0xD9,
    0xC5, 0x39, 0x99, 0xCD, 0xAD, 0x31, 0x8B, 0x01, 0x18, 0x23, 0xDD, 0x1F, 0x4E, 0x2D, 0xF9, 0x48,
    0x4F, 0xF2, 0x65, 0x8E, 0x78, 0x5C, 0x58, 0x19, 0x8D, 0xE5, 0x98, 0x57, 0x67, 0x7F, 0x05, 0x64,
    0xAF, 0x63, 0xB6, 0xFE, 0xF5, 0xB7, 0x3C, 0xA5, 0xCE, 0xE9, 0x68, 0x44, 0xE0, 0x4D, 0x43, 0x69,
    0x29, 0x2E, 0xAC, 0x15, 0x59, 0xA8, 0x0A, 0x9E, 0x6E, 0x47, 0xDF, 0x34, 0x35, 0x6A, 0xCF, 0xDC,
    0x22, 0xC9, 0xC0, 0x9B, 0x89, 0xD4, 0xED, 0xAB, 0x12, 0xA2, 0x0D, 0x52, 0xBB, 0x02, 0x2F, 0xA9,
    0xD7, 0x61, 0x1E, 0xB4, 0x50, 0x04, 0xF6, 0xC2, 0x16, 0x25, 0x86, 0x56, 0x55, 0x09, 0xBE, 0x91,
};

// Written once by InitTwofishTables(), read-only afterwards.
alignas(64) std::uint32_t g_mds[4][256];
std::once_flag g_mds_once;

// Multiplication in GF(2^8) modulo the given polynomial (0x169 for the MDS matrix).
constexpr std::uint8_t GfMul(std::uint8_t a, std::uint8_t b, unsigned poly) {
    unsigned x = a;
    unsigned r = 0;
    for (; b != 0; b >>= 1) {
        if (b & 1) r ^= x;
        x <<= 1;
        if (x & 0x100) x ^= poly;
    }
    return static_cast<std::uint8_t>(r);
}

void BuildMdsTables() {
    // Column j of the MDS matrix, rows 0..3; byte j's last q is folded into table j.
    constexpr std::uint8_t kColumns[4][4] = {{0x01, 0x5B, 0xEF, 0xEF},
                                             {0xEF, 0xEF, 0x5B, 0x01},
                                             {0x5B, 0xEF, 0x01, 0xEF},
                                             {0x5B, 0x01, 0xEF, 0x5B}};
    const QTable* last_q[4] = {&kQ1, &kQ0, &kQ1, &kQ0};
    for (int j = 0; j < 4; ++j) {
        for (int x = 0; x < 256; ++x) {
            const std::uint8_t y = (*last_q[j])[x];
            std::uint32_t w = 0;
            for (int i = 0; i < 4; ++i) {
                w |= std::uint32_t{GfMul(y, kColumns[j][i], 0x169)} << (8 * i);
            }
            g_mds[j][x] = w;
        }
    }
}

// The q of each earlier stage of byte j's chain; stage s mixes in word s of the list, and the
// chain runs from stage k-1 down to stage 0 before the folded last q.
const QTable* const kStageQ[4][4] = {
    {&kQ0, &kQ0, &kQ1, &kQ1},
    {&kQ0, &kQ1, &kQ0, &kQ1},
    {&kQ1, &kQ1, &kQ0, &kQ0},
    {&kQ1, &kQ0, &kQ0, &kQ1},
};

inline std::uint8_t ByteOf(std::uint32_t w, int i) {
    return static_cast<std::uint8_t>(w >> (8 * i));
}

// The cipher's h(x, list) with k words in the list.
std::uint32_t H(std::uint32_t x, const std::uint32_t* list, int k) {
    std::uint32_t r = 0;
    for (int j = 0; j < 4; ++j) {
        std::uint8_t y = ByteOf(x, j);
        for (int s = k - 1; s >= 0; --s) y = (*kStageQ[s][j])[y] ^ ByteOf(list[s], j);
        r ^= g_mds[j][y];
    }
    return r;
}

// One step of the Reed-Solomon code (0x14D) as polynomial division: the top byte of x is
// reduced into the lower three, a byte at a time, with no multiplication table.
inline std::uint32_t RsStep(std::uint32_t x) {
    const std::uint32_t top = x >> 24;
    const std::uint32_t g2 = ((top << 1) ^ ((top & 0x80) ? 0x14D : 0)) & 0xFF;
    const std::uint32_t g3 = ((top >> 1) & 0x7F) ^ ((top & 1) ? 0x14D >> 1 : 0) ^ g2;
    return (x << 8) ^ (g3 << 24) ^ (g2 << 16) ^ (g3 << 8) ^ top;
}

// The RS code of the key words (M2i, M2i+1): one S-box key word.
std::uint32_t RsWord(std::uint32_t even, std::uint32_t odd) {
    std::uint32_t r = odd;
    for (int i = 0; i < 4; ++i) r = RsStep(r);
    r ^= even;
    for (int i = 0; i < 4; ++i) r = RsStep(r);
    return r;
}

}  // namespace

void InitTwofishTables() {
    std::call_once(g_mds_once, BuildMdsTables);
}

void TwofishEngine::SetKey(const std::uint8_t* password, std::size_t length, TKeySize size) {
    InitTwofishTables();
    std::uint8_t buffer[32] = {};
    if (length != 0) std::memcpy(buffer, password, length < sizeof buffer ? length : sizeof buffer);
    const int k = size == TKeySize::Small128 ? 2 : size == TKeySize::Med192 ? 3 : 4;

    Key& key = key_;  // every field is written below
    key.bits = 64u * static_cast<unsigned>(k);
    std::uint32_t even[4] = {};
    std::uint32_t odd[4] = {};
    std::uint32_t sw[4] = {};
    for (int i = 0; i < k; ++i) {
        even[i] = LoadLe32(buffer + 8 * i);
        odd[i] = LoadLe32(buffer + 8 * i + 4);
        sw[k - 1 - i] = RsWord(even[i], odd[i]);
    }
    for (int i = 0; i < 4; ++i) key.sbox_words[i] = sw[i];

    constexpr std::uint32_t kRho = 0x01010101;
    for (std::uint32_t i = 0; i < 20; ++i) {
        const std::uint32_t a = H(2 * i * kRho, even, k);
        const std::uint32_t b = std::rotl(H((2 * i + 1) * kRho, odd, k), 8);
        key.k[2 * i] = a + b;
        key.k[2 * i + 1] = std::rotl(a + 2 * b, 9);
    }

    // Each table walks its byte's chain for all 256 inputs with the stage q's and key bytes
    // fixed, then ends in the shared MDS table.
    std::uint8_t kb[4] = {};  // the key bytes of byte j's chain
    for (int j = 0; j < 4; ++j) {
        const std::uint8_t* q[4];
        for (int s = 0; s < k; ++s) {
            q[s] = kStageQ[s][j]->data();
            kb[s] = ByteOf(sw[s], j);
        }
        const std::uint32_t* mds = g_mds[j];
        std::uint32_t* t = key.t[j];
        switch (k) {
            case 2:
                for (int x = 0; x < 256; ++x) t[x] = mds[q[0][q[1][x] ^ kb[1]] ^ kb[0]];
                break;
            case 3:
                for (int x = 0; x < 256; ++x)
                    t[x] = mds[q[0][q[1][q[2][x] ^ kb[2]] ^ kb[1]] ^ kb[0]];
                break;
            default:
                for (int x = 0; x < 256; ++x)
                    t[x] = mds[q[0][q[1][q[2][q[3][x] ^ kb[3]] ^ kb[2]] ^ kb[1]] ^ kb[0]];
                break;
        }
    }
    explicit_bzero(buffer, sizeof buffer);
    explicit_bzero(even, sizeof even);
    explicit_bzero(odd, sizeof odd);
    explicit_bzero(sw, sizeof sw);
    explicit_bzero(kb, sizeof kb);
}

namespace {

using Tables = std::uint32_t[4][256];

// g(a) and g(rotate-left(b, 8)) from the key-dependent tables.
[[gnu::always_inline]] inline std::uint32_t G0(const Tables& t, std::uint32_t a) {
    return t[0][a & 0xFF] ^ t[1][(a >> 8) & 0xFF] ^ t[2][(a >> 16) & 0xFF] ^ t[3][a >> 24];
}

[[gnu::always_inline]] inline std::uint32_t G1(const Tables& t, std::uint32_t b) {
    return t[0][b >> 24] ^ t[1][b & 0xFF] ^ t[2][(b >> 8) & 0xFF] ^ t[3][(b >> 16) & 0xFF];
}

// One round on N blocks; rk points at its two subkeys.
template <int N>
[[gnu::always_inline]] inline void EncRound(const Tables& t, const std::uint32_t* rk,
                                            std::uint32_t (&a)[N], std::uint32_t (&b)[N],
                                            std::uint32_t (&c)[N], std::uint32_t (&d)[N]) {
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i) {
        std::uint32_t x = G0(t, a[i]);
        std::uint32_t y = G1(t, b[i]);
        x += y;
        y += x + rk[1];
        x += rk[0];
        c[i] = std::rotr(c[i] ^ x, 1);
        d[i] = std::rotl(d[i], 1) ^ y;
    }
}

template <int N>
[[gnu::always_inline]] inline void DecRound(const Tables& t, const std::uint32_t* rk,
                                            std::uint32_t (&a)[N], std::uint32_t (&b)[N],
                                            std::uint32_t (&c)[N], std::uint32_t (&d)[N]) {
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i) {
        std::uint32_t x = G0(t, a[i]);
        std::uint32_t y = G1(t, b[i]);
        x += y;
        y += x + rk[1];
        x += rk[0];
        d[i] = std::rotr(d[i] ^ y, 1);
        c[i] = std::rotl(c[i], 1) ^ x;
    }
}

// N independent blocks side by side: the table look-ups of one block fill the wait of
// another's. Rounds run two at a time with the halves swapped by naming, not by moves.
template <int N>
[[gnu::always_inline]] inline void EncryptN(const std::uint32_t* k, const Tables& t,
                                            std::uint8_t* data) {
    std::uint32_t a[N], b[N], c[N], d[N];
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i) {
        std::uint8_t* p = data + 16 * i;
        a[i] = LoadLe32(p) ^ k[0];
        b[i] = LoadLe32(p + 4) ^ k[1];
        c[i] = LoadLe32(p + 8) ^ k[2];
        d[i] = LoadLe32(p + 12) ^ k[3];
    }
#pragma GCC unroll 8
    for (int r = 0; r < 16; r += 2) {
        EncRound<N>(t, k + 8 + 2 * r, a, b, c, d);
        EncRound<N>(t, k + 10 + 2 * r, c, d, a, b);
    }
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i) {
        std::uint8_t* p = data + 16 * i;
        StoreLe32(p, c[i] ^ k[4]);
        StoreLe32(p + 4, d[i] ^ k[5]);
        StoreLe32(p + 8, a[i] ^ k[6]);
        StoreLe32(p + 12, b[i] ^ k[7]);
    }
}

template <int N>
[[gnu::always_inline]] inline void DecryptN(const std::uint32_t* k, const Tables& t,
                                            std::uint8_t* data) {
    std::uint32_t a[N], b[N], c[N], d[N];
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i) {
        std::uint8_t* p = data + 16 * i;
        c[i] = LoadLe32(p) ^ k[4];
        d[i] = LoadLe32(p + 4) ^ k[5];
        a[i] = LoadLe32(p + 8) ^ k[6];
        b[i] = LoadLe32(p + 12) ^ k[7];
    }
#pragma GCC unroll 8
    for (int r = 14; r >= 0; r -= 2) {
        DecRound<N>(t, k + 10 + 2 * r, c, d, a, b);
        DecRound<N>(t, k + 8 + 2 * r, a, b, c, d);
    }
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i) {
        std::uint8_t* p = data + 16 * i;
        StoreLe32(p, a[i] ^ k[0]);
        StoreLe32(p + 4, b[i] ^ k[1]);
        StoreLe32(p + 8, c[i] ^ k[2]);
        StoreLe32(p + 12, d[i] ^ k[3]);
    }
}

// Blocks per step of the bulk loops: four measured fastest on x86-64 (eight spill too much).
constexpr int kLanes = 4;

}  // namespace

void TwofishEngine::RawEncrypt(std::uint8_t* block) const {
    EncryptN<1>(key_.k, key_.t, block);
}

void TwofishEngine::RawDecrypt(std::uint8_t* block) const {
    DecryptN<1>(key_.k, key_.t, block);
}

void TwofishEngine::EncryptBlocks(std::uint8_t* data, std::size_t blocks) const {
    for (; blocks >= kLanes; blocks -= kLanes, data += 16 * kLanes)
        EncryptN<kLanes>(key_.k, key_.t, data);
    for (; blocks > 0; --blocks, data += 16) EncryptN<1>(key_.k, key_.t, data);
}

void TwofishEngine::DecryptBlocks(std::uint8_t* data, std::size_t blocks) const {
    for (; blocks >= kLanes; blocks -= kLanes, data += 16 * kLanes)
        DecryptN<kLanes>(key_.k, key_.t, data);
    for (; blocks > 0; --blocks, data += 16) DecryptN<1>(key_.k, key_.t, data);
}

void TwofishEngine::Burn() {
    explicit_bzero(&key_, sizeof key_);
}

}  // namespace varnock
