// Start-up to the window shown, for several programs side by side: starts each program in
// turn on the X display of $DISPLAY (a private Xvfb) and takes two times from just before the
// process is spawned, both as the X server reports them:
//  - mapped: its top-level window is mapped (MapNotify on the root window, the window's
//    _NET_WM_PID being the child's);
//  - painted: the program has first drawn into that window (DamageNotify of the DAMAGE
//    extension, watched from the window's creation), i.e. the window is there with content.
// At that moment it also reads the CPU time the child has used, which other work on the
// machine barely changes. It then reads the child's memory once the window has settled, and
// ends it. The programs
// take turns run by run, so drifts of the machine touch them all alike. The first program is
// the yardstick of the target ratio; the last is the program measured.
//
//   bench_window_startup [--runs N] [--warmup N] [--settle MS] [--target RATIO]
//                        YARDSTICK... PROGRAM
//
// Each program may carry arguments after single spaces ("/usr/bin/env A=1 prog"). The program
// running when SIGINT, SIGTERM or SIGHUP ends this one is ended too.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/signal_cleanup.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The DAMAGE extension spoken directly (no client library for it is installed by default).
xcb_extension_t damage_extension = {"DAMAGE", 0};
constexpr uint8_t kDamageQueryVersion = 0;
constexpr uint8_t kDamageCreate = 1;
constexpr uint8_t kDamageReportNonEmpty = 3;

struct DamageQueryVersionRequest {
    uint8_t major_opcode;
    uint8_t minor_opcode;
    uint16_t length;
    uint32_t client_major;
    uint32_t client_minor;
};
struct DamageCreateRequest {
    uint8_t major_opcode;
    uint8_t minor_opcode;
    uint16_t length;
    uint32_t damage;
    uint32_t drawable;
    uint8_t level;
    uint8_t pad[3];
};
struct DamageNotifyEvent {
    uint8_t response_type;
    uint8_t level;
    uint16_t sequence;
    uint32_t drawable;
    uint32_t damage;
};

// Sends one request of the DAMAGE extension; returns its sequence number.
template <typename Request>
unsigned SendDamageRequest(xcb_connection_t* conn, uint8_t opcode, Request& request,
                           bool has_reply) {
    xcb_protocol_request_t info{};
    info.count = 2;
    info.ext = &damage_extension;
    info.opcode = opcode;
    info.isvoid = has_reply ? 0 : 1;
    iovec parts[4]{};
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof request;
    parts[3].iov_base = nullptr;
    parts[3].iov_len = 0;
    return xcb_send_request(conn, has_reply ? XCB_REQUEST_CHECKED : 0, parts + 2, &info);
}

struct Connection {
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t wm_pid = XCB_ATOM_NONE;
    uint8_t damage_event = 0;

    Connection() {
        int screen_number = 0;
        conn = xcb_connect(nullptr, &screen_number);
        if (xcb_connection_has_error(conn)) {
            xcb_disconnect(conn);
            throw std::runtime_error("cannot connect to the X display ($DISPLAY)");
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
        for (int i = 0; i < screen_number; ++i) xcb_screen_next(&it);
        root = it.data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(conn, root, XCB_CW_EVENT_MASK, &mask);
        const char name[] = "_NET_WM_PID";
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
            xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, sizeof name - 1, name), nullptr),
            &std::free);
        if (atom) wm_pid = atom->atom;

        const xcb_query_extension_reply_t* damage = xcb_get_extension_data(conn, &damage_extension);
        if (damage == nullptr || !damage->present) {
            throw std::runtime_error("the X server has no DAMAGE extension");
        }
        damage_event = damage->first_event;
        DamageQueryVersionRequest version{0, kDamageQueryVersion, 0, 1, 1};
        const unsigned sequence = SendDamageRequest(conn, kDamageQueryVersion, version, true);
        xcb_generic_error_t* error = nullptr;
        void* reply = xcb_wait_for_reply(conn, sequence, &error);
        std::free(reply);
        if (error != nullptr) {
            std::free(error);
            throw std::runtime_error("DAMAGE refused its version query");
        }
        xcb_flush(conn);
    }
    ~Connection() { xcb_disconnect(conn); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The window's _NET_WM_PID, or -1 when it has none.
    long WindowPid(xcb_window_t window) const {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(
                conn, xcb_get_property(conn, 0, window, wm_pid, XCB_ATOM_CARDINAL, 0, 1), nullptr),
            &std::free);
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
            return -1;
        }
        return *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    }

    // Reports the first drawing into window as a DamageNotify event.
    void WatchDrawing(xcb_window_t window) const {
        DamageCreateRequest create{0,      kDamageCreate,         0,        xcb_generate_id(conn),
                                   window, kDamageReportNonEmpty, {0, 0, 0}};
        SendDamageRequest(conn, kDamageCreate, create, false);
        xcb_flush(conn);
    }

    void Drain() const {
        while (xcb_generic_event_t* event = xcb_poll_for_event(conn)) std::free(event);
    }
};

// A field of /proc/PID/status in MiB, or -1.
double StatusMiB(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
    }
    return -1;
}

struct Run {
    double mapped_s;
    double painted_s;
    double cpu_s;  // CPU time the child had used when its window was painted
    double rss_mib;
};

// The CPU time a process has used so far (all its threads), or -1.
double ProcessCpuSeconds(pid_t pid) {
    clockid_t clock{};
    timespec used{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &used) != 0) return -1;
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
}

// The child process, ended and reaped however the measurement ends.
class Child {
  public:
    // program: the path of the program, optionally followed by arguments after single spaces.
    explicit Child(const std::string& program) {
        std::vector<std::string> words;
        for (size_t at = 0; at <= program.size();) {
            const size_t space = std::min(program.find(' ', at), program.size());
            words.push_back(program.substr(at, space - at));
            at = space + 1;
        }
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, words[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
            throw std::runtime_error("cannot start " + program);
        }
    }
    ~Child() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid_; }
    bool Exited() {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return true;
        }
        return false;
    }

  private:
    pid_t pid_ = -1;
};

Run Measure(const Connection& x, const std::string& program, int settle_ms) {
    x.Drain();
    const auto start = Clock::now();
    Child child(program);
    const auto give_up = start + std::chrono::seconds(20);
    const auto since_start = [&](Clock::time_point at) {
        return std::chrono::duration<double>(at - start).count();
    };
    xcb_window_t window = XCB_WINDOW_NONE;  // the child's top-level window, once mapped
    std::map<xcb_window_t, double> first_drawn;
    Run run{-1, -1, -1, -1};
    while (run.painted_s < 0) {
        xcb_generic_event_t* raw = xcb_poll_for_event(x.conn);
        if (raw == nullptr) {
            if (xcb_connection_has_error(x.conn)) throw std::runtime_error("X connection lost");
            if (child.Exited()) {
                throw std::runtime_error(program + " ended before its window showed");
            }
            if (Clock::now() > give_up) throw std::runtime_error(program + " showed no window");
            pollfd fd{xcb_get_file_descriptor(x.conn), POLLIN, 0};
            ::poll(&fd, 1, 50);
            continue;
        }
        const double at = since_start(Clock::now());
        std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(raw, &std::free);
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_CREATE_NOTIFY) {
            const auto* create = reinterpret_cast<const xcb_create_notify_event_t*>(event.get());
            if (!create->override_redirect) x.WatchDrawing(create->window);
        } else if (type == XCB_MAP_NOTIFY && window == XCB_WINDOW_NONE) {
            const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event.get());
            if (map->override_redirect) continue;
            const long owner = x.WindowPid(map->window);
            if (owner != -1 && owner != child.Pid()) continue;
            window = map->window;
            run.mapped_s = at;
            const auto drawn = first_drawn.find(window);
            if (drawn != first_drawn.end()) run.painted_s = drawn->second;
        } else if (type == x.damage_event) {
            const auto* damage = reinterpret_cast<const DamageNotifyEvent*>(event.get());
            first_drawn.emplace(damage->drawable, at);
            if (damage->drawable == window) run.painted_s = at;
        }
    }
    run.cpu_s = ProcessCpuSeconds(child.Pid());
    if (settle_ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
        run.rss_mib = StatusMiB(child.Pid(), "VmHWM");
    }
    return run;  // the child ends here
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The command without the folders of its words, for the table.
std::string BaseName(const std::string& command) {
    std::string shown;
    for (size_t at = 0; at <= command.size();) {
        const size_t space = std::min(command.find(' ', at), command.size());
        const std::string word = command.substr(at, space - at);
        const size_t slash = word.rfind('/');
        if (!shown.empty()) shown += ' ';
        shown += slash == std::string::npos ? word : word.substr(slash + 1);
        at = space + 1;
    }
    return shown;
}

}  // namespace

int main(int argc, char** argv) {
    varnock::bench::CleanUpOnSignal();
    int runs = 30;
    int warmup = 3;
    int settle_ms = 300;
    double target = 1.2;
    std::vector<std::string> programs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--runs" && has_value) {
            runs = std::atoi(argv[++i]);
        } else if (arg == "--warmup" && has_value) {
            warmup = std::atoi(argv[++i]);
        } else if (arg == "--settle" && has_value) {
            settle_ms = std::atoi(argv[++i]);
        } else if (arg == "--target" && has_value) {
            target = std::atof(argv[++i]);
        } else if (!arg.empty() && arg[0] != '-') {
            programs.push_back(arg);
        } else {
            programs.clear();
            break;
        }
    }
    if (programs.size() < 2 || runs < 1 || warmup < 0) {
        std::fprintf(stderr,
                     "usage: %s [--runs N] [--warmup N] [--settle MS] [--target RATIO] "
                     "YARDSTICK... PROGRAM\n",
                     argv[0]);
        return 2;
    }
    try {
        const Connection x;
        std::vector<std::vector<Run>> results(programs.size());
        for (int r = 0; r < warmup + runs; ++r) {
            for (size_t k = 0; k < programs.size(); ++k) {
                // Each run starts with another program, so none always follows the same one.
                const size_t p = (k + static_cast<size_t>(r)) % programs.size();
                const Run run = Measure(x, programs[p], settle_ms);
                if (r >= warmup) results[p].push_back(run);
                // Let the X server tidy away the old window before the next start.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        std::printf(
            "Start-up to the window shown (Xvfb; from spawn to the X server's MapNotify and to "
            "the first drawing into the window; medians of %d runs each, taking turns; CPU: "
            "the program's own CPU time until painted):\n",
            runs);
        std::vector<double> mapped;
        std::vector<double> painted;
        std::vector<double> cpu;
        for (size_t p = 0; p < programs.size(); ++p) {
            std::vector<double> to_map;
            std::vector<double> to_paint;
            std::vector<double> cpu_ms;
            std::vector<double> rss;
            for (const Run& run : results[p]) {
                to_map.push_back(run.mapped_s * 1000.0);
                to_paint.push_back(run.painted_s * 1000.0);
                cpu_ms.push_back(run.cpu_s * 1000.0);
                if (run.rss_mib >= 0) rss.push_back(run.rss_mib);
            }
            mapped.push_back(Median(to_map));
            painted.push_back(Median(to_paint));
            cpu.push_back(Median(cpu_ms));
            std::printf("  %-26s mapped %6.1f ms, painted %6.1f ms (min %6.1f), CPU %6.1f ms",
                        BaseName(programs[p]).c_str(), mapped.back(), painted.back(),
                        *std::min_element(to_paint.begin(), to_paint.end()), cpu.back());
            if (!rss.empty()) std::printf(", peak RSS %5.1f MiB", Median(rss));
            std::printf("\n");
        }
        // The last program is the one measured; the others are its yardsticks.
        const std::string subject = BaseName(programs.back());
        for (size_t p = 0; p + 1 < programs.size(); ++p) {
            const double ratio = painted.back() / painted[p];
            std::printf("  %s / %s: painted %.2fx, mapped %.2fx, CPU %.2fx", subject.c_str(),
                        BaseName(programs[p]).c_str(), ratio, mapped.back() / mapped[p],
                        cpu.back() / cpu[p]);
            if (p == 0) {
                std::printf(" (target <= %.2fx: %s)", target, ratio <= target ? "met" : "MISSED");
            }
            std::printf("\n");
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_window_startup: %s\n", e.what());
        return 1;
    }
}
