// Leaves nothing behind when SIGINT, SIGTERM or SIGHUP ends a benchmark program, or when it
// ends in any other way without removing its folders.
//
// The program splits in two: the process that was started stays and only watches, and a child
// runs the benchmark in a process group of its own. On one of those signals the watcher kills
// that group at once (so no thread or child of the benchmark writes any more), waits for it,
// removes the folders made with MakeTempFolder and ends by the same signal, so that a calling
// script sees how it ended. Ctrl-C reaches the watcher alone; Ctrl-Z stops both.
#pragma once

#include <string>

namespace varnock::bench {

// First thing in main, before any thread starts or any file is made.
void CleanUpOnSignal();

// A new folder PARENT/PREFIXxxxxxx, removed with everything in it however the program ends;
// the caller removes it at a normal end. Throws std::runtime_error when it cannot be made.
std::string MakeTempFolder(const std::string& parent, const std::string& prefix);

}  // namespace varnock::bench
