/*
 * Keeps the rename journal: a folder of numbered text files, one per run, from which the last run
 * can be undone. A run opens and locks the folder with JournalFolder, creates the next numbered
 * file, and writes a start-time line, then one "+" line before each rename and a "-" line when it
 * fails, all through a growing shared mapping; Finish trims, syncs and prunes. The undo side lists
 * the same folder, reads only the highest-numbered journal, parses it strictly, and later marks
 * rows with "u" lines or renames the file to .undone. IsRenamedFile ties an entry to a file on
 * disk by device, inode and birth time measured against the run's start.
 */
#include "files/rename_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string_view>

namespace varnock {

namespace {

constexpr std::string_view kPrefix = "run-";
constexpr std::string_view kSuffix = ".journal";
// A fully undone journal keeps its number under this name, so the next run still counts past it.
constexpr std::string_view kUndoneSuffix = ".journal.undone";
// The exact first line of every journal; ParseJournal rejects a file that does not start with it.
constexpr std::string_view kHeader = "# varnock rename journal 2\n";

// HOME when set and non-empty, else the password entry; with neither the result is empty and the
// journal folder becomes /.local/state/varnock.
std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr)
        return pw->pw_dir;
    return "";
}

// The error of the last mkdir that failed otherwise than on an existing folder, or 0.
int MakeFolders(const std::string& folder) {
    // Makes each prefix ending before a "/", then the whole path: "/a/b" tries "/a", then "/a/b",
    // each with mode 0700; an existing folder is not an error.
    int error = 0;
    for (std::size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos == folder.size() || folder[pos] == '/') {
            if (::mkdir(folder.substr(0, pos).c_str(), 0700) != 0 && errno != EEXIST) error = errno;
        }
    }
    return error;
}

bool EndsWith(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

std::string Reason(int error) {
    return std::strerror(error);
}

// The journals in a folder: run-N.journal, run-N.journal.undone.
struct JournalName {
    // The run number from the name, used for ordering and for the next number.
    std::uint64_t sequence = 0;
    std::string name;
    // Set for the .journal.undone form.
    bool undone = false;
};

// Accepts "run-", then 1 to 18 decimal digits, then either suffix: "run-0000000007.journal" gives
// 7. With at most 18 digits the value stays under 10^18, so stoull cannot go out of range.
std::optional<JournalName> ParseJournalName(const std::string& name) {
    if (name.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
    // The undone suffix is tested first because ".journal.undone" does not end in ".journal".
    const bool undone = EndsWith(name, kUndoneSuffix);
    if (!undone && !EndsWith(name, kSuffix)) return std::nullopt;
    const std::size_t end = name.size() - (undone ? kUndoneSuffix : kSuffix).size();
    const std::string digits = name.substr(kPrefix.size(), end - kPrefix.size());
    if (digits.empty() || digits.size() > 18 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return JournalName{std::stoull(digits), name, undone};
}

// Every journal of the folder, oldest run first; names of the clock-named journals of the
// first format go to old_names.
std::vector<JournalName> ListJournals(int dir, std::vector<std::string>* old_names = nullptr) {
    std::vector<JournalName> journals;
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate goes
    // in and dir stays open.
    const int fd = ::dup(dir);
    if (fd < 0) return journals;
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        ::close(fd);
        return journals;
    }
    ::rewinddir(listing);
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (auto parsed = ParseJournalName(name)) {
            journals.push_back(std::move(*parsed));
        } else if (old_names != nullptr && name.rfind("rename-", 0) == 0 &&
                   (EndsWith(name, kSuffix) || EndsWith(name, kUndoneSuffix))) {
            old_names->push_back(name);
        }
    }
    ::closedir(listing);
    // Sorted by number, not by name, so the last element is the highest run whatever the padding.
    std::sort(journals.begin(), journals.end(),
              [](const JournalName& a, const JournalName& b) { return a.sequence < b.sequence; });
    return journals;
}

std::string SequenceName(std::uint64_t sequence) {
    char name[64];
    // Ten digits, zero-padded: 7 gives "run-0000000007.journal"; larger numbers just grow longer.
    std::snprintf(name, sizeof name, "run-%010" PRIu64 ".journal", sequence);
    return name;
}

// Makes the next run's journal file, named one past the highest run in the folder (the
// folder is locked, so no other run takes the same number).
UniqueFd CreateNextJournal(int dir, std::string& name) {
    const std::vector<JournalName> journals = ListJournals(dir);
    // Counts .undone journals too, so an undone run's number is never given again.
    const std::uint64_t next = journals.empty() ? 1 : journals.back().sequence + 1;
    name = SequenceName(next);
    // O_EXCL fails rather than reuse an existing name; on failure the descriptor is negative and
    // errno tells why.
    return UniqueFd(
        ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

// Keeps the last kJournalsKept runs; the clock-named journals of the first format go too.
void Prune(int dir) {
    std::vector<std::string> old_names;
    const std::vector<JournalName> journals = ListJournals(dir, &old_names);
    // Old-format journals all go, whatever their age.
    for (const std::string& name : old_names) ::unlinkat(dir, name.c_str(), 0);
    // Written as i + kJournalsKept < size so that fewer journals delete nothing instead of
    // wrapping an unsigned subtraction; with three more than kJournalsKept, rows 0 to 2 go.
    for (std::size_t i = 0; i + kJournalsKept < journals.size(); ++i)
        ::unlinkat(dir, journals[i].name.c_str(), 0);
}

// Lower-case hex, at least width digits; by hand, as it runs twice a rename.
void AppendHex(std::string& out, std::uint64_t value, int width) {
    // Sixteen characters hold any 64-bit value in hex, and the padding stops at 16 too.
    char text[16];
    int n = 0;
    // Digits come out least significant first and are copied back reversed: 0x1f with width 4
    // gives "001f".
    do {
        text[n++] = "0123456789abcdef"[value & 15];
        value >>= 4;
    } while (value != 0);
    while (n < width && n < 16) text[n++] = '0';
    while (n > 0) out += text[--n];
}

// "<device>:<inode>", or "-" when the scan did not give them.
void AppendIdentity(std::string& out, const RenamedFile& file) {
    // An inode of 0 stands for no identity; IsRenamedFile never matches such an entry.
    if (file.inode == 0) {
        out += '-';
        return;
    }
    AppendHex(out, file.device, 1);
    out += ':';
    AppendHex(out, file.inode, 1);
}

// Lower-case only and at most 16 digits, so the value cannot overflow; "1F" is rejected.
std::optional<std::uint64_t> ParseHex(std::string_view text) {
    if (text.empty() || text.size() > 16) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(digit);
    }
    return value;
}

std::optional<RenamedFile> ParseIdentity(std::string_view text) {
    // The "-" form of a file with no identity.
    if (text == "-") return RenamedFile{};
    const std::size_t colon = text.find(':');
    if (colon == text.npos) return std::nullopt;
    const auto device = ParseHex(text.substr(0, colon));
    const auto inode = ParseHex(text.substr(colon + 1));
    // A written identity never has inode 0, since that case is written as "-", so "a:0" is
    // rejected.
    if (!device || !inode || *inode == 0) return std::nullopt;
    return RenamedFile{*device, *inode};
}

// "<seconds>.<nanoseconds>", the seconds as two's complement.
void AppendTime(std::string& out, const JournalTime& time) {
    // The cast keeps negative seconds intact; with 16 and 8 digits the text is always 25
    // characters: 1 s and 5 ns give "0000000000000001.00000005".
    AppendHex(out, static_cast<std::uint64_t>(time.seconds), 16);
    out += '.';
    AppendHex(out, time.nanoseconds, 8);
}

std::optional<JournalTime> ParseTime(std::string_view text) {
    if (text.size() != 25 || text[16] != '.') return std::nullopt;
    const auto seconds = ParseHex(text.substr(0, 16));
    const auto nanoseconds = ParseHex(text.substr(17));
    // Eight hex digits could hold more than a second's worth, so the range is checked here.
    if (!seconds || !nanoseconds || *nanoseconds >= 1000000000) return std::nullopt;
    return JournalTime{static_cast<std::int64_t>(*seconds),
                       static_cast<std::uint32_t>(*nanoseconds)};
}

}  // namespace

// XDG_STATE_HOME counts only as an absolute path; a relative or empty value falls back to the home
// folder.
std::string RenameJournalFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return std::string(state) + "/varnock";
    return HomeFolder() + "/.local/state/varnock";
}

namespace {

// Bytes below 0x21 (space, tab, newline, controls), above 0x7e, and the backslash become "\xhh",
// so a path field never holds a tab or newline; a space becomes "\x20".
void AppendEscaped(std::string& out, std::string_view path) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x21 || byte > 0x7e || c == '\\') {
            const char escaped[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
            out.append(escaped, 4);
        } else {
            out += c;
        }
    }
}

}  // namespace

std::string EscapePath(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    AppendEscaped(out, path);
    return out;
}

std::optional<std::string> UnescapePath(const std::string& text) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Needs "\x" and two lower-case hex digits; a cut-off or upper-case escape fails the whole
        // path, while other bytes are taken as they stand.
        if (i + 3 >= text.size() || text[i + 1] != 'x') return std::nullopt;
        const int high = digit(text[i + 2]), low = digit(text[i + 3]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 3;
    }
    return out;
}

// Each Open starts over: the lock and the old descriptor are dropped first.
bool JournalFolder::Open(const std::string& folder, bool create) {
    folder_ = folder;
    error_.clear();
    lock_.Reset();
    const int made = create ? MakeFolders(folder) : 0;
    // O_NOFOLLOW makes a symbolic link in place of the folder fail with ELOOP, reported below as
    // not a folder.
    dir_.Reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const std::string what = "Cannot use the journal folder " + folder + ": ";
    if (dir_.get() < 0) {
        const int error = errno;
        // A missing folder without create is a plain false with no error, which callers read as no
        // journal yet.
        if (error == ENOENT && !create) return false;
        if (error == ENOTDIR || error == ELOOP) {
            error_ = what + "it is not a folder.";
        } else {
            // When creating, a folder still missing after a mkdir failed shows that mkdir's error,
            // such as a parent that cannot be written, instead of ENOENT.
            error_ = what + Reason(error == ENOENT && made != 0 ? made : error) + ".";
        }
        return false;
    }
    struct stat st {};
    if (::fstat(dir_.get(), &st) != 0) {
        error_ = what + Reason(errno) + ".";
    } else if (st.st_uid != ::geteuid()) {
        error_ = what + "it belongs to another user.";
    } else if ((st.st_mode & 022) != 0) {
        error_ = what + "others can write to it.";
    }
    if (!error_.empty()) dir_.Reset();
    return error_.empty();
}

bool JournalFolder::Lock() {
    // O_NONBLOCK keeps the open from waiting on something other than a file at "lock"; the lock
    // lasts as long as lock_ stays open.
    lock_.Reset(::openat(dir_.get(), "lock",
                         O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    int result = lock_.get() < 0 ? -1 : 0;
    // flock waits for the other holder, and a wait cut short by a signal starts again; if the open
    // failed, result starts at -1 and errno is the open's.
    while (result == 0 && (result = ::flock(lock_.get(), LOCK_EX)) != 0 && errno == EINTR)
        result = 0;
    if (result != 0) {
        error_ = "Cannot lock the journal folder " + folder_ + ": " + Reason(errno) + ".";
        lock_.Reset();
        return false;
    }
    return true;
}

bool RenameJournal::Fail(const std::string& why) {
    // Always false, so callers can end with return Fail(...).
    error_ = "Cannot write the rename journal in " + folder_path_ + ": " + why + ".";
    return false;
}

void RenameJournal::NoteStart() {
    ::clock_gettime(CLOCK_REALTIME, &started_);
}

bool RenameJournal::Begin() {
    // A second Begin on a begun journal does nothing.
    if (begun_) return true;
    std::error_code ignored;
    // Taken once, so relative paths are stored under the folder the run started in.
    cwd_ = std::filesystem::current_path(ignored).string();
    // Lock waits until another run or undo lets go of the folder; on failure the folder is reset,
    // which closes its descriptors.
    if (!folder_.Open(folder_path_, true) || !folder_.Lock()) {
        error_ = folder_.error();
        folder_ = JournalFolder();
        return false;
    }
    fd_ = CreateNextJournal(folder_.fd(), name_);
    if (fd_.get() < 0) {
        // errno is saved before the reset, whose closing could change it.
        const int error = errno;
        folder_ = JournalFolder();
        return Fail(Reason(error));
    }
    path_ = folder_path_ + "/" + name_;
    // File times come from the coarse clock, which lags by up to a tick: once it has passed
    // the start, every file made afterwards (at a freed name, with a freed inode) is born
    // after it. After a scan of any size that is mostly so already.
    if (started_.tv_sec == 0 && started_.tv_nsec == 0) NoteStart();
    // The loop waits in 0.1 ms steps, at most 500 of them (about 50 ms), for the coarse clock to
    // pass this start; after that the journal is written anyway.
    const timespec now = started_;
    for (int wait = 0; wait < 500; ++wait) {
        timespec coarse{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &coarse);
        if (coarse.tv_sec > now.tv_sec ||
            (coarse.tv_sec == now.tv_sec && coarse.tv_nsec > now.tv_nsec))
            break;
        const timespec pause{0, 100000};
        ::nanosleep(&pause, nullptr);
    }
    std::string start(kHeader);
    start += "s\t";
    AppendTime(start, JournalTime{now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec)});
    start += '\n';
    // On failure the new file is removed, so an empty journal never becomes the last run, and the
    // error Fail wrote is kept.
    if (!Grow(start.size())) {
        const std::string why = error_;
        ::unlinkat(folder_.fd(), name_.c_str(), 0);
        fd_.Reset();
        path_.clear();
        folder_ = JournalFolder();
        error_ = why;
        return false;
    }
    // The header and start line are in place before begun_ is set, and Intend writes nothing
    // before that.
    std::memcpy(map_, start.data(), start.size());
    used_ = start.size();
    begun_ = true;
    return true;
}

// The journal is written through a shared mapping of its file: what is copied there belongs
// to the kernel at once, so a killed process loses no line, and a rename costs no system
// call of the journal's.
bool RenameJournal::Grow(std::size_t needed) {
    // Starts at 1 MiB and doubles: a need of 1.5 MiB in a 1 MiB map grows it to 2 MiB.
    std::size_t size = std::max<std::size_t>(mapped_ * 2, 1u << 20);
    while (size < needed) size *= 2;
    // Blocks taken now: a full disk fails here, not as a fault on a write to the mapping.
    if (const int error = ::posix_fallocate(fd_.get(), 0, static_cast<off_t>(size)); error != 0)
        return Fail(Reason(error));
    // The first map comes from mmap, later ones from mremap, which may move map_, so no pointer
    // into the map is kept across a Grow; the room past used_ reads as zeros until written.
    void* map = mapped_ == 0
                    ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(), 0)
                    : ::mremap(map_, mapped_, size, MREMAP_MAYMOVE);
    if (map == MAP_FAILED) return Fail(Reason(errno));
    map_ = map;
    mapped_ = size;
    return true;
}

namespace {

// Whole paths, so that an undo from another folder finds the files.
void AppendPath(std::string& line, const std::string& cwd, const std::string& path) {
    // A relative path gets cwd_ and "/" in front: "a.txt" in a run started in /w is stored as
    // "/w/a.txt", escaped.
    line += '\t';
    if (path.empty() || path[0] != '/') {
        AppendEscaped(line, cwd);
        line += '/';
    }
    AppendEscaped(line, path);
}

}  // namespace

bool RenameJournal::Intend(const std::string& from, const std::string& to,
                           const RenamedFile& file) {
    // Without Begin it returns false, which makes the run stop.
    if (!begun_) return false;
    // line_ keeps its capacity from one rename to the next.
    std::string& line = line_;
    line.assign(1, '+');
    AppendPath(line, cwd_, from);
    AppendPath(line, cwd_, to);
    line += '\t';
    AppendIdentity(line, file);
    line += '\n';
    // Grows only when the line would pass the mapped end; if growing fails, the caller stops
    // before this rename.
    if (used_ + line.size() > mapped_ && !Grow(used_ + line.size())) return false;
    std::memcpy(static_cast<char*>(map_) + used_, line.data(), line.size());
    used_ += line.size();
    return true;
}

void RenameJournal::Failed(const std::string& from, const std::string& to) {
    if (!begun_) return;
    std::string& line = line_;
    // A "-" repeats the from and to of the last "+", which ParseJournal checks before dropping
    // that entry.
    line.assign(1, '-');
    AppendPath(line, cwd_, from);
    AppendPath(line, cwd_, to);
    line += '\n';
    // A "-" that cannot be written leaves the rename announced; undo finds it was not made.
    if (used_ + line.size() > mapped_ && !Grow(used_ + line.size())) return;
    std::memcpy(static_cast<char*>(map_) + used_, line.data(), line.size());
    used_ += line.size();
}

bool RenameJournal::Finish() {
    // begun_ is cleared first, so a second Finish returns true and does nothing.
    if (!begun_) return true;
    begun_ = false;
    if (map_ != nullptr) ::munmap(map_, mapped_);
    map_ = nullptr;
    mapped_ = 0;
    bool saved = true;
    // renamed_ at zero means no rename was made, and the journal file is removed.
    if (renamed_ == 0) {
        // Nothing to undo: no journal, so that the run before stays the last.
        ::unlinkat(folder_.fd(), name_.c_str(), 0);
        path_.clear();
    } else if (::ftruncate(fd_.get(), static_cast<off_t>(used_)) != 0 || ::fsync(fd_.get()) != 0) {
        saved = Fail(Reason(errno));
    } else {
        ::fsync(folder_.fd());
    }
    fd_.Reset();
    // Prune runs on every finish, also when saving failed; replacing folder_ then lets go of the
    // lock.
    Prune(folder_.fd());
    folder_ = JournalFolder();
    return saved;
}

// Writes a journal holding only the "!" line, which makes the undo refuse instead of reaching past
// this run to an older one; on any failure nothing is recorded.
void RecordRunWithoutJournal(const std::string& folder_path) {
    JournalFolder folder;
    if (!folder.Open(folder_path, true) || !folder.Lock()) return;
    std::string name;
    UniqueFd fd = CreateNextJournal(folder.fd(), name);
    if (fd.get() < 0) return;
    const std::string text = std::string(kHeader) + "!\n";
    if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::fsync(fd.get()) != 0) {
        ::unlinkat(folder.fd(), name.c_str(), 0);
        return;
    }
    Prune(folder.fd());
}

namespace {

// Splits a journal line at its tabs.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != line.npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

// Reads the journal's lines into run; false at the first line that is not one the program
// writes (its number in bad_line).
bool ParseJournal(std::string_view text, LastRunJournal& run, std::size_t& bad_line) {
    bad_line = 1;
    if (text.substr(0, kHeader.size()) != kHeader) return false;
    std::size_t rows = 0;
    std::vector<bool> undone;
    std::vector<JournalEntry> entries;
    bool alive_last = false;  // the last "+" has not been taken back by a "-"
    bool barrier = false;
    bool started = false;
    std::size_t start = kHeader.size();
    // The caller passes only text ending in a newline, so each line's newline is found.
    while (start < text.size()) {
        ++bad_line;
        const std::size_t end = text.find('\n', start);
        const std::vector<std::string_view> fields = Fields(text.substr(start, end - start));
        start = end + 1;
        const std::string_view kind = fields[0];
        // Nothing may follow a "!" line.
        if (barrier) return false;
        // A "+" is taken only after the "s" line and gets the next row number; a later "-" removes
        // the entry but not its number, so "u" lines count "+" lines in order.
        if (kind == "+" && fields.size() == 4 && started) {
            const auto from = UnescapePath(std::string(fields[1]));
            const auto to = UnescapePath(std::string(fields[2]));
            const auto file = ParseIdentity(fields[3]);
            if (!from || !to || !file) return false;
            entries.push_back({*from, *to, *file, rows++});
            undone.push_back(false);
            alive_last = true;
        } else if (kind == "-" && fields.size() == 3) {
            const auto from = UnescapePath(std::string(fields[1]));
            const auto to = UnescapePath(std::string(fields[2]));
            // A "-" must follow a live "+" directly, with the same two paths.
            if (!alive_last || !from || !to || entries.back().from != *from ||
                entries.back().to != *to)
                return false;
            entries.pop_back();
            alive_last = false;
        } else if (kind == "u" && fields.size() == 2) {
            const auto row = ParseHex(fields[1]);
            // A "u" may only name a row already seen.
            if (!row || *row >= rows) return false;
            undone[*row] = true;
        } else if (kind == "s" && fields.size() == 2 && !started && rows == 0) {
            const auto time = ParseTime(fields[1]);
            if (!time) return false;
            run.started = *time;
            started = true;
        } else if (kind == "!" && fields.size() == 1 && rows == 0 && !started) {
            barrier = true;
        } else {
            return false;
        }
    }
    run.unjournalled = barrier;
    // Drops the rows marked undone: "+A", "+B", "-B", "+C", "u 0" leave only C, whose row is 2.
    for (JournalEntry& entry : entries) {
        if (!undone[entry.row]) run.entries.push_back(std::move(entry));
    }
    run.found = barrier || !run.entries.empty();
    return true;
}

}  // namespace

LastRunJournal ReadLastRun(const JournalFolder& folder) {
    LastRunJournal run;
    const std::vector<JournalName> journals = ListJournals(folder.fd());
    // A later run that was undone does not bring back an earlier one.
    if (journals.empty() || journals.back().undone) return run;
    // Only the highest-numbered journal is read; older ones are never undone from here.
    run.name = journals.back().name;
    run.path = folder.path() + "/" + run.name;
    const std::string what = "Cannot use the journal " + run.path + ": ";
    // Not blocking, so that a FIFO in its place cannot hold the program.
    UniqueFd fd(
        ::openat(folder.fd(), run.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    // O_NOFOLLOW turns a symbolic link into ELOOP, reported as not a regular file.
    if (fd.get() < 0) {
        run.error = what + (errno == ELOOP ? "it is not a regular file." : Reason(errno) + ".");
        return run;
    }
    if (::fstat(fd.get(), &st) != 0) {
        run.error = what + Reason(errno) + ".";
    } else if (!S_ISREG(st.st_mode)) {
        run.error = what + "it is not a regular file.";
    } else if (st.st_uid != ::geteuid()) {
        run.error = what + "it belongs to another user.";
    } else if ((st.st_mode & 022) != 0) {
        run.error = what + "others can write to it.";
    }
    if (!run.error.empty()) return run;
    // Reads at most the size fstat gave; an earlier end of file just shortens data.
    std::string data(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(fd.get(), data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            run.error = "Cannot read the journal " + run.path + ": " + Reason(errno) + ".";
            return run;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    data.resize(got);
    // A run that was killed leaves the zeros of the room it had taken after its last line,
    // and possibly the start of a line whose rename was never made.
    std::string_view text = data;
    // Text stops at the first zero and goes back to the last newline before it, so a partial
    // "+\t/w/a" line before the zeros is dropped.
    const std::size_t zeros = text.find('\0');
    const bool killed = zeros != text.npos;
    if (killed) {
        text = text.substr(0, zeros);
        // With no newline before the zeros rfind gives npos, npos + 1 is 0, and text becomes
        // empty.
        text = text.substr(0, text.rfind('\n') + 1);
    }
    std::size_t bad_line = 0;
    // A non-zero byte after the first zero means damage, not just a cut-off; an empty file also
    // fails here and is reported as damaged at its end.
    const bool whole = !text.empty() && text.back() == '\n' &&
                       (!killed || data.find_first_not_of('\0', zeros) == data.npos);
    if (!whole || !ParseJournal(text, run, bad_line)) {
        if (whole) {
            run.error =
                "The journal " + run.path + " is damaged at line " + std::to_string(bad_line) + ".";
        } else {
            run.error = "The journal " + run.path + " is damaged at its end.";
        }
        run.found = false;
        run.entries.clear();
        return run;
    }
    // text_size is where MarkUndone appends, right after the last whole line.
    run.text_size = text.size();
    return run;
}

bool MarkUndone(const JournalFolder& folder, const LastRunJournal& run,
                const std::vector<std::size_t>& rows, bool all, std::string& why) {
    const std::string what = "Cannot mark the journal " + run.path + " undone: ";
    // Everything undone: the journal is renamed to .undone, so ReadLastRun finds nothing, and the
    // folder is synced so the rename lasts.
    if (all) {
        const std::string undone = run.name + ".undone";
        if (::renameat(folder.fd(), run.name.c_str(), folder.fd(), undone.c_str()) != 0) {
            why = what + Reason(errno) + ".";
            return false;
        }
        ::fsync(folder.fd());
        return true;
    }
    // No row to mark, so the file stays as it is.
    if (rows.empty()) return true;
    UniqueFd fd(
        ::openat(folder.fd(), run.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    std::string text;
    // One "u" line per row, in hex: rows 2 and 17 give "u\t2\nu\t11\n".
    for (const std::size_t row : rows) {
        text += "u\t";
        AppendHex(text, row, 1);
        text += '\n';
    }
    // After the last whole line: the zeros a killed run left go first.
    const bool written =
        fd.get() >= 0 && ::ftruncate(fd.get(), static_cast<off_t>(run.text_size)) == 0 &&
        ::pwrite(fd.get(), text.data(), text.size(), static_cast<off_t>(run.text_size)) ==
            static_cast<ssize_t>(text.size()) &&
        ::fsync(fd.get()) == 0;
    // If the open failed, errno is the open's; fsync only runs after a full pwrite.
    if (!written) why = what + Reason(errno) + ".";
    return written;
}

bool IsRenamedFile(const std::string& path, const RenamedFile& file, const JournalTime& started) {
    // No identity recorded: the file cannot be shown to be the same, so no undo moves it.
    if (file.inode == 0) return false;
    struct statx st {};
    // AT_SYMLINK_NOFOLLOW looks at a link itself, as lstat does in the undo's Exists.
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &st) != 0)
        return false;
    // The device is rebuilt from major and minor to compare with the recorded number.
    if (makedev(st.stx_dev_major, st.stx_dev_minor) != file.device || st.stx_ino != file.inode)
        return false;
    // Without birth times (some network and FUSE file systems) device and inode must do.
    if ((st.stx_mask & STATX_BTIME) == 0) return true;
    // Born at or before the run's start counts as the renamed file: with a start of 100 s + 500
    // ns, a birth at 100 s + 400 ns passes and one at 100 s + 600 ns fails, being a later file on
    // a reused inode.
    return st.stx_btime.tv_sec < started.seconds ||
           (st.stx_btime.tv_sec == started.seconds && st.stx_btime.tv_nsec <= started.nanoseconds);
}

}  // namespace varnock
