#include "files/stamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "files/unique_fd.h"

namespace varnock {

namespace {

void SkipBlanks(const std::string& s, std::size_t& i) {
    while (i < s.size() && s[i] == ' ') ++i;
}

// A run of digits after optional blanks; false when there is none.
bool ReadNumber(const std::string& s, std::size_t& i, int& value) {
    SkipBlanks(s, i);
    const std::size_t begin = i;
    value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        if (value < 1000) value = value * 10 + (s[i] - '0');  // larger is invalid anyway
        ++i;
    }
    return i > begin;
}

bool ReadColon(const std::string& s, std::size_t& i) {
    SkipBlanks(s, i);
    if (i < s.size() && s[i] == ':') {
        ++i;
        return true;
    }
    return false;
}

// The moment a wall-clock time in the user's zone names, by that zone's rules for that date.
// mktime alone reads an hour that the clock repeats either way, depending on earlier calls;
// here the reading is fixed: a repeated hour is its first occurrence (summer time), and an
// hour that the clock skips is read with the offset before the change (02:30 becomes 03:30).
std::time_t LocalMoment(std::tm wall) {
    tzset();  // localtime_r need not look at TZ again
    const std::time_t as_utc = timegm(&wall);
    auto offset_at = [](std::time_t t) {
        std::tm local{};
        localtime_r(&t, &local);
        return local.tm_gmtoff;
    };
    auto shows_wall = [&wall](std::time_t t) {
        std::tm local{};
        localtime_r(&t, &local);
        return local.tm_year == wall.tm_year && local.tm_yday == wall.tm_yday &&
               local.tm_hour == wall.tm_hour && local.tm_min == wall.tm_min &&
               local.tm_sec == wall.tm_sec;
    };
    // Any change of offset near the time lies within half a day of it.
    const long before = offset_at(as_utc - 12 * 3600);
    const long after = offset_at(as_utc + 12 * 3600);
    const std::time_t by_before = as_utc - before;
    const std::time_t by_after = as_utc - after;
    const bool before_fits = shows_wall(by_before);
    const bool after_fits = shows_wall(by_after);
    if (before_fits && after_fits) return std::min(by_before, by_after);
    if (after_fits) return by_after;
    return by_before;
}

}  // namespace

InvalidTimeError::InvalidTimeError(const std::string& time_text)
    : std::runtime_error("'" + time_text + "' is not a valid time") {}

StampTime ComposeStampTime(std::chrono::year_month_day date, const std::string& time_text) {
    int h = 0, m = 0, s = 0;
    std::size_t i = 0;
    const bool read = ReadNumber(time_text, i, h) && ReadColon(time_text, i) &&
                      ReadNumber(time_text, i, m) && ReadColon(time_text, i) &&
                      ReadNumber(time_text, i, s);
    SkipBlanks(time_text, i);
    if (!read || i != time_text.size() || h > 23 || m > 59 || s > 59) {
        throw InvalidTimeError(time_text);
    }
    if (!date.ok()) throw std::invalid_argument("Invalid date");
    std::tm tm{};
    tm.tm_year = static_cast<int>(date.year()) - 1900;
    tm.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    tm.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    return std::chrono::system_clock::from_time_t(LocalMoment(tm));
}

namespace {

constexpr int kNotRegular = -1;
constexpr int kNotSettable = -2;

// 0 once the time is set; otherwise errno or one of the two reasons above.
int SetTime(const std::string& path, TFileTimeKind kind, StampTime value) {
    if (kind != ftkLastAccess && kind != ftkLastWrite) return kNotSettable;
    // Opened for writing like the original; O_NONBLOCK so a FIFO can never hang the job.
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return errno;
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return kNotRegular;
    const auto since = value.time_since_epoch();
    const auto secs = std::chrono::floor<std::chrono::seconds>(since);
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = times[0];
    timespec& chosen = kind == ftkLastAccess ? times[0] : times[1];
    chosen.tv_sec = static_cast<time_t>(secs.count());
    chosen.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
    return futimens(fd.get(), times) == 0 ? 0 : errno;
}

std::string ReasonText(const std::string& path, int reason) {
    if (reason == kNotRegular) return "Not a regular file";
    if (reason == kNotSettable) {
        // Say first what is wrong with the path itself, as the other times would.
        struct stat st;
        if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
        if (!S_ISREG(st.st_mode)) return "Not a regular file";
        return "Linux keeps no settable creation time";
    }
    return std::strerror(reason);
}

}  // namespace

bool SetOneFileTime(const std::string& path, TFileTimeKind kind, StampTime value) {
    return SetTime(path, kind, value) == 0;
}

std::vector<TFileTimeKind> TimesOfScope(std::optional<StampScope> scope) {
    if (!scope) return {};
    switch (*scope) {
        case StampScope::kCreation:
            return {ftkCreation};
        case StampScope::kCreationWrite:
            return {ftkCreation, ftkLastWrite};
        case StampScope::kCreationWriteAccess:
            return {ftkCreation, ftkLastWrite, ftkLastAccess};
    }
    return {};
}

StampJobResult RunStampJob(std::chrono::year_month_day date, const std::string& time_text,
                           std::optional<StampScope> scope, const std::vector<std::string>& paths,
                           JobProgress* progress) {
    StampTime value;
    try {
        value = ComposeStampTime(date, time_text);
    } catch (const InvalidTimeError& e) {
        StampJobResult failed;
        failed.report = JobReport::Error(e.what());
        return failed;
    }
    const std::vector<TFileTimeKind> kinds = TimesOfScope(scope);
    StampJobResult outcome;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (progress != nullptr) {
            if (progress->Cancelled()) {
                outcome.cancelled = true;
                break;
            }
            progress->OnFile(i, paths.size(), paths[i]);
        }
        int first_failure = 0;
        bool changed = false;
        for (const TFileTimeKind kind : kinds) {
            const int failure = SetTime(paths[i], kind, value);
            changed = changed || failure == 0;
            // The creation time never is: a failure of another time says more.
            if (failure != 0 && (first_failure == 0 || first_failure == kNotSettable))
                first_failure = failure;
        }
        if (!changed && first_failure != 0) {
            outcome.unchanged.push_back({paths[i], ReasonText(paths[i], first_failure)});
        }
        if (progress != nullptr) progress->OnDone(i + 1, paths.size());
    }
    return outcome;
}

}  // namespace varnock
