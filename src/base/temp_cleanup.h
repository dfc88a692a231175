#pragma once
// Named temporary files that Ctrl-C, a kill or a closed terminal must not leave behind.

#include <string>

namespace varnock {

// While it lives, SIGINT, SIGTERM and SIGHUP remove the file at path before the process ends
// by that signal. The handlers are installed once, and only for signals nobody else handles.
// A file it cannot track (more than a few at once, an over-long path) is simply not removed.
// Installs those handlers now (TempFileCleanup does it with its first file), so that a
// handler installed later can hand a signal on to them.
void InstallTempFileCleanup();

class TempFileCleanup {
  public:
    explicit TempFileCleanup(const std::string& path);
    ~TempFileCleanup();
    TempFileCleanup(const TempFileCleanup&) = delete;
    TempFileCleanup& operator=(const TempFileCleanup&) = delete;

  private:
    int slot_ = -1;
};

}  // namespace varnock
