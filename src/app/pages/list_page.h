#pragma once
// What the three pages with a folder button share: adding a folder's files to a list.

#include <QCheckBox>

#include "app/support/window_support.h"
#include "app/widgets/file_list_panel.h"

namespace varnock {

// Shows the page's folder browser; on OK scans the chosen folder with the mask "*.*",
// recursing when the box is ticked, and adds what it found to the list.
void AddFolderFiles(const PageEnv& env, FolderBrowserSettings& browser, const QCheckBox& recurse,
                    FileListPanel& list);

// Shows the page's file dialog; on OK adds the chosen files to the list.
void AddChosenFiles(const PageEnv& env, const QString& title, bool several, FileListPanel& list);

}  // namespace varnock
