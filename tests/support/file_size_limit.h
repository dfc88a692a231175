#pragma once
// Test helper: real write failures. While one of these lives, the process may not write at
// or past `bytes` into any file (EFBIG, also inside a file's existing length), and SIGXFSZ,
// which would otherwise end the test, is ignored.

#include <signal.h>
#include <sys/resource.h>

namespace varnock::test {

class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) : old_handler_(::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit small = old_;
        small.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool ok() const { return ok_; }

  private:
    rlimit old_{};
    sighandler_t old_handler_;
    bool ok_ = false;
};

}  // namespace varnock::test
