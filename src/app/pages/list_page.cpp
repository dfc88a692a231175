/*
 * Adds files to a page's list through one of two dialogs: a folder browse followed by a scan, or a
 * file picker. Either path returns without changing the list when its dialog is cancelled.
 */
#include "app/pages/list_page.h"

namespace varnock {

void AddFolderFiles(const PageEnv& env, FolderBrowserSettings& browser, const QCheckBox& recurse,
                    FileListPanel& list) {
    if (!env.dialogs.BrowseForFolder(env.owner, browser)) return;
    std::vector<std::string> found;
    {
        // The guard's block closes before AddPaths, so the list is filled only after the guard is
        // gone.
        const ScanGuard guard(env.controls);
        found = CollectFiles(browser.return_path, "*.*", recurse.isChecked(), ScanGuard::Tick());
    }
    list.AddPaths(std::move(found));
}

void AddChosenFiles(const PageEnv& env, const QString& title, bool several, FileListPanel& list) {
    std::optional<std::vector<std::string>> chosen =
        env.dialogs.OpenFiles(env.owner, title, several);
    if (chosen) list.AddPaths(std::move(*chosen));
}

}  // namespace varnock
