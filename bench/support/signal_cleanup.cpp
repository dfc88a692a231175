#include "support/signal_cleanup.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <stdexcept>
#include <string>

namespace varnock::bench {
namespace {

// The folders made, in memory the watcher shares with the benchmark: it reads them after the
// benchmark has gone, however that happened.
struct Made {
    static constexpr int kSlots = 16;
    std::atomic<int> count;
    std::atomic<bool> ready[kSlots];
    char path[kSlots][4096];
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
Made* made = nullptr;

void RemoveMade() {
    if (made == nullptr) return;
    const int count = std::min(made->count.load(), Made::kSlots);
    for (int i = 0; i < count; ++i) {
        if (!made->ready[i]) continue;
        std::error_code ignored;
        std::filesystem::remove_all(made->path[i], ignored);
    }
}

// Ends this process by sig as if it had not been handled.
[[noreturn]] void EndBy(int sig) {
    signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
    _exit(128 + sig);
}

// Kills and reaps every process left under this one: the benchmark's children come here
// once their parent has gone, this process being their subreaper.
void EndDescendants() {
    const pid_t self = getpid();
    for (int rounds = 0; rounds < 1000; ++rounds) {
        if (DIR* proc = opendir("/proc")) {
            while (const dirent* entry = readdir(proc)) {
                const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
                if (pid <= 0) continue;
                char path[64];
                std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
                std::ifstream stat(path);
                std::string line;
                std::getline(stat, line);
                // pid (comm) state ppid ...; comm may hold spaces and parentheses.
                const std::size_t close = line.rfind(')');
                if (close == std::string::npos) continue;
                char state = 0;
                int ppid = 0;
                if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
                    ppid == self)
                    kill(pid, SIGKILL);
            }
            closedir(proc);
        }
        pid_t reaped = 0;
        while ((reaped = waitpid(-1, nullptr, WNOHANG)) > 0) {
        }
        if (reaped < 0 && errno == ECHILD) return;
        usleep(10000);
    }
}

[[noreturn]] void Watch(pid_t worker, const sigset_t& ending) {
    sigset_t awaited = ending;
    sigaddset(&awaited, SIGCHLD);
    for (;;) {
        int sig = 0;
        if (sigwait(&awaited, &sig) != 0) continue;
        if (sig == SIGCHLD) {
            // Orphans of the benchmark end here too; only the benchmark's end counts.
            int status = 0;
            bool ended = false;
            for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) {
                if (pid == worker) {
                    ended = true;
                    break;
                }
            }
            if (!ended) continue;
            // What it left: a normal end has removed its folders already.
            EndDescendants();
            RemoveMade();
            if (WIFSIGNALED(status)) EndBy(WTERMSIG(status));
            _exit(WEXITSTATUS(status));
        }
        // At once, so that none of its threads or children writes any more.
        kill(worker, SIGKILL);
        EndDescendants();
        RemoveMade();
        EndBy(sig);
    }
}

}  // namespace

void CleanUpOnSignal() {
    // Only those the program was not started to ignore (nohup; SIGINT in a background job).
    sigset_t ending;
    sigemptyset(&ending);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        if (sigaction(sig, nullptr, &action) == 0 && action.sa_handler != SIG_IGN)
            sigaddset(&ending, sig);
    }
    void* shared =
        mmap(nullptr, sizeof(Made), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return;
    made = new (shared) Made{};

    sigset_t awaited = ending, before;
    sigaddset(&awaited, SIGCHLD);
    // Blocked before the fork, so that none is lost before the watcher waits for it.
    sigprocmask(SIG_BLOCK, &awaited, &before);
    const pid_t parent = getpid();
    const pid_t worker = fork();
    if (worker < 0) {  // run unwatched
        sigprocmask(SIG_SETMASK, &before, nullptr);
        return;
    }
    if (worker == 0) {
        // A watcher killed outright (SIGKILL) takes the benchmark with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(1);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        return;
    }
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    Watch(worker, ending);
}

std::string MakeTempFolder(const std::string& parent, const std::string& prefix) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<int> letter(0, sizeof kLetters - 2);
    for (int tries = 0; tries < 100; ++tries) {
        std::string path = parent + "/" + prefix;
        for (int i = 0; i < 6; ++i) path += kLetters[letter(random)];
        if (mkdir(path.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            throw std::runtime_error("cannot make a folder in " + parent + ": " +
                                     std::strerror(errno));
        }
        // Noted only once made: the watcher must never remove a folder that is not ours.
        if (made != nullptr) {
            const int slot = made->count.fetch_add(1);
            if (slot < Made::kSlots && path.size() < sizeof made->path[slot]) {
                std::memcpy(made->path[slot], path.c_str(), path.size() + 1);
                made->ready[slot] = true;
            }
        }
        return path;
    }
    throw std::runtime_error("cannot make a folder in " + parent);
}

}  // namespace varnock::bench
