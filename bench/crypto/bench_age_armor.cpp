// Throughput of the age armor's reader and writer on a large in-memory file, fed and drained
// in 64 KiB pieces as a file job does. The reader should stay well above 500 MB/s of output.
//   ./bench_age_armor [--benchmark_min_time=0.5]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/age_armor.h"

namespace {

using varnock::age::ArmorReader;
using varnock::age::ArmorWriter;

// The source is 64 MiB, fed in 64 KiB pieces, so each pass is exactly 1024 full pieces (67108864 /
// 65536).
constexpr std::size_t kDataSize = 64 << 20;
constexpr std::size_t kPiece = 64 * 1024;

// A xorshift generator fills this once on first use, and both benchmarks share it; a fixed seed
// means every run armors the same bytes.
const std::vector<std::uint8_t>& Data() {
    static const std::vector<std::uint8_t> data = [] {
        std::vector<std::uint8_t> d(kDataSize);
        std::uint32_t x = 2463534242u;
        for (auto& b : d) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = static_cast<std::uint8_t>(x);
        }
        return d;
    }();
    return data;
}

// Drives an ArmorWriter the way a file job does, one piece at a time, and collects whatever its
// sink emits; Finish must come after the last piece so the writer can flush its tail.
std::vector<std::uint8_t> Armor(const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> out;
    ArmorWriter writer(
        [&](const std::uint8_t* p, std::size_t n) { out.insert(out.end(), p, p + n); });
    // The min keeps a short last piece in bounds, though 64 MiB divides evenly here.
    for (std::size_t at = 0; at < data.size(); at += kPiece)
        writer.Write(data.data() + at, std::min(kPiece, data.size() - at));
    writer.Finish();
    return out;
}

void BM_ArmorRead(benchmark::State& state) {
    // Armoring happens once, before timing starts, so only reading is measured.
    const std::vector<std::uint8_t> armored = Armor(Data());
    std::vector<std::uint8_t> out(kPiece);
    for (auto _ : state) {
        std::size_t at = 0;
        // Each iteration builds a new reader and resets at; the source copies up to max armored
        // bytes and returns 0 once everything has been handed out.
        ArmorReader reader([&](std::uint8_t* buf, std::size_t max) {
            const std::size_t n = std::min(max, armored.size() - at);
            std::memcpy(buf, armored.data() + at, n);
            at += n;
            return n;
        });
        // Read is repeated until it yields 0, each time overwriting the same 64 KiB output buffer.
        while (reader.Read(out.data(), out.size()) > 0) {
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Throughput counts decoded bytes, kDataSize per iteration, not the larger armored input.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDataSize));
}
BENCHMARK(BM_ArmorRead)->Unit(benchmark::kMillisecond);

void BM_ArmorWrite(benchmark::State& state) {
    const std::vector<std::uint8_t>& data = Data();
    std::size_t written = 0;
    for (auto _ : state) {
        // This sink only counts bytes and copies nothing, so the writer's own cost dominates.
        ArmorWriter writer([&](const std::uint8_t*, std::size_t n) { written += n; });
        for (std::size_t at = 0; at < data.size(); at += kPiece)
            writer.Write(data.data() + at, std::min(kPiece, data.size() - at));
        writer.Finish();
    }
    benchmark::DoNotOptimize(written);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDataSize));
}
BENCHMARK(BM_ArmorWrite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
