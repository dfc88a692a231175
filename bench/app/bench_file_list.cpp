// Fills a real file list from a folder scan and scrolls through it, as a user with a very
// large folder would: builds a tree of files (100,000 in 1,000 folders by default), scans it
// with CollectFiles, adds the result to a FileListPanel of the window's size, then moves the
// scroll bar from the top to the bottom one page at a time, painting every page (icons and
// text). Prints the times and the peak memory (VmHWM) of each phase. The tree (under PARENT,
// default $TMPDIR or /tmp) is removed at the end, on a failure and when SIGINT, SIGTERM or
// SIGHUP ends the program.
//
//   bench_file_list [--files N] [--folders M] [--dir PARENT]
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QSet>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/dialogs/qt_dialogs.h"
#include "app/support/dialogs.h"
#include "app/support/window_support.h"
#include "app/widgets/file_list_panel.h"
#include "files/scan.h"
#include "support/signal_cleanup.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wall-clock and CPU time of the process: on a busy machine the wall clock includes waiting
// for a core, the CPU time does not.
struct Stamp {
    Clock::time_point wall;
    double cpu;
};

Stamp Now() {
    timespec cpu{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    return {Clock::now(),
            static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) * 1e-9};
}

double Seconds(const Stamp& from, const Stamp& to) {
    return std::chrono::duration<double>(to.wall - from.wall).count();
}

double CpuSeconds(const Stamp& from, const Stamp& to) {
    return to.cpu - from.cpu;
}

// A field of /proc/self/status in MiB (VmRSS, VmHWM).
double StatusMiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stod(line.substr(field.size() + 1)) / 1024.0;
    }
    throw std::runtime_error("no " + field + " in /proc/self/status");
}

// Sets the peak (VmHWM) back to the current size, so the next reading is the peak of one
// phase. Returns false where the kernel does not allow it.
bool ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

// The test tree: folders of files with a mix of types (so the icon cache sees several) and
// of letter cases (so the sorted merge has work). Removed with everything in it.
class TempTree {
  public:
    TempTree(const std::string& parent, int files, int folders) {
        root_ = varnock::bench::MakeTempFolder(parent, "varnock-listbench-");
        try {
            Fill(files, folders);
        } catch (...) {
            // No destructor runs for a constructor that throws.
            Remove();
            throw;
        }
    }
    ~TempTree() { Remove(); }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& Root() const { return root_; }

  private:
    void Fill(int files, int folders) {
        static const char* const kExtensions[] = {".txt",    ".JPG", ".pdf", ".cpp",  ".png",
                                                  ".tar.gz", "",     ".Mp3", ".html", ".odt"};
        int made = 0;
        for (int f = 0; f < folders; ++f) {
            char folder[32];
            std::snprintf(folder, sizeof folder, f % 2 ? "/Folder%04d" : "/folder%04d", f);
            const std::string dir = root_ + folder;
            std::filesystem::create_directory(dir);
            const int here = files / folders + (f < files % folders ? 1 : 0);
            for (int i = 0; i < here; ++i, ++made) {
                char name[48];
                std::snprintf(name, sizeof name, i % 3 ? "/file_%06d%s" : "/Report %06d%s", made,
                              kExtensions[made % 10]);
                const int fd = ::open((dir + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
                if (fd < 0) throw std::runtime_error("cannot create " + dir + name);
                ::close(fd);
            }
        }
    }
    void Remove() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    std::string root_;
};

class PaintCounter : public QObject {
  public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return false;
    }
};

// Distinct colours in the icon column of the viewport: more than two means pictures were
// drawn, not only the background and text.
int IconColumnColours(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 1; x < 17 && x < image.width(); ++x) colours.insert(image.pixel(x, y));
    }
    return static_cast<int>(colours.size());
}

std::string Thousands(long long n) {
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
    return digits;
}

}  // namespace

int main(int argc, char** argv) {
    varnock::bench::CleanUpOnSignal();
    int files = 100000;
    int folders = 1000;
    std::string parent = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--files") {
            files = std::atoi(argv[i + 1]);
        } else if (option == "--folders") {
            folders = std::atoi(argv[i + 1]);
        } else if (option == "--dir") {
            parent = argv[i + 1];
        } else {
            std::fprintf(stderr, "usage: %s [--files N] [--folders M] [--dir PARENT]\n", argv[0]);
            return 2;
        }
    }
    if (files < 1 || folders < 1 || folders > files) {
        std::fprintf(stderr, "need 1 <= folders <= files\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

    try {
        const TempTree tree(parent, files, folders);

        QApplication app(argc, argv);
        varnock::QtDialogs dialogs;
        varnock::FileListPanel::Options options;
        options.name = QStringLiteral("ListBox2");
        options.menu_name = QStringLiteral("ShredMenu");
        options.delete_by_key = true;
        varnock::FileListPanel list(options, dialogs, nullptr, nullptr);
        list.setFont(varnock::WindowFont());
        list.resize(421, 95);  // the lists' size in the window
        list.show();
        QCoreApplication::processEvents();
        list.viewport()->repaint();
        const double empty_peak = StatusMiB("VmHWM");
        const bool can_reset = ResetPeak();

        // What the folder button does: scan with the window's tick, then one AddPaths.
        const auto t0 = Now();
        std::vector<std::string> found =
            varnock::CollectFiles(tree.Root(), "*.*", true, varnock::ScanGuard::Tick());
        const auto t1 = Now();
        list.AddPaths(std::move(found));
        QCoreApplication::processEvents();
        list.viewport()->repaint();
        const auto t2 = Now();
        const double add_peak = StatusMiB("VmHWM");
        const double held = StatusMiB("VmRSS");
        if (list.Count() != files) {
            throw std::runtime_error("the list holds " + std::to_string(list.Count()) +
                                     " rows, not " + std::to_string(files));
        }
        if (can_reset) ResetPeak();

        // Top to bottom, a page a step, each page painted before the next.
        PaintCounter paints;
        list.viewport()->installEventFilter(&paints);
        QScrollBar* bar = list.verticalScrollBar();
        const int step = std::max(1, bar->pageStep());
        int pages = 0;
        const auto t3 = Now();
        for (int value = 0;; value = std::min(value + step, bar->maximum())) {
            bar->setValue(value);
            list.viewport()->repaint();
            ++pages;
            if (value == bar->maximum()) break;
        }
        const auto t4 = Now();
        const double scroll_peak = StatusMiB("VmHWM");
        list.viewport()->removeEventFilter(&paints);

        // The thumb dragged from the top to the bottom: kDragFrames painted frames.
        constexpr int kDragFrames = 200;
        bar->setValue(0);
        list.viewport()->repaint();
        const auto t7 = Now();
        for (int frame = 1; frame <= kDragFrames; ++frame) {
            bar->setValue(
                static_cast<int>(static_cast<long long>(bar->maximum()) * frame / kDragFrames));
            list.viewport()->repaint();
        }
        const auto t8 = Now();

        const QModelIndex last = list.model()->index(files - 1, 0);
        if (!list.viewport()->rect().intersects(list.visualRect(last))) {
            throw std::runtime_error("the scroll did not reach the last row");
        }
        if (paints.count < pages) {
            throw std::runtime_error("only " + std::to_string(paints.count) + " paints for " +
                                     std::to_string(pages) + " pages");
        }
        const int colours = IconColumnColours(list.viewport()->grab().toImage());
        if (colours <= 2) throw std::runtime_error("no icons were drawn");

        // The same folder once more: one sorted merge into a list that is not empty.
        if (can_reset) ResetPeak();
        const auto t5 = Now();
        list.AddPaths(varnock::CollectFiles(tree.Root(), "*.*", true, varnock::ScanGuard::Tick()));
        QCoreApplication::processEvents();
        list.viewport()->repaint();
        const auto t6 = Now();
        const double again_peak = StatusMiB("VmHWM");
        if (list.Count() != 2 * files) throw std::runtime_error("the second add lost rows");

        const double scan_s = Seconds(t0, t1);
        const double add_s = Seconds(t1, t2);
        const double scroll_s = Seconds(t3, t4);
        const double peak = std::max(add_peak, scroll_peak);
        std::printf(
            "File list, %s paths from a scan of %s folders (offscreen, the window's "
            "421 x 95 list):\n",
            Thousands(files).c_str(), Thousands(folders).c_str());
        std::printf(
            "  scan + AddPaths + first paint  %6.3f s (scan %.3f s, add and paint %.3f s; CPU "
            "%.3f s)   target < 0.5 s: %s\n",
            scan_s + add_s, scan_s, add_s, CpuSeconds(t0, t2),
            scan_s + add_s < 0.5 ? "met" : "MISSED");
        std::printf(
            "  peak RSS while filled          %6.1f MiB (empty list shown %.1f MiB, list "
            "holds +%.1f MiB)   target < 100 MiB: %s\n",
            peak, empty_peak, held - empty_peak, peak < 100.0 ? "met" : "MISSED");
        std::printf(
            "  scroll top to bottom           %6.3f s: %s pages of %d rows, each painted, "
            "%.3f ms a page (CPU %.3f s)\n",
            scroll_s, Thousands(pages).c_str(), step, scroll_s * 1000.0 / pages,
            CpuSeconds(t3, t4));
        std::printf(
            "  thumb dragged top to bottom    %6.3f s: %d frames, each painted (CPU %.3f s)\n",
            Seconds(t7, t8), kDragFrames, CpuSeconds(t7, t8));
        std::printf(
            "  same folder added again        %6.3f s (scan and merge into %s rows; CPU %.3f s), "
            "peak RSS %.1f MiB\n",
            Seconds(t5, t6), Thousands(2LL * files).c_str(), CpuSeconds(t5, t6), again_peak);
        if (!can_reset) {
            std::printf(
                "  (the peak could not be reset between phases: each is the peak so far)\n");
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_file_list: %s\n", e.what());
        return 1;
    }
}
