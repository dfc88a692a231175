// The Encrypt job's two phases on one file, and the file size from which the pool pays.
//   bench_encrypt_job job ALGORITHM FILE
//       runs the job on FILE (it is encrypted and shredded) and prints the seconds of the
//       enciphering phase (file begun to target on the disk), of the shredding and in all
//   bench_encrypt_job sizes ALGORITHM FOLDER [ROUNDS [PART_SIZE]]
//       encrypts files of 16 KiB to 16 MiB in FOLDER one after another on the caller's thread
//       and through a pool that takes every size (parts of PART_SIZE bytes), taking turns, and
//       prints the best time of each and their ratio (pool over serial; below 1 the pool is
//       faster); its files go into a new folder inside FOLDER, removed at the end, on a
//       failure and when SIGINT, SIGTERM or SIGHUP ends it

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/cipher_pool.h"
#include "crypto/encrypt_job.h"
#include "support/signal_cleanup.h"

namespace {

using varnock::Algorithm;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kPassword = "BakePundits12345";

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

std::optional<Algorithm> AlgorithmNamed(const std::string& name) {
    for (const auto& info : varnock::kCiphers)
        if (info.cli_name == name) return info.algorithm;
    return std::nullopt;
}

class Phases : public varnock::JobProgress {
  public:
    Clock::time_point begun;
    void OnFile(std::size_t, std::size_t, const std::string&) override { begun = Clock::now(); }
};

int Job(Algorithm algorithm, const std::string& file) {
    auto objects = std::make_unique<varnock::CipherObjects>();
    Phases phases;
    Clock::time_point on_disk;
    const auto result = varnock::RunEncryptJob(*objects, algorithm, kPassword, {file}, &phases,
                                               [&](const std::string&) { on_disk = Clock::now(); });
    const auto end = Clock::now();
    if (!result.done) {
        std::fprintf(stderr, "%s\n", result.report ? result.report->text.c_str() : "cancelled");
        return 1;
    }
    std::printf("encipher %.4f shred %.4f total %.4f cores %u\n", Seconds(phases.begun, on_disk),
                Seconds(on_disk, end), Seconds(phases.begun, end), varnock::CoresAvailable());
    return 0;
}

int Sizes(Algorithm algorithm, const std::string& folder, int rounds, std::size_t part_size) {
    auto objects = std::make_unique<varnock::CipherObjects>();
    varnock::CipherPool::Options options;
    options.min_file_size = 0;
    options.part_size = part_size;
    varnock::CipherPool pool(options);
    if (!pool.Start()) return 1;
    // Removed on every way out (after a signal, by the watcher of signal_cleanup.h).
    const struct Folder {
        std::string path;
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } scratch{varnock::bench::MakeTempFolder(folder, "varnock-sizes-")};
    const std::string& work = scratch.path;
    const std::string source = work + "/bench-source";
    const std::string target = work + "/bench-target";
    std::printf("%10s %12s %12s %8s   (workers %u, parts of %zu bytes)\n", "bytes", "serial s",
                "pool s", "ratio", pool.Workers(), pool.PartSize());
    for (std::size_t size = 16 << 10; size <= (16u << 20); size *= 2) {
        {
            std::ofstream out(source, std::ios::binary);
            std::string data(size, '\0');
            for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 131 + 7);
            out << data;
        }
        double best[2] = {1e9, 1e9};
        // Enough files per timing to see past the clock and the scheduler.
        const int files = static_cast<int>(std::max<std::size_t>(1, (32u << 20) / size));
        for (int r = 0; r < rounds; ++r) {
            for (int use_pool = 0; use_pool < 2; ++use_pool) {
                objects->With(algorithm, [&](auto& cipher) {
                    cipher.InitKey(kPassword);
                    varnock::FileRun run;
                    run.pool = use_pool ? &pool : nullptr;
                    const auto t0 = Clock::now();
                    for (int f = 0; f < files; ++f) cipher.EncryptFileTo(source, target, run);
                    const double t = Seconds(t0, Clock::now()) / files;
                    best[use_pool] = std::min(best[use_pool], t);
                });
            }
        }
        std::printf("%10zu %12.6f %12.6f %8.2f\n", size, best[0], best[1], best[1] / best[0]);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    varnock::bench::CleanUpOnSignal();
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::optional<Algorithm> algorithm =
        args.size() >= 3 ? AlgorithmNamed(args[1]) : std::nullopt;
    if (algorithm && args[0] == "job") return Job(*algorithm, args[2]);
    if (algorithm && args[0] == "sizes") {
        const int rounds = args.size() > 3 ? std::atoi(args[3].c_str()) : 5;
        const std::size_t part = args.size() > 4 ? std::strtoul(args[4].c_str(), nullptr, 0)
                                                 : varnock::CipherPool::kDefaultPartSize;
        try {
            return Sizes(*algorithm, args[2], rounds, part);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench_encrypt_job: %s\n", e.what());
            return 1;
        }
    }
    std::fprintf(stderr,
                 "usage: %s job blowfish|des|rc6|twofish FILE\n"
                 "       %s sizes blowfish|des|rc6|twofish FOLDER [ROUNDS [PART_SIZE]]\n",
                 argv[0], argv[0]);
    return 2;
}
