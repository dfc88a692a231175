/*
 * Builds the CLI11 app, checks the command words itself, parses, and turns each outcome into an
 * exit status. RunCli binds the global options to a Context, adds every command, sets footers,
 * then lets CheckCommand catch a mistyped command or option before CLI11 would take it for a file
 * name, and rewrite "help X" as "X --help". A job's std::exception thrown while parsing is caught
 * with the parse errors. Help and version text go through Print, and EndOutput settles the
 * output's status last.
 */
#include "cli/run_cli.h"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/terminal_text.h"

namespace varnock::cli {

// Each stream is tested for a terminal once here; Report and Print read these flags instead of
// asking again.
Io ProcessIo() {
    return Io{std::cin,
              std::cout,
              std::cerr,
              isatty(STDIN_FILENO) == 1,
              isatty(STDERR_FILENO) == 1,
              isatty(STDOUT_FILENO) == 1};
}

namespace {

constexpr const char* kMoreHelp = "Run with --help for more information.";

constexpr const char* kStoreNote =
    "--store FILE, before or after the command, uses FILE for the profiles instead of "
    "ftpsettings.ini beside the program or in ~/.config/varnock.";

constexpr const char* kArgumentsNote =
    "After \"--\" every argument is a file name, even one that begins with \"-\"; \"-\" is an "
    "ordinary file name, not standard input.";

// --store alone takes its value as the next argument, which NextWord skips too; --store=FILE is
// one argument.
bool IsGlobalOption(const std::string& arg) {
    return arg == "--store" || arg.rfind("--store=", 0) == 0 || arg == "--version" || arg == "-h" ||
           arg == "--help" || arg == "-q" || arg == "--quiet" || arg == "-v" || arg == "--verbose";
}

std::vector<std::string> OptionNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options()) {
        // CLI11 keeps the names without dashes, so they are added back to match what was typed.
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
        for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    }
    return names;
}

std::vector<std::string> CommandNames(const CLI::App& app) {
    std::vector<std::string> names;
    // The predicate takes every subcommand, where get_subcommands without one gives only those
    // parsed, as OptionsInReach uses.
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        names.push_back(sub->get_name());
    }
    return names;
}

// "unknown command 'scna'; did you mean 'scan'?", on the error stream with the hint to help.
int Unknown(const Io& io, const char* what, const std::string& word,
            const std::vector<std::string>& candidates, const std::string& prefix = {}) {
    std::string line = std::string("unknown ") + what + " '" + prefix + word + "'";
    // An empty result from NearestName means no word is near enough, and no hint is added.
    if (const std::string near = NearestName(word, candidates); !near.empty()) {
        line += "; did you mean '" + prefix + near + "'?";
    }
    io.err << (io.err_is_terminal ? EscapeControls(line) : line) << '\n' << kMoreHelp << '\n';
    return kExitUsage;
}

bool IsHelp(const std::string& arg) {
    return arg == "-h" || arg == "--help";
}

// The index of the first argument from `from` that is no global option but help, nor its
// value.
std::size_t NextWord(const std::vector<std::string>& args, std::size_t from) {
    std::size_t i = from;
    // For {"-q", "--store", "p.ini", "scan"} the index goes 0, 1, 3 and 3 is returned; help stops
    // the walk so the caller sees it.
    while (i < args.size() && IsGlobalOption(args[i]) && !IsHelp(args[i])) {
        i += args[i] == "--store" ? 2 : 1;
    }
    return i;
}

// Checks the command words before CLI11 sees them, which would take a mistyped command for a
// file name; turns "help COMMAND..." into "COMMAND... --help". Returns the exit status when
// the command line is wrong, -1 when it may be parsed.
int CheckCommand(const CLI::App& app, std::vector<std::string>& args, const Io& io) {
    std::size_t i = NextWord(args, 0);
    if (i >= args.size()) return -1;
    // "help upload --help"-like forms result: {"help", "upload"} becomes {"upload", "--help"}, and
    // the search starts again where "help" was, past any global options.
    if (args[i] == "help") {
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
        args.emplace_back("--help");
        i = NextWord(args, i);
    }
    // Nothing after "help", or a help option, is left to CLI11 to print the main help.
    if (i >= args.size() || IsHelp(args[i])) return -1;
    // A lone "-" is a file name; anything else beginning with a dash that NextWord did not skip is
    // unknown, named without its "=value".
    if (args[i].size() > 1 && args[i][0] == '-') {
        std::vector<std::string> globals = OptionNames(app);
        return Unknown(io, "option", args[i].substr(0, args[i].find('=')), globals);
    }
    const CLI::App* command = nullptr;
    try {
        // get_subcommand throws OptionNotFound for a name it does not have, which serves as the
        // test.
        command = app.get_subcommand(args[i]);
    } catch (const CLI::OptionNotFound&) {
        return Unknown(io, "command", args[i], CommandNames(app));
    }
    const std::vector<std::string> nested = CommandNames(*command);
    // A command without subcommands is left to CLI11, which checks its own options and arguments.
    if (nested.empty()) return -1;
    const std::size_t j = NextWord(args, i + 1);
    // A command that has subcommands but is given none prints its own help and ends with
    // kExitUsage.
    if (j >= args.size()) {
        io.err << WrapHelp(command->help("varnock-cli"), HelpWidth());
        return kExitUsage;
    }
    // An option before the subcommand word is left to CLI11.
    if (args[j][0] == '-') return -1;
    if (std::find(nested.begin(), nested.end(), args[j]) == nested.end()) {
        // The parent's name and a space go before both the word and the hint.
        return Unknown(io, "command", args[j], nested, command->get_name() + " ");
    }
    return -1;
}

// The options a mistyped one was probably meant to be: those of the command given and the
// global ones.
std::vector<std::string> OptionsInReach(const CLI::App& app) {
    std::vector<std::string> names = OptionNames(app);
    const CLI::App* command = &app;
    for (;;) {
        // Only the parsed subcommands are followed, so the names gathered are the global options
        // and those of each command level given.
        const auto parsed = command->get_subcommands();
        if (parsed.empty()) break;
        command = parsed.front();
        const std::vector<std::string> own = OptionNames(*command);
        names.insert(names.end(), own.begin(), own.end());
    }
    return names;
}

// CLI11's help or version text, written as every command writes its output.
int PrintExit(const CLI::App& app, const CLI::Error& e, Context& ctx) {
    std::ostringstream out;
    // app.exit writes the help or version text into the string and gives the status to return.
    const int status = app.exit(e, out, ctx.io.err);
    // Through Print, so a closed output is kept in ctx.out_error and the bar is handled as for any
    // other output.
    Print(ctx, WrapHelp(out.str(), HelpWidth()));
    return status;
}

}  // namespace

int RunCli(const std::vector<std::string>& args, const Io& io) {
    CLI::App app{"Varnock: batch rename, time stamps, shredding, encryption and FTP upload.",
                 "varnock-cli"};
    app.require_subcommand(1);
    app.fallthrough();  // global options may also follow the command name
    // Members in order: io, store, status; the rest keep their defaults.
    Context ctx{io, {}, kExitDone};
    app.add_option("--store", ctx.store, "Profile file to use instead of the default one")
        ->type_name("FILE");
    app.set_version_flag("--version", std::string(kAppTitle),
                         "Print the name and version and exit");
    CLI::Option* quiet = app.add_flag(
        "-q,--quiet", ctx.quiet, "Print nothing but errors (and the question before shredding)");
    app.add_flag("-v,--verbose", ctx.verbose, "Print a line for each file acted on")
        ->excludes(quiet);

    AddFileCommands(app, ctx);
    AddCryptCommand(app, ctx);
    AddKeygenCommand(app, ctx);
    AddUploadCommands(app, ctx);
    // Only now: a command takes the footer the app has when it is added.
    app.footer(std::string("Run \"varnock-cli help COMMAND\" for the options of a command.\n\n") +
               kArgumentsNote);
    // The upload and profiles commands and each of their subcommands get the --store note; undo
    // gets no note; every other command gets the arguments note after its own footer and a blank
    // line.
    for (CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
        const bool profiles = command->get_name() == "upload" || command->get_name() == "profiles";
        if (profiles) {
            command->footer(kStoreNote);
            for (CLI::App* sub : command->get_subcommands([](const CLI::App*) { return true; })) {
                sub->footer(kStoreNote);
            }
        } else if (command->get_name() != "undo") {
            const std::string footer = command->get_footer();
            command->footer(footer.empty() ? kArgumentsNote : footer + "\n\n" + kArgumentsNote);
        }
    }

    std::vector<std::string> words = args;
    // Without arguments the main help goes to the error stream and nothing is parsed.
    if (words.empty()) {
        io.err << WrapHelp(app.help(), HelpWidth());
        return kExitUsage;
    }
    // Any status of 0 or more ends here, before parsing and without EndOutput; -1 goes on.
    if (const int status = CheckCommand(app, words, io); status >= 0) return status;

    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp& e) {
        ctx.status = PrintExit(app, e, ctx);
    } catch (const CLI::CallForAllHelp& e) {
        ctx.status = PrintExit(app, e, ctx);
    } catch (const CLI::CallForVersion& e) {
        ctx.status = PrintExit(app, e, ctx);
    } catch (const CLI::ExtrasError& e) {
        // The first dash-led leftover, from the subcommands too, gets the "unknown option" line
        // with hints from the options in reach; other leftovers get CLI11's own message.
        for (const std::string& extra : app.remaining(true)) {
            if (extra.size() > 1 && extra[0] == '-') {
                return Unknown(io, "option", extra.substr(0, extra.find('=')), OptionsInReach(app));
            }
        }
        app.exit(e, io.out, io.err);
        return kExitUsage;
    } catch (const CLI::ParseError& e) {
        app.exit(e, io.out, io.err);
        return kExitUsage;
    } catch (const std::exception& e) {
        // A status of 128 or more, as set after a signal, is kept; any lower one becomes
        // kExitFailed.
        Report(io, JobReport::Error(e.what()));
        if (ctx.status < kExitSignal) ctx.status = kExitFailed;
    }
    // Reached after help, version, a finished job and a job's error, but not after a usage error,
    // which returns above.
    EndOutput(ctx);
    return ctx.status;
}

int RunCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err) {
    return RunCli(args, Io{in, out, err});
}

}  // namespace varnock::cli
