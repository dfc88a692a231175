#include <signal.h>

#include <string>
#include <vector>

#include "cli/run_cli.h"
#include "crypto/twofish_engine.h"

int main(int argc, char** argv) {
    varnock::InitTwofishTables();  // built once, before any job
    // A closed output is an error the commands handle: one that changes files must not stop
    // half-way through them.
    ::signal(SIGPIPE, SIG_IGN);
    // A file size limit (ulimit -f) fails a write with EFBIG, which the jobs report, instead
    // of ending the program in the middle of a file.
    ::signal(SIGXFSZ, SIG_IGN);
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const int status = varnock::cli::RunCli(args, varnock::cli::ProcessIo());
    if (status > 128 && status < 128 + NSIG) {
        // Stopped by a signal, once the job was left in order: end by it, so that a shell
        // running a loop of commands stops too.
        const int sig = status - 128;
        ::signal(sig, SIG_DFL);
        ::raise(sig);
    }
    return status;
}
