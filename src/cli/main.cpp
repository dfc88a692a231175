#include <string>
#include <vector>

#include "cli/run_cli.h"
#include "crypto/twofish_engine.h"

int main(int argc, char** argv) {
    varnock::InitTwofishTables();  // built once, before any job
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return varnock::cli::RunCli(args, varnock::cli::ProcessIo());
}
