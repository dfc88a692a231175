// What the rename journal costs: the rename job over N files (10,000 by default) with its
// journal against the same job without one, taking turns, on fresh files each time. Prints
// the medians and their ratio (target: at most 1.1x).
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

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int files = 10000, runs = 7;
    std::string parent = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--files") files = std::atoi(argv[i + 1]);
        if (option == "--runs") runs = std::atoi(argv[i + 1]);
        if (option == "--dir") parent = argv[i + 1];
    }
    std::string pattern = parent + "/varnock-rename-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return 1;
    const std::string work = pattern;
    const std::string journals = work + "/journals";
    std::vector<double> with, without;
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
    const double a = Median(with), b = Median(without);
    std::printf(
        "rename of %d files, median of %d runs: with its journal %.3f s, without %.3f s: "
        "%.2fx (target <= 1.10x)\n",
        files, runs, a, b, a / b);
    return 0;
}
