#include "files/rename_journal.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

namespace varnock {

namespace {

constexpr const char* kSuffix = ".journal";
constexpr const char* kUndoneSuffix = ".journal.undone";
constexpr const char* kHeader = "# varnock rename journal 1\n";

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr)
        return pw->pw_dir;
    return "";
}

void MakeFolders(const std::string& folder) {
    for (std::size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos == folder.size() || folder[pos] == '/')
            ::mkdir(folder.substr(0, pos).c_str(), 0700);
    }
}

bool EndsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Journal files of folder, oldest first (their names start with the run's time).
std::vector<std::string> JournalFiles(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("rename-", 0) == 0 &&
            (EndsWith(name, kSuffix) || EndsWith(name, kUndoneSuffix)))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A name that sorts by the run's start: rename-YYYYmmddTHHMMSS.nnnnnnnnn-PID.journal
std::string NewJournalName() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const long nanos = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() %
        1000000000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &utc);
    char name[128];
    std::snprintf(name, sizeof name, "rename-%s.%09ld-%ld%s", text, nanos,
                  static_cast<long>(::getpid()), kSuffix);
    return name;
}

}  // namespace

std::string RenameJournalFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return std::string(state) + "/varnock";
    return HomeFolder() + "/.local/state/varnock";
}

namespace {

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
        if (i + 3 >= text.size() || text[i + 1] != 'x') return std::nullopt;
        const int high = digit(text[i + 2]), low = digit(text[i + 3]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 3;
    }
    return out;
}

bool RenameJournal::Write(char kind, const std::string& from, const std::string& to) {
    if (failed_) return false;
    if (fd_.get() < 0 && !Open()) {
        // No journal rather than an empty one that an undo would take for the last run.
        if (!path_.empty()) ::unlink(path_.c_str());
        fd_.Reset();
        failed_ = true;
        path_.clear();
        return false;
    }
    // Whole paths, so that an undo from another folder finds the files.
    std::string& line = line_;
    line.assign(1, kind);
    for (const std::string* path : {&from, &to}) {
        line += '\t';
        if (path->empty() || (*path)[0] != '/') {
            AppendEscaped(line, cwd_);
            line += '/';
        }
        AppendEscaped(line, *path);
    }
    line += '\n';
    if (used_ + line.size() > mapped_ && !Grow(used_ + line.size())) {
        failed_ = true;
        return false;
    }
    std::memcpy(static_cast<char*>(map_) + used_, line.data(), line.size());
    used_ += line.size();
    return true;
}

// The journal is written through a shared mapping of its file: what is copied there belongs
// to the kernel at once, so a killed process loses no line, and a rename costs no system
// call of the journal's.
bool RenameJournal::Open() {
    std::error_code error;
    cwd_ = std::filesystem::current_path(error).string();
    MakeFolders(folder_);
    path_ = folder_ + "/" + NewJournalName();
    fd_.Reset(::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd_.get() < 0) return false;
    const std::size_t header = std::strlen(kHeader);
    if (!Grow(header)) return false;
    std::memcpy(map_, kHeader, header);
    used_ = header;
    return true;
}

bool RenameJournal::Grow(std::size_t needed) {
    std::size_t size = std::max<std::size_t>(mapped_ * 2, 1u << 20);
    while (size < needed) size *= 2;
    // Blocks taken now: a full disk fails here, not as a fault on a write to the mapping.
    if (::posix_fallocate(fd_.get(), 0, static_cast<off_t>(size)) != 0) return false;
    void* map = mapped_ == 0
                    ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(), 0)
                    : ::mremap(map_, mapped_, size, MREMAP_MAYMOVE);
    if (map == MAP_FAILED) return false;
    map_ = map;
    mapped_ = size;
    return true;
}

bool RenameJournal::Intend(const std::string& from, const std::string& to) {
    return Write('+', from, to);
}

void RenameJournal::Failed(const std::string& from, const std::string& to) {
    Write('-', from, to);
}

void RenameJournal::Finish() {
    if (fd_.get() < 0) return;
    if (map_ != nullptr) ::munmap(map_, mapped_);
    map_ = nullptr;
    mapped_ = 0;
    // The file ends where the lines do, and reaches the disk once.
    if (::ftruncate(fd_.get(), static_cast<off_t>(used_)) == 0) ::fsync(fd_.get());
    fd_.Reset();
    const std::vector<std::string> names = JournalFiles(folder_);
    for (std::size_t i = 0; i + kJournalsKept < names.size(); ++i)
        ::unlink((folder_ + "/" + names[i]).c_str());
}

std::optional<std::vector<JournalEntry>> LastRun(const std::string& folder,
                                                 std::string* journal_path) {
    const std::vector<std::string> names = JournalFiles(folder);
    auto last = std::find_if(names.rbegin(), names.rend(),
                             [](const std::string& n) { return EndsWith(n, kSuffix); });
    if (last == names.rend()) return std::nullopt;
    // A later run that was undone does not bring back an earlier one.
    if (std::any_of(names.rbegin(), last,
                    [](const std::string& n) { return EndsWith(n, kUndoneSuffix); }))
        return std::nullopt;
    const std::string path = folder + "/" + *last;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<JournalEntry> entries;
    std::string line;
    while (std::getline(in, line)) {
        // Comments, and the zeros after the last line of a run that was killed.
        if (line.size() < 2 || line[0] == '#' || line[1] != '\t' ||
            line.find('\0') != std::string::npos)
            continue;
        const std::size_t tab = line.find('\t', 2);
        if (tab == std::string::npos) continue;
        const auto from = UnescapePath(line.substr(2, tab - 2));
        const auto to = UnescapePath(line.substr(tab + 1));
        if (!from || !to) continue;
        if (line[0] == '+') {
            entries.push_back({*from, *to});
        } else if (line[0] == '-' && !entries.empty() && entries.back().from == *from &&
                   entries.back().to == *to) {
            entries.pop_back();
        }
    }
    if (journal_path != nullptr) *journal_path = path;
    return entries;
}

void MarkUndone(const std::string& journal_path) {
    ::rename(journal_path.c_str(), (journal_path + ".undone").c_str());
}

}  // namespace varnock
