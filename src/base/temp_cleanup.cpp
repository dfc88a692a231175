/*
 * Tracks up to eight temporary paths in fixed slots. A handler for SIGINT, SIGTERM and SIGHUP
 * unlinks them, then raises the signal again with its default action. A TempFileCleanup claims a
 * free slot and copies its path in, and its destructor frees the slot. The handlers are installed
 * once, and only over default dispositions.
 */
#include "base/temp_cleanup.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

namespace varnock {

namespace {

// The handler may run on any thread at any time: it reads only fixed slots whose state says
// the path in them is complete.
enum SlotState : int { kFree = 0, kFilling = 1, kReady = 2 };

struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};

std::array<Slot, 8> slots;
constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};

void RemoveAndDie(int sig) {
    for (Slot& slot : slots) {
        if (slot.state.load() == kReady) ::unlink(slot.path);
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void InstallHandlers() {
    for (const int sig : kSignals) {
        struct sigaction current {};
        // A signal that is already handled or ignored is left alone.
        if (::sigaction(sig, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = RemoveAndDie;
        sigemptyset(&action.sa_mask);
        // The other two signals are blocked while the handler runs, so a second signal cannot
        // interrupt the unlinking.
        for (const int other : kSignals) sigaddset(&action.sa_mask, other);
        ::sigaction(sig, &action, nullptr);
    }
}

}  // namespace

void InstallTempFileCleanup() {
    static std::once_flag installed;
    std::call_once(installed, InstallHandlers);
}

TempFileCleanup::TempFileCleanup(const std::string& path) {
    InstallTempFileCleanup();
    if (path.size() >= PATH_MAX) return;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        int expected = kFree;
        // The atomic claim keeps two threads off one slot, and kFilling keeps the handler from
        // reading a path that is only half copied.
        if (slots[i].state.compare_exchange_strong(expected, kFilling)) {
            std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
            slots[i].state.store(kReady);
            slot_ = static_cast<int>(i);
            return;
        }
    }
}

TempFileCleanup::~TempFileCleanup() {
    if (slot_ >= 0) slots[static_cast<std::size_t>(slot_)].state.store(kFree);
}

}  // namespace varnock
