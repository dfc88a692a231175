#include "files/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <utility>

#include "base/unique_fd.h"

namespace varnock {

namespace {

// Length of the character at s[i]: a whole well-formed UTF-8 sequence, or one byte.
std::size_t CharLength(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = 1;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
    }
    if (len == 1 || i + len > s.size()) return 1;
    for (std::size_t k = 1; k < len; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    }
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    // Overlong forms, surrogates and code points above U+10FFFF are not characters.
    if ((b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xED && b1 > 0x9F) || (b0 == 0xF0 && b1 < 0x90) ||
        (b0 == 0xF4 && b1 > 0x8F)) {
        return 1;
    }
    return len;
}

// Wildcard match with backtracking to the last "*" only: linear enough for names.
bool MatchWild(std::string_view name, std::string_view mask) {
    std::size_t n = 0, m = 0;
    std::size_t star_m = std::string_view::npos, star_n = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == '*') {
            star_m = ++m;
            star_n = n;
            continue;
        }
        if (m < mask.size() && mask[m] == '?') {
            n += CharLength(name, n);
            ++m;
            continue;
        }
        if (m < mask.size() && LowerAscii(static_cast<unsigned char>(mask[m])) ==
                                   LowerAscii(static_cast<unsigned char>(name[n]))) {
            ++n;
            ++m;
            continue;
        }
        if (star_m == std::string_view::npos) return false;
        star_n += CharLength(name, star_n);
        n = star_n;
        m = star_m;
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    return m == mask.size();
}

// The mask rule of MatchesMask: a trailing ".*" also matches names without that part.
bool MatchWildOrDot(std::string_view name, std::string_view mask) {
    if (MatchWild(name, mask)) return true;
    if (mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*") {
        const std::string_view head = mask.substr(0, mask.size() - 2);
        return !head.empty() && MatchWild(name, head);
    }
    return false;
}

// "*", "**", "*.*" and the like: every name matches, no need to look at it.
bool MatchesEverything(std::string_view mask) {
    if (mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*") {
        mask.remove_suffix(2);
    }
    return !mask.empty() && mask.find_first_not_of('*') == std::string_view::npos;
}

bool NameLess(const std::string& a, const std::string& b) {
    return CompareNoCase(a, b) < 0;
}

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

struct FileEntry {
    std::string name;
    ino_t inode = 0;  // as the listing gave it
};

struct Entries {
    std::vector<std::string> folders;  // names
    std::vector<FileEntry> files;
    dev_t device = 0;
};

// The start folder may be reached through a link, a sub-folder never: O_NOFOLLOW on its path
// without the trailing "/" (with it, the system would follow a link after all).
UniqueFd OpenFolder(const std::string& folder, bool is_start) {
    if (is_start) return UniqueFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string bare = folder.substr(0, folder.size() - 1);
    return UniqueFd(open(bare.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The d_type of an entry whose file system did not say: DT_UNKNOWN for anything the scan
// ignores, or that is gone.
unsigned char TypeByStat(int dir_fd, const char* name) {
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
    if (S_ISREG(st.st_mode)) return DT_REG;
    if (S_ISDIR(st.st_mode)) return DT_DIR;
    if (S_ISLNK(st.st_mode)) return DT_LNK;
    return DT_UNKNOWN;
}

enum class EntryKind { kIgnored, kFile, kFolder };

// d_type spares a stat for nearly every entry; links are followed once to learn whether they
// lead to a folder.
EntryKind Classify(int dir_fd, const dirent& e) {
    const unsigned char type = e.d_type == DT_UNKNOWN ? TypeByStat(dir_fd, e.d_name) : e.d_type;
    switch (type) {
        case DT_REG:
            return EntryKind::kFile;
        case DT_DIR:
            return EntryKind::kFolder;
        case DT_LNK: {
            // A link to a folder is neither listed nor entered; any other link (a dangling
            // one too) is listed like a file.
            struct stat st;
            const bool to_folder = fstatat(dir_fd, e.d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
            return to_folder ? EntryKind::kIgnored : EntryKind::kFile;
        }
        default:
            return EntryKind::kIgnored;
    }
}

// One pass over the folder: sub-folders and listable files together, replacing what out held.
bool ReadFolder(const std::string& folder, bool is_start, bool want_folders, Entries& out) {
    out.folders.clear();
    out.files.clear();
    UniqueFd opened = OpenFolder(folder, is_start);
    if (opened.get() < 0) return false;
    std::unique_ptr<DIR, DirCloser> dir(fdopendir(opened.get()));
    if (!dir) return false;
    const int fd = opened.Release();  // the DIR owns it now
    struct stat st {};
    out.device = fstat(fd, &st) == 0 ? st.st_dev : 0;
    while (const dirent* e = readdir(dir.get())) {
        if (IsDotOrDotDot(e->d_name)) continue;
        switch (Classify(fd, *e)) {
            case EntryKind::kFile:
                out.files.push_back({e->d_name, e->d_ino});
                break;
            case EntryKind::kFolder:
                if (want_folders) out.folders.emplace_back(e->d_name);
                break;
            case EntryKind::kIgnored:
                break;
        }
    }
    return true;
}

// Where a walk puts each match: the index of the mask, the folder (ending in "/"), the name,
// and the file's device and inode.
using MatchSink = std::function<void(std::size_t mask, const std::string& folder,
                                     const std::string& name, dev_t device, ino_t inode)>;

// The mask pieces of a walk, with those that match every name marked, so that their names
// need not be looked at.
struct WalkMasks {
    explicit WalkMasks(const std::vector<std::string_view>& masks) : pieces(masks) {
        for (const auto m : pieces) everything.push_back(MatchesEverything(m));
    }
    const std::vector<std::string_view>& pieces;
    std::vector<bool> everything;
};

// A folder's files, sorted, offered to every mask in turn.
void OfferFiles(const std::string& folder, const Entries& entries, const WalkMasks& masks,
                const MatchSink& sink) {
    for (std::size_t k = 0; k < masks.pieces.size(); ++k) {
        if (masks.pieces[k].empty()) continue;
        for (const auto& file : entries.files) {
            if (masks.everything[k] || MatchWildOrDot(file.name, masks.pieces[k])) {
                sink(k, folder, file.name, entries.device, file.inode);
            }
        }
    }
}

// Pushed in reverse, so the sub-folders come off the stack in sorted order.
void PushSubFolders(const std::string& folder, std::vector<std::string>& names,
                    std::vector<std::string>& stack) {
    for (auto& sub : names) sub += '/';
    // Sorted as the paths they form, so the result agrees with a sorted path list.
    std::sort(names.begin(), names.end(), NameLess);
    for (auto it = names.rbegin(); it != names.rend(); ++it) stack.push_back(folder + *it);
}

// Iterative depth-first walk, parents' files before their sub-folders; every folder is read
// once and its files are offered to every mask.
void Walk(const std::string& start, const std::vector<std::string_view>& masks, bool recursive,
          const ScanTick& on_folder, const MatchSink& sink) {
    const WalkMasks walk_masks(masks);
    std::vector<std::string> stack{start};
    Entries entries;
    bool is_start = true;
    while (!stack.empty()) {
        const std::string folder = std::move(stack.back());
        stack.pop_back();
        if (on_folder) on_folder();
        if (!ReadFolder(folder, std::exchange(is_start, false), recursive, entries)) continue;
        std::sort(entries.files.begin(), entries.files.end(),
                  [](const FileEntry& a, const FileEntry& b) { return NameLess(a.name, b.name); });
        OfferFiles(folder, entries, walk_masks, sink);
        if (recursive) PushSubFolders(folder, entries.folders, stack);
    }
}

// The pieces of a mask text, in order; empty pieces keep their place and match nothing.
std::vector<std::string_view> SplitMasks(std::string_view mask) {
    std::vector<std::string_view> masks;
    while (true) {
        const std::size_t semi = mask.find(';');
        masks.push_back(mask.substr(0, semi));
        if (semi == std::string_view::npos) break;
        mask.remove_prefix(semi + 1);
    }
    return masks;
}

bool AllEmpty(const std::vector<std::string_view>& masks) {
    return std::all_of(masks.begin(), masks.end(), [](std::string_view m) { return m.empty(); });
}

}  // namespace

bool MatchesMask(std::string_view name, std::string_view mask) {
    if (mask.empty()) return false;
    return MatchesEverything(mask) || MatchWildOrDot(name, mask);
}

std::string NormalizeStartFolder(const std::string& start_folder) {
    std::string folder = start_folder;
    if (folder.empty()) {
        std::string buf(PATH_MAX, '\0');
        if (getcwd(buf.data(), buf.size()) != nullptr) {
            folder.assign(buf.c_str());
        } else {
            folder = ".";
        }
    }
    if (folder.back() != '/') folder += '/';
    return folder;
}

namespace {

// One walk serves every mask: the results are put together mask by mask, as if the tree had
// been walked once per mask. make turns a match into an item of the list.
template <typename Item, typename Make>
std::vector<Item> Collect(const std::string& start_folder, const std::string& mask, bool recursive,
                          const ScanTick& on_folder, Make make) {
    const std::vector<std::string_view> masks = SplitMasks(mask);
    if (AllEmpty(masks)) return {};
    std::vector<std::vector<Item>> found(masks.size());
    Walk(NormalizeStartFolder(start_folder), masks, recursive, on_folder,
         [&found, &make](std::size_t k, const std::string& folder, const std::string& name,
                         dev_t device, ino_t inode) {
             std::string path;
             path.reserve(folder.size() + name.size());
             path.append(folder).append(name);
             found[k].push_back(make(std::move(path), device, inode));
         });
    if (found.size() == 1) return std::move(found.front());
    std::size_t total = 0;
    for (const auto& list : found) total += list.size();
    std::vector<Item> result;
    result.reserve(total);
    for (auto& list : found) {
        for (auto& item : list) result.push_back(std::move(item));
    }
    return result;
}

}  // namespace

std::vector<std::string> CollectFiles(const std::string& start_folder, const std::string& mask,
                                      bool recursive, const ScanTick& on_folder) {
    return Collect<std::string>(start_folder, mask, recursive, on_folder,
                                [](std::string&& path, dev_t, ino_t) { return std::move(path); });
}

std::vector<ScannedFile> CollectFileIds(const std::string& start_folder, const std::string& mask,
                                        bool recursive, const ScanTick& on_folder) {
    return Collect<ScannedFile>(start_folder, mask, recursive, on_folder,
                                [](std::string&& path, dev_t device, ino_t inode) {
                                    return ScannedFile{std::move(path), device, inode};
                                });
}

void ForEachFile(const std::string& start_folder, const std::string& mask, bool recursive,
                 const FileSink& on_file, const ScanTick& on_folder) {
    const std::vector<std::string_view> masks = SplitMasks(mask);
    if (AllEmpty(masks)) return;
    const std::string start = NormalizeStartFolder(start_folder);
    const MatchSink sink = [&on_file](std::size_t, const std::string& folder,
                                      const std::string& name, dev_t,
                                      ino_t) { on_file(folder, name); };
    if (masks.size() == 1) {
        Walk(start, masks, recursive, on_folder, sink);
        return;
    }
    // Nothing is kept, so the order of the pieces needs one walk per piece.
    for (const auto m : masks) {
        if (!m.empty()) Walk(start, {m}, recursive, on_folder, sink);
    }
}

bool FolderExists(const std::string& path) {
    if (path.empty()) return false;
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::int64_t QueryFileSize(const std::string& path) {
    if (path.empty()) return -1;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return -1;
    if (S_ISDIR(st.st_mode)) return 0;
    return static_cast<std::int64_t>(st.st_size);
}

bool PathExists(const std::string& path) {
    return QueryFileSize(path) != -1;
}

}  // namespace varnock
