#pragma once
// Dialogs answered in advance by a test, recording every box it was asked to show.

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/support/dialogs.h"

namespace varnock::test {

struct BoxCall {
    QMessageBox::Icon icon;
    QString caption;
    QString text;
    QMessageBox::StandardButtons buttons;
};

class ScriptedDialogs final : public Dialogs {
  public:
    // Answers in order; a box without one gets "No" for a question and "OK" otherwise.
    std::deque<QMessageBox::StandardButton> answers;
    // Chosen files per dialog; nullopt is a cancel. None left: cancel.
    std::deque<std::optional<std::vector<std::string>>> files;
    // Chosen folders per browser; nullopt is a cancel. None left: cancel.
    std::deque<std::optional<std::string>> folders;
    bool open_succeeds = true;
    // Files chosen in ChooseFile per showing; nullopt is a cancel. None left: cancel.
    std::deque<std::optional<std::string>> chosen_files;
    // Answers to rename previews in order; none left: "Cancel".
    std::deque<bool> preview_answers;
    std::vector<std::vector<PreviewRow>> previews;  // the rows of each preview shown

    std::vector<BoxCall> boxes;
    std::vector<std::pair<QString, bool>> file_dialogs;  // title, several
    std::vector<FolderBrowserSettings> browsers;         // settings as each browser opened
    std::vector<std::string> opened;
    std::vector<FileDialogSettings> file_choosers;  // settings as each ChooseFile opened

    // The one box shown. Unless exactly one was, a box with no buttons whose caption and text
    // list what was shown, so the comparisons that follow fail and say why.
    BoxCall OnlyBox() const;

    QMessageBox::StandardButton Message(QWidget*, QMessageBox::Icon icon, const QString& caption,
                                        const QString& text,
                                        QMessageBox::StandardButtons buttons) override;

    std::optional<std::vector<std::string>> OpenFiles(QWidget*, const QString& title,
                                                      bool several) override;

    bool BrowseForFolder(QWidget*, FolderBrowserSettings& settings) override;

    bool OpenWithDesktop(const std::string& path) override;

    bool PreviewRename(QWidget*, const std::vector<PreviewRow>& rows) override;

    bool ChooseFile(QWidget*, FileDialogSettings& settings) override;
};

}  // namespace varnock::test
