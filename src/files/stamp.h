#pragma once
// Setting file times to one moment built from a date and a time text.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/job_progress.h"
#include "base/job_report.h"

namespace varnock {

enum TFileTimeKind { ftkLastAccess = 0, ftkLastWrite = 1, ftkCreation = 2 };

// Which times a stamp sets; each scope adds one to the one before.
enum class StampScope { kCreation, kCreationWrite, kCreationWriteAccess };

// Whole seconds in a time_t's range: every date of the calendar a user can pick, 1600 and
// 9999 included, reaches the file system as it was asked.
using StampTime = std::chrono::sys_seconds;

// Thrown with the text "'<time text>' is not a valid time".
class InvalidTimeError : public std::runtime_error {
  public:
    explicit InvalidTimeError(const std::string& time_text);
};

// Reads "H:MM:SS" (blanks before each part skipped; hour 0..23, minute and second 0..59,
// all three numbers needed) and makes the moment of that wall-clock time on date in the
// local time zone, with that zone's rules for that date (summer time included); an hour the
// clock repeats is read as its first occurrence, one it skips with the offset before the
// change (02:30 on the day summer time begins is 03:30 summer time). Throws
// InvalidTimeError for a bad time text and std::invalid_argument for a date that is not ok().
// For a skipped time, `moved` (when given) gets the line that says so: "2:30:00 does not exist
// on 2024-03-31 in Europe/Berlin; set 03:30:00" (with the date too when it is another day);
// otherwise it is emptied.
StampTime ComposeStampTime(std::chrono::year_month_day date, const std::string& time_text,
                           std::string* moved = nullptr);

// Sets one time of one regular file (links followed) through the opened file; true on
// success. Linux offers no way to set the creation time: ftkCreation returns false and
// touches nothing. A time the file system cannot keep (it would store another one) is put
// back as it was, and false returned.
bool SetOneFileTime(const std::string& path, TFileTimeKind kind, StampTime value);

// The times a scope sets, in order: creation, then last write, then last access; none when
// no scope is chosen.
std::vector<TFileTimeKind> TimesOfScope(std::optional<StampScope> scope);

// The reason given for a path whose file system cannot keep the time asked for.
inline constexpr const char* kDateOutOfRange = "The file system cannot keep this date";

struct StampJobResult : JobOutcome {
    // The line of ComposeStampTime when the time does not exist on that day; "" otherwise.
    std::string moved;
    // The paths of which no time was set (with the scope's first failure), in order; the
    // creation time alone is never settable, so with that scope every path is here.
    std::vector<PathFailure> unchanged;
};

// The whole job: composes the moment first (so a bad time text is reported, as an error
// with InvalidTimeError's text, before any file is touched), then sets the scope's times of
// each path in order, going on past every failure; with no scope it touches nothing. A date
// that is not ok() still throws std::invalid_argument: the caller's mistake.
// progress follows each file; a cancel stops it before the next file.
StampJobResult RunStampJob(std::chrono::year_month_day date, const std::string& time_text,
                           std::optional<StampScope> scope, const std::vector<std::string>& paths,
                           JobProgress* progress = nullptr);

}  // namespace varnock
