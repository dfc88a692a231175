/*
 * Implements DES with tables built at compile time. The S-boxes and P are merged into eight
 * 64-entry SP tables, and the key schedule comes from rows of per-nibble schedules made by a
 * bit-by-bit reference. SetKey folds the password into 8 key bytes, and SetKeySchedules xors the
 * rows for each byte into 16 pairs of round-key words, stored forward and reversed. Every encrypt
 * or decrypt path runs DesRounds over one of these schedules, four blocks at a time where it can.
 * Burn wipes both schedules.
 */
#include "crypto/des_engine.h"

#include <string.h>  // explicit_bzero

#include <cstring>

#include "crypto/byte_order.h"

namespace varnock {

namespace {

using detail::LoadBe32;
using detail::StoreBe32;

// FIPS 46-3 tables, 1-based bit numbers as the standard prints them.
constexpr std::uint8_t kSBox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11},
};

constexpr std::uint8_t kPerm[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr std::uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                   10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                   63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                   14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

// These are the cumulative left shifts of each 28-bit half, so round i rotates the PC-1 output by
// kRotationTotals[i] directly instead of stepping from the previous round.
constexpr std::uint8_t kRotationTotals[16] = {1,  2,  4,  6,  8,  10, 12, 14,
                                              15, 17, 19, 21, 23, 25, 27, 28};

constexpr std::uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                   26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                   51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// n must lie in 1 to 31, because a shift by 32 is undefined.
constexpr std::uint32_t Rotl(std::uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}
constexpr std::uint32_t Rotr(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

// SPk[v]: S-box k's output for the 6-bit input v (outer bits pick the row) placed in nibble
// k (nibble 1 the most significant), through P, rotated left by one bit.
using SpTables = std::array<std::array<std::uint32_t, 64>, 8>;
// For v = 0x21, the row comes from bits 5 and 0: (0x21 >> 4) & 2 = 2, or'd with 1, gives 3. The
// column is (0x21 >> 1) & 15 = 0. Output bit i, counted from the top, is set when bit kPerm[i] of
// the nibble-placed word is set.
constexpr SpTables MakeSp() {
    SpTables sp{};
    for (int k = 0; k < 8; ++k) {
        for (int v = 0; v < 64; ++v) {
            const int row = ((v >> 4) & 2) | (v & 1);
            const int col = (v >> 1) & 15;
            const std::uint32_t s = static_cast<std::uint32_t>(kSBox[k][row * 16 + col])
                                    << (28 - 4 * k);
            std::uint32_t p = 0;
            for (int i = 0; i < 32; ++i)
                if (s & (0x80000000u >> (kPerm[i] - 1))) p |= 0x80000000u >> i;
            sp[k][v] = Rotl(p, 1);
        }
    }
    return sp;
}
constexpr SpTables kSp = MakeSp();

// The schedule as the standard builds it, bit by bit; used at compile time only, to build
// the look-up tables below.
constexpr DesEngine::Schedule ReferenceSchedule(const std::uint8_t key[8]) {
    bool pc1[56] = {};
    for (int j = 0; j < 56; ++j) {
        // pc1[j] is key bit kPC1[j], counting bit 1 as the top bit of key[0].
        const int bit = kPC1[j] - 1;
        pc1[j] = (key[bit / 8] >> (7 - bit % 8)) & 1;
    }
    std::uint32_t raw[32] = {};
    for (int i = 0; i < 16; ++i) {
        bool rotated[56] = {};
        // The two 28-bit halves rotate separately, each by the round's cumulative total.
        for (int j = 0; j < 28; ++j) {
            rotated[j] = pc1[(j + kRotationTotals[i]) % 28];
            rotated[j + 28] = pc1[28 + (j + kRotationTotals[i]) % 28];
        }
        // PC-2's first 24 picks fill raw[2i] and the last 24 fill raw[2i + 1], top bit first
        // within 24 bits.
        for (int j = 0; j < 24; ++j) {
            if (rotated[kPC2[j] - 1]) raw[2 * i] |= 1u << (23 - j);
            if (rotated[kPC2[j + 24] - 1]) raw[2 * i + 1] |= 1u << (23 - j);
        }
    }
    DesEngine::Schedule k{};
    // Each 24-bit word holds four 6-bit S-box inputs, and g takes group n. The even word packs
    // S-boxes 1, 3, 5 and 7 into bytes from the top, and the odd word packs S-boxes 2, 4, 6 and 8,
    // matching the bytes f indexes.
    for (int i = 0; i < 16; ++i) {
        const std::uint32_t a = raw[2 * i], b = raw[2 * i + 1];
        const auto g = [](std::uint32_t w, int n) { return (w >> (18 - 6 * n)) & 63; };
        k[2 * i] = g(a, 0) << 24 | g(a, 2) << 16 | g(b, 0) << 8 | g(b, 2);
        k[2 * i + 1] = g(a, 1) << 24 | g(a, 3) << 16 | g(b, 1) << 8 | g(b, 3);
    }
    return k;
}

// The schedule is a bit selection, so it is the xor of the schedules of the key's parts.
// One table row per key byte and nibble value: the high nibble (4 bits) and the low nibble
// without its parity bit (3 bits).
struct KeyTables {
    DesEngine::Schedule high[8][16];
    DesEngine::Schedule low[8][8];
};
// The schedule is linear in the key bits, so a key with one nonzero nibble gives that nibble's
// share. The low key v << 1 never sets the byte's bit 0.
constexpr KeyTables MakeKeyTables() {
    KeyTables t{};
    for (int byte = 0; byte < 8; ++byte) {
        for (int v = 0; v < 16; ++v) {
            std::uint8_t key[8] = {};
            key[byte] = static_cast<std::uint8_t>(v << 4);
            t.high[byte][v] = ReferenceSchedule(key);
            if (v < 8) {
                key[byte] = static_cast<std::uint8_t>(v << 1);
                t.low[byte][v] = ReferenceSchedule(key);
            }
        }
    }
    return t;
}
// Both tables are constant-initialized, so no reference schedule runs when a key is set.
constexpr KeyTables kKeyTables = MakeKeyTables();

// N independent blocks through IP, 16 rounds and FP together, so that the table look-ups
// of different blocks overlap.
template <int N>
inline __attribute__((always_inline)) void DesRounds(std::uint8_t* data, const std::uint32_t* K) {
    // The halves of all N blocks sit in arrays, so each round step runs across every block before
    // the next step starts.
    std::uint32_t L[N], R[N], t;
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j) {
        std::uint32_t l = LoadBe32(data + 8 * j), r = LoadBe32(data + 8 * j + 4);
        // These masked swaps and rotations carry out IP on the two big-endian words. They leave
        // each half rotated left by one bit, the same rotation built into kSp.
        t = ((l >> 4) ^ r) & 0x0F0F0F0F, r ^= t, l ^= t << 4;
        t = ((l >> 16) ^ r) & 0x0000FFFF, r ^= t, l ^= t << 16;
        t = ((r >> 2) ^ l) & 0x33333333, l ^= t, r ^= t << 2;
        t = ((r >> 8) ^ l) & 0x00FF00FF, l ^= t, r ^= t << 8;
        r = Rotl(r, 1);
        t = (l ^ r) & 0xAAAAAAAA, l ^= t, r ^= t;
        l = Rotl(l, 1);
        L[j] = l;
        R[j] = r;
    }
    const auto f = [&](std::uint32_t b, const std::uint32_t* k) {
        // The word rotated right by 4 and xored with k[0] feeds S-boxes 1, 3, 5 and 7 from its
        // four bytes. The plain word xored with k[1] feeds S-boxes 2, 4, 6 and 8.
        std::uint32_t u = Rotr(b, 4) ^ k[0];
        std::uint32_t v = kSp[6][u & 63] | kSp[4][(u >> 8) & 63] | kSp[2][(u >> 16) & 63] |
                          kSp[0][(u >> 24) & 63];
        u = b ^ k[1];
        return v | kSp[7][u & 63] | kSp[5][(u >> 8) & 63] | kSp[3][(u >> 16) & 63] |
               kSp[1][(u >> 24) & 63];
    };
#pragma GCC unroll 8
    // Two rounds per pass, with no swap of halves. L uses round r's two words and R uses round r +
    // 1's, so the pass with r = 14 completes all 16 rounds.
    for (int r = 0; r < 16; r += 2) {
#pragma GCC unroll 8
        for (int j = 0; j < N; ++j) L[j] ^= f(R[j], K + 2 * r);
#pragma GCC unroll 8
        for (int j = 0; j < N; ++j) R[j] ^= f(L[j], K + 2 * r + 2);
    }
#pragma GCC unroll 8
    // Runs the initial steps in reverse, and storing r before l supplies the final swap that the
    // rounds left out.
    for (int j = 0; j < N; ++j) {
        std::uint32_t l = L[j], r = R[j];
        r = Rotr(r, 1);
        t = (l ^ r) & 0xAAAAAAAA, l ^= t, r ^= t;
        l = Rotr(l, 1);
        t = ((l >> 8) ^ r) & 0x00FF00FF, r ^= t, l ^= t << 8;
        t = ((l >> 2) ^ r) & 0x33333333, r ^= t, l ^= t << 2;
        t = ((r >> 16) ^ l) & 0x0000FFFF, l ^= t, r ^= t << 16;
        t = ((r >> 4) ^ l) & 0x0F0F0F0F, l ^= t, r ^= t << 4;
        StoreBe32(data + 8 * j, r);
        StoreBe32(data + 8 * j + 4, l);
    }
}

// Ten blocks run as two passes of four, then two single blocks.
void ManyBlocks(std::uint8_t* data, std::size_t blocks, const std::uint32_t* K) {
    constexpr int kLanes = 4;
    for (; blocks >= kLanes; blocks -= kLanes, data += 8 * kLanes) DesRounds<kLanes>(data, K);
    for (; blocks > 0; --blocks, data += 8) DesRounds<1>(data, K);
}

}  // namespace

// Password byte i goes to key byte i mod 8. A 5-byte password leaves bytes 5 to 7 zero, and with
// 10 bytes the 9th and 10th replace bytes 0 and 1.
void DesEngine::SetKey(const std::uint8_t* password, std::size_t len, TKeySize /*size*/) {
    std::uint8_t key[8] = {};
    for (std::size_t i = 0; i < len; ++i) key[i % 8] = password[i];
    SetKeySchedules(key);
    explicit_bzero(key, sizeof key);
}

// Key byte 0x5B picks high[byte][5] and low[byte][(0x5B >> 1) & 7], which is low[byte][5]. Bit 0
// is never read, so keys that differ only there give the same schedule.
void DesEngine::SetKeySchedules(const std::uint8_t key[8]) {
    Schedule k{};
    for (int byte = 0; byte < 8; ++byte) {
        const Schedule& hi = kKeyTables.high[byte][key[byte] >> 4];
        const Schedule& lo = kKeyTables.low[byte][(key[byte] >> 1) & 7];
        for (int i = 0; i < 32; ++i) k[i] ^= hi[i] ^ lo[i];
    }
    EncryptSchedule = k;
    // Decryption runs the same round keys from the last round to the first.
    for (int i = 0; i < 16; ++i) {
        DecryptSchedule[2 * i] = k[2 * (15 - i)];
        DecryptSchedule[2 * i + 1] = k[2 * (15 - i) + 1];
    }
    // Only the local copy is wiped; the stored schedules stay until Burn.
    explicit_bzero(k.data(), sizeof k);
}

// Each of these works on one 8-byte block in place.
void DesEngine::RawEncrypt(std::uint8_t* block) const {
    DesRounds<1>(block, EncryptSchedule.data());
}
void DesEngine::RawDecrypt(std::uint8_t* block) const {
    DesRounds<1>(block, DecryptSchedule.data());
}

void DesEngine::EncryptBlocks(std::uint8_t* data, std::size_t blocks) const {
    ManyBlocks(data, blocks, EncryptSchedule.data());
}

void DesEngine::DecryptBlocks(std::uint8_t* data, std::size_t blocks) const {
    ManyBlocks(data, blocks, DecryptSchedule.data());
}

void DesEngine::Burn() {
    explicit_bzero(EncryptSchedule.data(), sizeof EncryptSchedule);
    explicit_bzero(DecryptSchedule.data(), sizeof DecryptSchedule);
}

}  // namespace varnock
