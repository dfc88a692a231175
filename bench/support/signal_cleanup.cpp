#include "support/signal_cleanup.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace varnock::bench {
namespace {

// Never destroyed: the waiting thread may use them while the program exits.
std::mutex& Guard() {
    static auto* guard = new std::mutex;
    return *guard;
}
std::vector<std::string>& Folders() {
    static auto* folders = new std::vector<std::string>;
    return *folders;
}
pid_t child = -1;  // under Guard()
// Both set once, before the waiting thread starts.
sigset_t started_mask;
sigset_t handled;

// Those the program was not started to ignore (nohup, or SIGINT in a shell's background job): a
// blocked signal is delivered to sigwait even when its action is to ignore it.
sigset_t Handled() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        if (sigaction(sig, nullptr, &action) == 0 && action.sa_handler != SIG_IGN)
            sigaddset(&set, sig);
    }
    return set;
}

[[noreturn]] void WaitAndCleanUp() {
    int sig = 0;
    while (sigwait(&handled, &sig) != 0) {
    }
    // Held to the end, so nothing new is made or started from here on.
    Guard().lock();
    if (child > 0) {
        ::kill(child, SIGTERM);
        ::waitpid(child, nullptr, 0);
    }
    for (const std::string& folder : Folders()) {
        // The other threads run on and may put a file into the folder between its emptying
        // and its removal; once it is gone nothing can be made inside.
        std::error_code ignored;
        for (int tries = 0; tries < 100; ++tries) {
            std::filesystem::remove_all(folder, ignored);
            if (!std::filesystem::exists(std::filesystem::symlink_status(folder, ignored))) break;
        }
    }
    std::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

}  // namespace

void CleanUpOnSignal() {
    pthread_sigmask(SIG_SETMASK, nullptr, &started_mask);
    handled = Handled();
    if (sigisemptyset(&handled)) return;
    pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    std::thread(WaitAndCleanUp).detach();
}

std::string MakeTempFolder(const std::string& parent, const std::string& prefix) {
    std::string pattern = parent + "/" + prefix + "XXXXXX";
    const std::lock_guard<std::mutex> lock(Guard());
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a folder in " + parent);
    Folders().push_back(pattern);
    return pattern;
}

pid_t StartChild(const std::vector<std::string>& argv, bool quiet) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setsigmask(&attr, &started_mask);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_init(&actions);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    {
        // Started and noted as one step, so that a signal cannot come between.
        const std::lock_guard<std::mutex> lock(Guard());
        if (posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ) != 0) pid = -1;
        if (pid > 0) child = pid;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return pid;
}

void Reaped(pid_t pid) {
    const std::lock_guard<std::mutex> lock(Guard());
    if (child == pid) child = -1;
}

}  // namespace varnock::bench
