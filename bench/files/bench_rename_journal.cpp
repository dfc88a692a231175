// What the rename journal costs: the rename job over N files (10,000 by default) with its
// journal against the same job without one, taking turns, on fresh files each time. Prints
// the medians and their ratio (target: at most 1.15x). Its folder (under --dir, default $TMPDIR
// or /tmp) is removed at the end, on a failure and when SIGINT, SIGTERM or SIGHUP ends it.
//
//   bench_rename_journal [--files N] [--runs R] [--dir PARENT]

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/rename.h"
#include "files/rename_journal.h"
#include "support/signal_cleanup.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    varnock::bench::CleanUpOnSignal();
    int files = 10000, runs = 7;
    std::string parent = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--files") files = std::atoi(argv[i + 1]);
        if (option == "--runs") runs = std::atoi(argv[i + 1]);
        if (option == "--dir") parent = argv[i + 1];
    }
    std::string work;
    std::vector<double> with, without;
    try {
        work = varnock::bench::MakeTempFolder(parent, "varnock-rename-");
        const std::string journals = work + "/journals";
        for (int run = 0; run < runs; ++run) {
            for (const bool journalled : {true, false}) {
                const std::string folder = work + "/files";
                fs::create_directories(folder);
                for (int i = 0; i < files; ++i)
                    std::ofstream(folder + "/f" + std::to_string(i) + ".txt");
                const varnock::RenameRequest request{folder, "*.txt", false, varnock::rmChangeExt,
                                                     "bak"};
                const auto start = Clock::now();
                if (journalled) {
                    varnock::RenameJournal journal(journals);
                    varnock::RunRenameJob(request, {}, nullptr, &journal);
                    journal.Finish();
                } else {
                    varnock::RunRenameJob(request);
                }
                const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
                (journalled ? with : without).push_back(seconds);
                fs::remove_all(folder);
            }
        }
        fs::remove_all(work);
    } catch (const std::exception& e) {
        std::error_code ignored;
        if (!work.empty()) fs::remove_all(work, ignored);
        std::fprintf(stderr, "bench_rename_journal: %s\n", e.what());
        return 1;
    }
    const double a = Median(with), b = Median(without);
    std::printf(
        "rename of %d files, median of %d runs: with its journal %.3f s, without %.3f s: "
        "%.2fx (target <= 1.15x)\n",
        files, runs, a, b, a / b);
    return 0;
}
