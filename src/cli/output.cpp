/*
 * Sends command messages to the error stream and result lines to the output, working around the
 * progress bar and keeping the first output failure in the Context. Print hides the bar only when
 * the output is itself a terminal, writes and flushes, and stores errno, or EIO when none was set,
 * in ctx.out_error; from then on every print does nothing. RunCli calls EndOutput last, which
 * flushes once more and turns a stored failure into the exit status.
 */
#include "cli/output.h"

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <ostream>

#include "base/error_text.h"
#include "cli/terminal_text.h"

namespace varnock::cli {

void Report(const Io& io, std::string_view caption, std::string_view text) {
    // On a terminal both parts pass through EscapeControls; elsewhere they are written byte for
    // byte.
    if (io.err_is_terminal) {
        io.err << EscapeControls(caption) << ": " << EscapeControls(text) << '\n';
    } else {
        io.err << caption << ": " << text << '\n';
    }
}

void Report(const Io& io, const JobReport& report) {
    if (report.kind == ReportKind::kError) {
        Report(io, kAppTitle, WithFullStop(report.text));
    } else {
        Report(io, report.caption, report.text);
    }
}

void Finish(Context& ctx, const JobOutcome& outcome) {
    if (outcome.report) Report(ctx.io, *outcome.report);
    if (outcome.Failed()) ctx.status = kExitFailed;
}

void ReportPaths(Context& ctx, std::string_view what, const std::vector<PathFailure>& paths) {
    for (const PathFailure& failure : paths) {
        std::string text(what);
        text.append(" ").append(failure.path).append(": ").append(failure.reason);
        Report(ctx.io, kAppTitle, WithFullStop(text));
    }
    // The status is raised only from kExitDone, so one already set, such as 128 plus a signal, is
    // kept.
    if (!paths.empty() && ctx.status == kExitDone) ctx.status = kExitFailed;
}

std::string ShownName(const Context& ctx, std::string_view path) {
    return ctx.io.out_is_terminal ? QuoteName(path) : std::string(path);
}

void Print(Context& ctx, std::string_view text) {
    if (ctx.out_error != 0) return;
    // Only when the output is a terminal can its lines land on the bar's line, so only then is the
    // bar hidden and drawn again.
    StatusLine* const bar = ctx.io.out_is_terminal ? ctx.bar : nullptr;
    if (bar != nullptr) bar->Hide();
    std::ostream& out = ctx.io.out;
    // errno is cleared first so that a stream failure that sets no errno can be told apart and
    // kept as EIO.
    errno = 0;
    if (!out.write(text.data(), static_cast<std::streamsize>(text.size())).flush()) {
        ctx.out_error = errno != 0 ? errno : EIO;
    }
    if (bar != nullptr) bar->Show();
}

void PrintLine(Context& ctx, std::string_view text, char end) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text).push_back(end);
    Print(ctx, line);
}

void EndOutput(Context& ctx) {
    if (ctx.out_error == 0) {
        errno = 0;
        if (!ctx.io.out.flush()) ctx.out_error = errno != 0 ? errno : EIO;
    }
    if (ctx.out_error == 0) return;
    // A closed pipe on a command that changes no files ends as 128 + SIGPIPE with no message,
    // which main then raises as the signal.
    if (ctx.out_error == EPIPE && !ctx.changes_files) {
        // The reader has what it wanted, as after "| head".
        if (ctx.status == kExitDone) ctx.status = kExitSignal + SIGPIPE;
        return;
    }
    Report(ctx.io, kAppTitle,
           std::string("Cannot write to standard output: ") + std::strerror(ctx.out_error) + ".");
    if (ctx.status == kExitDone) ctx.status = kExitFailed;
}

void Inform(Context& ctx, std::string_view text) {
    if (!ctx.quiet) PrintLine(ctx, text);
}

void Tell(Context& ctx, std::string_view text) {
    if (ctx.verbose) PrintLine(ctx, text);
}

}  // namespace varnock::cli
