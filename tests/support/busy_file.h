#pragma once
// Test helper: a file that cannot be opened for writing, also by root. It is a copy of a
// program that is running, which the system refuses to open for writing ("text file busy").

#include <sys/types.h>

#include <string>

namespace varnock::test {

// Where busy() is false the kernel allowed the open, and a test must skip.
class BusyFile {
  public:
    explicit BusyFile(const std::string& path);
    ~BusyFile();
    bool busy() const { return busy_; }

  private:
    std::string path_;
    pid_t pid_ = -1;
    bool busy_ = false;
};

}  // namespace varnock::test
