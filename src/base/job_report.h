#pragma once
// How every job of the core tells its caller what to show when it ends: the window turns a
// report into a message box, varnock-cli into a line on the error stream.

#include <optional>
#include <string>
#include <utility>

namespace varnock {

enum class ReportKind {
    kError,        // the default error box: the program's title, error icon, a full stop added
    kWarning,      // warning icon: the job did not do all it was asked
    kInformation,  // information icon: nothing went wrong, there is just nothing to do
};

struct JobReport {
    ReportKind kind = ReportKind::kError;
    std::string caption;  // empty for kError, whose caption is the program's title
    std::string text;     // as shown; a kError text gets its full stop where it is shown

    // A failure whose message is the text of the default error box.
    static JobReport Error(std::string message) {
        return {ReportKind::kError, {}, std::move(message)};
    }
    bool Failed() const { return kind != ReportKind::kInformation; }
};

// A path a job left as it was, and why: the tool names each one, the window stays silent.
struct PathFailure {
    std::string path;
    std::string reason;  // the system's words, e.g. "No such file or directory"
};

// The part every job's result shares; a job's own counts come beside it. Failures the user
// can cause come back here, never as exceptions: only programming and resource errors
// (std::logic_error, std::bad_alloc) pass on to the caller.
struct JobOutcome {
    std::optional<JobReport> report;  // nothing to show when the job did it all
    bool cancelled = false;           // stopped between files on request; no report

    bool Failed() const { return report && report->Failed(); }
};

}  // namespace varnock
