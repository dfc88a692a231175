#include <exception>
#include <iostream>

#include "cli/cli_common.h"
#include "crypto/twofish_engine.h"
#include "files/error_text.h"

int main(int argc, char** argv) {
    using namespace varnock::cli;
    varnock::InitTwofishTables();  // built once, before any job
    CLI::App app{"Varnock: batch rename, time stamps, shredding, encryption and FTP upload.",
                 "varnock-cli"};
    app.require_subcommand(1);
    app.fallthrough();  // global options may also follow the command name
    Context ctx;
    app.add_option("--store", ctx.store, "Profile file to use instead of the default one");

    AddFileCommands(app, ctx);
    AddCryptCommand(app, ctx);
    AddUploadCommands(app, ctx);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kExitUsage;
    } catch (const std::exception& e) {
        Report(kAppTitle, varnock::WithFullStop(e.what()));
        return kExitFailed;
    }
    return ctx.status;
}
