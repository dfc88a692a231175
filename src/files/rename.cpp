#include "files/rename.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "files/path_parts.h"

namespace varnock {

std::string NewNameFor(const std::string& path, TRenameMethod method, const std::string& text) {
    const std::size_t ext = ExtensionStart(path);
    const std::string stem = path.substr(0, ext);  // whole path when there is no extension
    switch (method) {
        case rmChangeExt:
            return stem + "." + text;
        case rmAddPrefix: {
            const std::size_t name = NameStart(path);
            return path.substr(0, name) + text + path.substr(name);
        }
        case rmAddSuffix:
            return stem + text + (ext == std::string::npos ? std::string() : path.substr(ext));
    }
    return path;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
    if (rename_noreplace_allowed) {
        if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
            return true;
        }
        if (errno != EINVAL && errno != ENOSYS) return false;
    }
    // The file system cannot rename without replacing: a new link fails when the name is
    // taken, so nothing is ever replaced; then the old name goes.
    if (link(from.c_str(), to.c_str()) != 0) return false;
    if (unlink(from.c_str()) != 0) {
        unlink(to.c_str());
        return false;
    }
    return true;
}

RenameResult RunRenameJob(const RenameRequest& request, const ScanTick& on_folder,
                          JobProgress* progress) {
    RenameResult result;
    auto warn = [&result](RenameOutcome outcome, std::string caption, std::string text) {
        result.outcome = outcome;
        result.report = JobReport{ReportKind::kWarning, std::move(caption), std::move(text)};
        return result;
    };
    if (!FolderExists(request.folder)) {
        return warn(RenameOutcome::kFolderMissing, kDirectoryErrorCaption, kFolderMissingText);
    }
    // A separator in the text would move files into another folder, or out of this one.
    if (request.text.find_first_of(std::string("/\0", 2)) != std::string::npos) {
        return warn(RenameOutcome::kInvalidText, "Warning",
                    "'" + request.text + "' cannot be part of a file name.");
    }
    // Every new name comes from this list, so a renamed file is never met again.
    const std::vector<std::string> paths =
        CollectFiles(request.folder, request.mask, request.recursive, on_folder);
    result.found = paths.size();
    if (paths.empty()) {
        result.outcome = RenameOutcome::kNoMatch;
        result.report =
            JobReport{ReportKind::kInformation, kFileSearchCaption, "No matching files found."};
        return result;
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (progress != nullptr) {
            if (progress->Cancelled()) {
                result.cancelled = true;
                result.outcome = RenameOutcome::kCancelled;
                return result;
            }
            progress->OnFile(i, paths.size(), paths[i]);
        }
        if (!RenameNoReplace(paths[i], NewNameFor(paths[i], request.method, request.text))) {
            ++result.failed;
        }
        if (progress != nullptr) progress->OnDone(i + 1, paths.size());
    }
    if (result.failed > 0) {
        return warn(RenameOutcome::kSomeFailed, "Warning",
                    "Could not rename " + std::to_string(result.failed) +
                        " file(s). They may be in use or missing.");
    }
    return result;
}

}  // namespace varnock
