// How the window holds up while a long job runs, against varnock-cli doing the same work:
// a three-pass shred of a large file and the encryption of another, each started from the
// window's own page. While the job runs a 5 ms timer ticks on the event loop; the longest gap
// between two ticks is what a user would feel as a frozen window (target: under 50 ms). The
// job's time from the click to its end is set against varnock-cli's on an identical file
// (target: at most 1.05x); each makes its file just before it starts and starts once the file
// is written back (sync), and the two take turns at going first. The files (in a folder under
// PARENT, default $TMPDIR or /tmp) are removed at the end, on a failure and when SIGINT, SIGTERM or
// SIGHUP ends the program, and a varnock-cli still running then is ended.
//
//   bench_window_jobs CLI [--shred-mib N] [--encrypt-mib M] [--runs R] [--dir PARENT]
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/tform1.h"
#include "app/widgets/file_list_panel.h"
#include "support/roles.h"
#include "support/scripted_dialogs.h"
#include "support/signal_cleanup.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace roles = varnock::test::roles;

void MakeFile(const std::string& path, std::size_t mib) {
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < mib; ++i)
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Runs argv, returns its wall time in seconds (negative when it failed).
double TimeProgram(const std::vector<std::string>& argv) {
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int null = ::open("/dev/null", O_RDWR);
        dup2(null, 1);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double took = Seconds(Clock::now() - start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

struct WindowRun {
    double seconds = 0;
    double longest_gap_ms = 0;
};

// Clicks start, then handles events until the job ends, ticking every 5 ms.
WindowRun TimeWindowJob(varnock::TForm1& form, QToolButton& start) {
    QElapsedTimer since_tick;
    double longest = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, static_cast<double>(since_tick.nsecsElapsed()) / 1e6);
        since_tick.restart();
    });
    const auto begin = Clock::now();
    start.click();
    since_tick.start();
    ticker.start();
    form.Jobs().Wait();
    ticker.stop();
    return {Seconds(Clock::now() - begin), longest};
}

void Report(const char* job, const std::vector<WindowRun>& window, const std::vector<double>& cli) {
    double gap = 0, best_window = 1e9, best_cli = 1e9;
    for (const auto& w : window) {
        gap = std::max(gap, w.longest_gap_ms);
        best_window = std::min(best_window, w.seconds);
    }
    for (double c : cli) best_cli = std::min(best_cli, c);
    std::printf("%-8s window %.3f s, varnock-cli %.3f s: %.2fx; longest event-loop gap %.1f ms\n",
                job, best_window, best_cli, best_window / best_cli, gap);
}

}  // namespace

int main(int argc, char** argv) {
    varnock::bench::CleanUpOnSignal();
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s CLI [--shred-mib N] [--encrypt-mib M] [--runs R] [--dir PARENT]\n",
                     argv[0]);
        return 2;
    }
    const std::string cli = argv[1];
    std::size_t shred_mib = 1024, encrypt_mib = 256;
    int runs = 3;
    std::string parent = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--shred-mib") shred_mib = std::strtoul(argv[i + 1], nullptr, 10);
        if (option == "--encrypt-mib") encrypt_mib = std::strtoul(argv[i + 1], nullptr, 10);
        if (option == "--runs") runs = std::atoi(argv[i + 1]);
        if (option == "--dir") parent = argv[i + 1];
    }
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    try {
        // Removed on every way out, after the window has gone; after a signal, by
        // CleanUpOnSignal's thread.
        const struct Folder {
            std::string path;
            ~Folder() {
                std::error_code ignored;
                fs::remove_all(path, ignored);
            }
        } scratch{varnock::bench::MakeTempFolder(parent, "varnock-windowjobs-")};
        const std::string& dir = scratch.path;
        varnock::test::ScriptedDialogs dialogs;
        varnock::TForm1 form(dialogs, dir + "/ftpsettings.ini");
        form.show();

        std::vector<WindowRun> shred_window, encrypt_window;
        std::vector<double> shred_cli, encrypt_cli;
        const std::string password_file = dir + "/password";
        std::ofstream(password_file) << "benchmark password\n";
        for (int run = 0; run < runs; ++run) {
            // The window's run and the command line's take turns at going first, so that other
            // work on the machine touches both alike. Each makes its file just before it starts,
            // and starts once that file is written back.
            const bool window_first = run % 2 == 0;
            const auto fresh = [](const std::string& path, std::size_t mib) {
                MakeFile(path, mib);
                ::sync();
                return path;
            };
            auto& shred = form.TabSheet3();
            const auto shred_from_window = [&] {
                shred.findChild<varnock::FileListPanel*>(roles::shred::kList)
                    ->AddPaths({fresh(dir + "/shred-window.bin", shred_mib)});
                shred.findChild<QSpinBox*>(roles::shred::kPasses)->setValue(3);
                dialogs.answers.push_back(QMessageBox::Yes);
                shred_window.push_back(
                    TimeWindowJob(form, *shred.findChild<QToolButton*>(roles::shred::kStart)));
            };
            const auto shred_from_cli = [&] {
                const std::string file = fresh(dir + "/shred-cli.bin", shred_mib);
                shred_cli.push_back(TimeProgram({cli, "shred", "--yes", "--passes", "3", file}));
            };
            if (window_first) shred_from_window();
            shred_from_cli();
            if (!window_first) shred_from_window();

            auto& encrypt = form.TabSheet4();
            const auto encrypt_from_window = [&] {
                const std::string file = fresh(dir + "/plain-window.bin", encrypt_mib);
                encrypt.findChild<varnock::FileListPanel*>(roles::encrypt::kList)->AddPaths({file});
                encrypt.findChild<QComboBox*>(roles::encrypt::kAlgorithm)->setCurrentIndex(3);
                encrypt.findChild<QLineEdit*>(roles::encrypt::kPassword)
                    ->setText(QStringLiteral("benchmark password"));
                encrypt_window.push_back(
                    TimeWindowJob(form, *encrypt.findChild<QToolButton*>(roles::encrypt::kStart)));
                fs::remove(file + ".!!!");
            };
            const auto encrypt_from_cli = [&] {
                const std::string file = fresh(dir + "/plain-cli.bin", encrypt_mib);
                encrypt_cli.push_back(TimeProgram({cli, "crypt", "--algorithm", "twofish",
                                                   "--password-file", password_file, file}));
                fs::remove(file + ".!!!");
            };
            if (window_first) encrypt_from_window();
            encrypt_from_cli();
            if (!window_first) encrypt_from_window();
        }
        std::printf("%zu MiB shred (3 passes), %zu MiB Twofish encrypt, best of %d runs each:\n",
                    shred_mib, encrypt_mib, runs);
        Report("shred", shred_window, shred_cli);
        Report("encrypt", encrypt_window, encrypt_cli);
        int status = 0;
        for (const std::vector<double>* times : {&shred_cli, &encrypt_cli}) {
            if (std::any_of(times->begin(), times->end(), [](double t) { return t < 0; })) {
                std::fprintf(stderr, "varnock-cli failed\n");
                status = 1;
            }
        }
        for (const auto& box : dialogs.boxes) {
            if (box.icon == QMessageBox::Question) continue;  // the shred's question
            std::fprintf(stderr, "the window showed: %s\n", qPrintable(box.text));
            status = 1;
        }
        return status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_window_jobs: %s\n", e.what());
        return 1;
    }
}
