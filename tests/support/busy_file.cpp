#include "support/busy_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/temp_dir.h"

namespace varnock::test {

BusyFile::BusyFile(const std::string& path) : path_(path) {
    WriteFile(path, ReadFile("/bin/sleep"));
    chmod(path.c_str(), 0755);
    // The pipe closes on exec: end of file once the program runs, a byte if exec failed.
    // Nothing opens the file meanwhile, which would make the exec itself fail.
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        execl(path.c_str(), "sleep", "30", static_cast<char*>(nullptr));
        const char failed = 1;
        (void)!write(ready[1], &failed, 1);
        _exit(127);
    }
    close(ready[1]);
    char byte = 0;
    ssize_t n;
    do {
        n = read(ready[0], &byte, 1);
    } while (n < 0 && errno == EINTR);
    close(ready[0]);
    if (pid_ < 0 || n != 0) return;
    const int fd = open(path.c_str(), O_RDWR);
    busy_ = fd < 0 && errno == ETXTBSY;
    if (fd >= 0) close(fd);
}

BusyFile::~BusyFile() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

}  // namespace varnock::test
