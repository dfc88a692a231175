#include "files/stamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "base/unique_fd.h"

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
std::time_t LocalMoment(std::tm wall, bool& skipped) {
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
    skipped = !before_fits && !after_fits;
    if (before_fits && after_fits) return std::min(by_before, by_after);
    if (after_fits) return by_after;
    return by_before;
}

// The name of the user's time zone as the system knows it: TZ, or where /etc/localtime leads.
std::string ZoneName() {
    constexpr std::string_view kZoneinfo = "zoneinfo/";
    auto after_zoneinfo = [&](std::string name) {
        const auto at = name.rfind(kZoneinfo);
        return at == std::string::npos ? name : name.substr(at + kZoneinfo.size());
    };
    if (const char* tz = std::getenv("TZ"); tz != nullptr && tz[0] != '\0') {
        return after_zoneinfo(tz[0] == ':' ? tz + 1 : tz);
    }
    char link[4096];
    const ssize_t n = ::readlink("/etc/localtime", link, sizeof link - 1);
    if (n > 0) return after_zoneinfo(std::string(link, static_cast<std::size_t>(n)));
    return "the local time zone";
}

std::string Format(const char* format, const std::tm& tm) {
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, format, &tm);
    return std::string(text, n);
}

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

InvalidTimeError::InvalidTimeError(const std::string& time_text)
    : std::runtime_error("'" + time_text + "' is not a valid time") {}

StampTime ComposeStampTime(std::chrono::year_month_day date, const std::string& time_text,
                           std::string* moved) {
    if (moved != nullptr) moved->clear();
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
    std::tm asked = tm;
    timegm(&asked);  // fills in the day of the year that LocalMoment compares
    bool skipped = false;
    const std::time_t moment = LocalMoment(asked, skipped);
    if (skipped && moved != nullptr) {
        std::tm set{};
        localtime_r(&moment, &set);
        const bool same_day = set.tm_year == asked.tm_year && set.tm_yday == asked.tm_yday;
        *moved = Trimmed(time_text) + " does not exist on " + Format("%Y-%m-%d", asked) + " in " +
                 ZoneName() + "; set " + Format(same_day ? "%H:%M:%S" : "%Y-%m-%d %H:%M:%S", set);
    }
    return StampTime(std::chrono::seconds(moment));
}

namespace {

constexpr int kNotRegular = -1;
constexpr int kNotSettable = -2;
constexpr int kOutOfRange = -3;

// 0 once the time is set; otherwise errno or one of the reasons above.
int SetTime(const std::string& path, TFileTimeKind kind, StampTime value) {
    if (kind != ftkLastAccess && kind != ftkLastWrite) return kNotSettable;
    // Opened for writing, so a file the user may not write is refused; O_NONBLOCK so a FIFO
    // can never hang the job.
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return errno;
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return kNotRegular;
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = times[0];
    const int index = kind == ftkLastAccess ? 0 : 1;
    times[index].tv_sec = static_cast<time_t>(value.time_since_epoch().count());
    times[index].tv_nsec = 0;
    if (futimens(fd.get(), times) != 0) return errno;
    // A file system stores the nearest time it can keep without a word (ext4 nothing before
    // 1901): such a time is put back as it was. A coarser clock only rounds (FAT keeps even
    // seconds, and access times as days), which is no other date.
    struct stat now;
    if (fstat(fd.get(), &now) != 0) return errno;
    const time_t kept = index == 0 ? now.st_atim.tv_sec : now.st_mtim.tv_sec;
    const time_t asked = times[index].tv_sec;
    constexpr time_t kRounding = 2 * 24 * 3600;
    if (kept - asked > kRounding || asked - kept > kRounding) {
        times[index] = index == 0 ? st.st_atim : st.st_mtim;
        futimens(fd.get(), times);
        return kOutOfRange;
    }
    return 0;
}

std::string ReasonText(const std::string& path, int reason) {
    if (reason == kNotRegular) return "Not a regular file";
    if (reason == kOutOfRange) return kDateOutOfRange;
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
    StampJobResult outcome;
    try {
        value = ComposeStampTime(date, time_text, &outcome.moved);
    } catch (const InvalidTimeError& e) {
        StampJobResult failed;
        failed.report = JobReport::Error(e.what());
        return failed;
    }
    const std::vector<TFileTimeKind> kinds = TimesOfScope(scope);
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
