#include "cli/run_cli.h"

#include <unistd.h>

#include <exception>
#include <iostream>
#include <string>

#include "cli/cli_common.h"

namespace varnock::cli {

Io ProcessIo() {
    return Io{std::cin, std::cout, std::cerr, isatty(STDIN_FILENO) == 1,
              isatty(STDERR_FILENO) == 1};
}

int RunCli(const std::vector<std::string>& args, const Io& io) {
    CLI::App app{"Varnock: batch rename, time stamps, shredding, encryption and FTP upload.",
                 "varnock-cli"};
    app.require_subcommand(1);
    app.fallthrough();  // global options may also follow the command name
    Context ctx{io, {}, kExitDone};
    app.add_option("--store", ctx.store, "Profile file to use instead of the default one");
    app.set_version_flag("--version", std::string(kAppTitle),
                         "Print the name and version and exit");

    AddFileCommands(app, ctx);
    AddCryptCommand(app, ctx);
    AddUploadCommands(app, ctx);

    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e, io.out, io.err);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e, io.out, io.err);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e, io.out, io.err);
    } catch (const CLI::ParseError& e) {
        app.exit(e, io.out, io.err);
        return kExitUsage;
    } catch (const std::exception& e) {
        Report(io, JobReport::Error(e.what()));
        return kExitFailed;
    }
    return ctx.status;
}

int RunCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err) {
    return RunCli(args, Io{in, out, err});
}

}  // namespace varnock::cli
