#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "files/stamp.h"
#include "files_fixture.h"
#include "support/file_times.h"
#include "support/time_zone.h"

namespace varnock {
namespace {

using namespace std::chrono;
using test::ScopedTimeZone;
using test::SetTimes;
using test::TempDir;
using test::Times;
using test::TimesOf;
using test::WriteFile;

constexpr year_month_day kMay1{year{2024}, month{5}, day{1}};

bool HaveZone(const char* zone) {
    struct stat st;
    return stat((std::string("/usr/share/zoneinfo/") + zone).c_str(), &st) == 0;
}

std::time_t Utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    const sys_days days{year{y} / month{mo} / day{d}};
    return system_clock::to_time_t(days + hours{h} + minutes{mi} + seconds{s});
}

TEST(ComposeStampTime, TimeTexts) {
    ScopedTimeZone utc("UTC");
    struct Case {
        const char* text;
        bool valid;
        int h, m, s;
    };
    const Case cases[] = {
        {"00:00:00", true, 0, 0, 0},    {"14:30:15", true, 14, 30, 15},
        {"23:59:59", true, 23, 59, 59}, {" 9:05:07", true, 9, 5, 7},
        {"9:05:07", true, 9, 5, 7},     {"24:00:00", false, 0, 0, 0},
        {"12:60:00", false, 0, 0, 0},   {"12:00:60", false, 0, 0, 0},
        {"12:00", false, 0, 0, 0},      {"", false, 0, 0, 0},
        {"  :  :  ", false, 0, 0, 0},   {"12:00:00x", false, 0, 0, 0},
        {"-1:00:00", false, 0, 0, 0},   {"99999999999:00:00", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        if (c.valid) {
            EXPECT_EQ(system_clock::to_time_t(ComposeStampTime(kMay1, c.text)),
                      Utc(2024, 5, 1, c.h, c.m, c.s))
                << c.text;
        } else {
            try {
                ComposeStampTime(kMay1, c.text);
                ADD_FAILURE() << "accepted " << c.text;
            } catch (const InvalidTimeError& e) {
                EXPECT_EQ(std::string(e.what()),
                          "'" + std::string(c.text) + "' is not a valid time");
            }
        }
    }
}

TEST(ComposeStampTime, LocalWallClockOnTheChosenDayWithThatDaysRules) {
    if (!HaveZone("Europe/Berlin")) GTEST_SKIP() << "no time zone data for Europe/Berlin";
    ScopedTimeZone berlin("Europe/Berlin");
    // Summer time (UTC+2): 00:10 on 1 May is 22:10 UTC the day before.
    EXPECT_EQ(system_clock::to_time_t(ComposeStampTime(kMay1, "00:10:00")),
              Utc(2024, 4, 30, 22, 10, 0));
    // Winter time (UTC+1).
    EXPECT_EQ(system_clock::to_time_t(
                  ComposeStampTime(year_month_day{year{2024}, month{1}, day{15}}, "00:10:00")),
              Utc(2024, 1, 14, 23, 10, 0));
    // The hour that summer time skips is read with the offset before the change: 02:30 on
    // 31 March is 03:30 summer time. The hour that its end repeats is its first occurrence,
    // still in summer time, whatever was converted before.
    const struct {
        year_month_day day;
        const char* time;
        std::time_t utc;
    } changes[] = {
        {year{2024} / month{3} / day{31}, "02:30:00", Utc(2024, 3, 31, 1, 30, 0)},
        {year{2024} / month{3} / day{31}, "03:00:00", Utc(2024, 3, 31, 1, 0, 0)},
        {year{2024} / month{3} / day{31}, "01:59:59", Utc(2024, 3, 31, 0, 59, 59)},
        {year{2024} / month{10} / day{27}, "02:30:00", Utc(2024, 10, 27, 0, 30, 0)},
        {year{2024} / month{10} / day{27}, "02:00:00", Utc(2024, 10, 27, 0, 0, 0)},
        {year{2024} / month{10} / day{27}, "01:59:59", Utc(2024, 10, 26, 23, 59, 59)},
        {year{2024} / month{10} / day{27}, "03:00:00", Utc(2024, 10, 27, 2, 0, 0)},
        {year{2024} / month{10} / day{27}, "02:30:00", Utc(2024, 10, 27, 0, 30, 0)},
    };
    for (const auto& c : changes) {
        EXPECT_EQ(system_clock::to_time_t(ComposeStampTime(c.day, c.time)), c.utc) << c.time;
    }

    // A file stamped with it shows 00:10 local time on that day, as a file manager would.
    TempDir dir;
    const std::string f = dir / "f";
    WriteFile(f, "x");
    RunStampJob(kMay1, "00:10:00", StampScope::kCreationWrite, {f});
    const std::time_t written = TimesOf(f).write.tv_sec;
    std::tm local{};
    localtime_r(&written, &local);
    EXPECT_EQ(local.tm_year + 1900, 2024);
    EXPECT_EQ(local.tm_mon + 1, 5);
    EXPECT_EQ(local.tm_mday, 1);
    EXPECT_EQ(local.tm_hour, 0);
    EXPECT_EQ(local.tm_min, 10);
}

TEST(StampJob, EachScopeSetsExactlyItsTimes) {
    ScopedTimeZone utc("UTC");
    TempDir dir;
    const std::time_t want = Utc(2024, 5, 1, 14, 30, 15);
    struct Case {
        std::optional<StampScope> scope;
        bool write;
        bool access;
        std::string name;
    };
    const Case cases[] = {{std::nullopt, false, false, "none"},
                          {StampScope::kCreation, false, false, "creation"},
                          {StampScope::kCreationWrite, true, false, "creation-write"},
                          {StampScope::kCreationWriteAccess, true, true, "creation-write-access"}};
    for (const auto& c : cases) {
        const std::string a = dir / ("a" + c.name);
        const std::string b = dir / ("b" + c.name);
        WriteFile(a, "a");
        WriteFile(b, "b");
        ASSERT_TRUE(SetTimes(a));
        ASSERT_TRUE(SetTimes(b));
        RunStampJob(kMay1, "14:30:15", c.scope, {a, dir / "missing", b});
        for (const auto& f : {a, b}) {
            const Times t = TimesOf(f);
            EXPECT_EQ(t.write.tv_sec, c.write ? want : 1100000000) << "scope " << c.name;
            EXPECT_EQ(t.access.tv_sec, c.access ? want : 1000000000) << "scope " << c.name;
            if (c.write) {
                EXPECT_EQ(t.write.tv_nsec, 0);
            }
        }
    }
}

TEST(StampJob, InvalidTimeIsRefusedBeforeAnyFileIsTouched) {
    TempDir dir;
    const std::string f = dir / "f";
    WriteFile(f, "x");
    ASSERT_TRUE(SetTimes(f));
    for (const std::optional<StampScope> scope :
         {std::optional<StampScope>(), std::optional(StampScope::kCreationWriteAccess)}) {
        const JobOutcome outcome = RunStampJob(kMay1, "24:00:00", scope, {f});
        ASSERT_TRUE(outcome.report.has_value());
        EXPECT_EQ(outcome.report->kind, ReportKind::kError);
        EXPECT_EQ(outcome.report->text, InvalidTimeError("24:00:00").what());
    }
    EXPECT_EQ(TimesOf(f).write.tv_sec, 1100000000);
    EXPECT_EQ(TimesOf(f).access.tv_sec, 1000000000);
}

TEST(SetOneFileTime, CreationCannotBeSetAndFoldersAreRefused) {
    TempDir dir;
    const std::string f = dir / "f";
    WriteFile(f, "x");
    const StampTime t = StampTime(std::chrono::seconds(Utc(2020, 1, 2, 3, 4, 5)));
    EXPECT_FALSE(SetOneFileTime(f, ftkCreation, t));
    EXPECT_TRUE(SetOneFileTime(f, ftkLastWrite, t));
    EXPECT_TRUE(SetOneFileTime(f, ftkLastAccess, t));
    EXPECT_EQ(TimesOf(f).write.tv_sec, Utc(2020, 1, 2, 3, 4, 5));
    EXPECT_FALSE(SetOneFileTime(dir.path(), ftkLastWrite, t));
    EXPECT_FALSE(SetOneFileTime(dir / "missing", ftkLastWrite, t));
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    EXPECT_FALSE(SetOneFileTime(dir / "fifo", ftkLastWrite, t));  // and does not hang
}

// Seconds since 1970 of a UTC moment, over the whole calendar (no clock type's overflow).
std::int64_t UtcSeconds(int y, unsigned mo, unsigned d) {
    return sys_seconds(sys_days{year{y} / month{mo} / day{d}}).time_since_epoch().count();
}

bool OnFileSystem(const std::string& path, long magic) {
    struct statfs fs {};
    return statfs(path.c_str(), &fs) == 0 && fs.f_type == magic;
}

// Every date of the calendar reaches the file as asked where the file system keeps it (tmpfs
// keeps any); where it does not (ext4 nothing before 1901), the file keeps its times and the
// path is named with the reason.
TEST(StampJob, DatesFarFromNowAreSetAsAskedOrNotAtAll) {
    ScopedTimeZone utc("UTC");
    const struct {
        year_month_day date;
        std::int64_t utc;
    } cases[] = {{year{1600} / month{1} / day{1}, UtcSeconds(1600, 1, 1)},
                 {year{9999} / month{12} / day{31}, UtcSeconds(9999, 12, 31)},
                 {year{1677} / month{9} / day{21}, UtcSeconds(1677, 9, 21)}};
    TempDir memory("varnock-stamp", "/dev/shm");
    if (!OnFileSystem(memory.path(), TMPFS_MAGIC)) GTEST_SKIP() << "/dev/shm is no tmpfs";
    for (const auto& c : cases) {
        const std::string f = memory / "f";
        WriteFile(f, "x");
        const StampJobResult r =
            RunStampJob(c.date, "0:00:00", StampScope::kCreationWriteAccess, {f});
        EXPECT_FALSE(r.report.has_value());
        EXPECT_TRUE(r.unchanged.empty());
        EXPECT_EQ(TimesOf(f).write.tv_sec, c.utc) << static_cast<int>(c.date.year());
        EXPECT_EQ(TimesOf(f).access.tv_sec, c.utc) << static_cast<int>(c.date.year());
    }

    TempDir disk("varnock-stamp", "/tmp");
    if (!OnFileSystem(disk.path(), EXT4_SUPER_MAGIC)) GTEST_SKIP() << "/tmp is not on ext4";
    const std::string f = disk / "f";
    WriteFile(f, "x");
    ASSERT_TRUE(SetTimes(f));
    const StampJobResult r = RunStampJob(year{1600} / month{1} / day{1}, "0:00:00",
                                         StampScope::kCreationWriteAccess, {f});
    ASSERT_EQ(r.unchanged.size(), 1u);
    EXPECT_EQ(r.unchanged[0].path, f);
    EXPECT_EQ(r.unchanged[0].reason, "The file system cannot keep this date");
    EXPECT_EQ(TimesOf(f).access.tv_sec, 1000000000);
    EXPECT_EQ(TimesOf(f).write.tv_sec, 1100000000);
}

// A time the clock skips is set as the same time after the skip, and the job says so.
TEST(StampJob, ASkippedTimeIsSaid) {
    if (!HaveZone("Europe/Berlin") || !HaveZone("Pacific/Apia")) GTEST_SKIP() << "no zoneinfo";
    TempDir dir;
    const std::string f = dir / "f";
    WriteFile(f, "x");
    const struct {
        const char* zone;
        year_month_day date;
        const char* time;
        const char* moved;
    } cases[] = {
        {"Europe/Berlin", year{2024} / month{3} / day{31}, "2:30:00",
         "2:30:00 does not exist on 2024-03-31 in Europe/Berlin; set 03:30:00"},
        {":Europe/Berlin", year{2024} / month{3} / day{31}, " 2:59:59 ",
         "2:59:59 does not exist on 2024-03-31 in Europe/Berlin; set 03:59:59"},
        {"Europe/Berlin", year{2024} / month{10} / day{27}, "2:30:00", ""},  // repeated: first
        {"Europe/Berlin", year{2024} / month{3} / day{31}, "3:00:00", ""},
        // Samoa skipped the whole of 2011-12-30.
        {"Pacific/Apia", year{2011} / month{12} / day{30}, "12:00:00",
         "12:00:00 does not exist on 2011-12-30 in Pacific/Apia; set 2011-12-31 12:00:00"},
    };
    for (const auto& c : cases) {
        ScopedTimeZone zone(c.zone);
        const StampJobResult r = RunStampJob(c.date, c.time, StampScope::kCreationWrite, {f});
        EXPECT_EQ(r.moved, c.moved) << c.zone << " " << c.time;
        EXPECT_TRUE(r.unchanged.empty());
    }
}

}  // namespace
}  // namespace varnock
