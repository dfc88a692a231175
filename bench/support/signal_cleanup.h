// Leaves nothing behind when SIGINT, SIGTERM or SIGHUP ends a benchmark program: those signals
// are blocked in every thread and one thread waits for them. It ends the child started here,
// removes the folders made here, then ends the program by the same signal, so that a calling
// script sees how it ended. (A signal handler could do neither: removing a tree is not
// async-signal-safe, and the program would go on writing into it.)
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace varnock::bench {

// First thing in main, before any other thread starts: threads inherit the blocked signals.
void CleanUpOnSignal();

// A new folder PARENT/PREFIXxxxxxx, removed with everything in it if one of those signals ends
// the program; the caller removes it otherwise. Throws std::runtime_error when it cannot.
std::string MakeTempFolder(const std::string& parent, const std::string& prefix);

// Starts argv (argv[0] a path) with the signal mask the program was started with, its standard
// output to /dev/null when quiet; -1 when it cannot. If a signal ends the program before
// Reaped(pid), the child gets SIGTERM and is waited for.
pid_t StartChild(const std::vector<std::string>& argv, bool quiet);
void Reaped(pid_t pid);

}  // namespace varnock::bench
