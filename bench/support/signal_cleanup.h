// Leaves nothing behind when SIGINT, SIGTERM or SIGHUP ends a benchmark program, or when it
// ends in any other way without removing its folders or ending its children.
//
// The program splits in two: the process that was started stays and only watches, and a child
// runs the benchmark. On one of those signals the watcher kills the benchmark at once (a thread
// of its own could not stop the others writing into the folders it removes), kills and reaps
// every process the benchmark started (they come to the watcher as their subreaper), removes
// the folders made with MakeTempFolder and ends by the same signal, so that a calling script
// sees how it ended.
#pragma once

#include <string>

namespace varnock::bench {

// First thing in main, before any thread starts or any file is made.
void CleanUpOnSignal();

// A new folder PARENT/PREFIXxxxxxx, removed with everything in it however the program ends;
// the caller removes it at a normal end. Throws std::runtime_error when it cannot be made.
std::string MakeTempFolder(const std::string& parent, const std::string& prefix);

}  // namespace varnock::bench
