/*
 * Stands in for Dialogs in tests. Each call first records its arguments in a public vector, then
 * takes the next scripted answer from the front of its deque. When the deque is empty it falls
 * back to a cancel or, for message boxes, a default button.
 */
#include "support/scripted_dialogs.h"

namespace varnock::test {

BoxCall ScriptedDialogs::OnlyBox() const {
    if (boxes.size() == 1) return boxes.front();
    // With two boxes, caption and text both become "2 boxes shown | A: x | B: y", and the box has
    // NoButton.
    QString shown = QString::number(boxes.size()) + QStringLiteral(" boxes shown");
    for (const BoxCall& box : boxes) shown += QStringLiteral(" | ") + box.caption + ": " + box.text;
    return {QMessageBox::NoIcon, shown, shown, QMessageBox::NoButton};
}

QMessageBox::StandardButton ScriptedDialogs::Message(QWidget*, QMessageBox::Icon icon,
                                                     const QString& caption, const QString& text,
                                                     QMessageBox::StandardButtons buttons) {
    boxes.push_back({icon, caption, text, buttons});
    if (!answers.empty()) {
        const QMessageBox::StandardButton answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // Without a scripted answer: No when the box offers No, otherwise Ok, even if Ok is not among
    // the buttons.
    return buttons.testFlag(QMessageBox::No) ? QMessageBox::No : QMessageBox::Ok;
}

std::optional<std::vector<std::string>> ScriptedDialogs::OpenFiles(QWidget*, const QString& title,
                                                                   bool several) {
    file_dialogs.emplace_back(title, several);
    if (files.empty()) return std::nullopt;
    auto next = files.front();
    files.pop_front();
    return next;
}

bool ScriptedDialogs::BrowseForFolder(QWidget*, FolderBrowserSettings& settings) {
    browsers.push_back(settings);
    if (folders.empty()) return false;
    // A nullopt entry uses up its turn and cancels that browser.
    const std::optional<std::string> next = folders.front();
    folders.pop_front();
    if (!next) return false;
    // The chosen folder reaches the caller through its settings.
    settings.return_path = *next;
    return true;
}

bool ScriptedDialogs::OpenWithDesktop(const std::string& path) {
    opened.push_back(path);
    return open_succeeds;
}

bool ScriptedDialogs::PreviewRename(QWidget*, const std::vector<PreviewRow>& rows) {
    previews.push_back(rows);
    if (preview_answers.empty()) return false;
    const bool answer = preview_answers.front();
    preview_answers.pop_front();
    return answer;
}

bool ScriptedDialogs::ChooseFile(QWidget*, FileDialogSettings& settings) {
    file_choosers.push_back(settings);
    if (chosen_files.empty()) return false;
    // As with folders, a nullopt entry is one cancelled showing.
    const std::optional<std::string> next = chosen_files.front();
    chosen_files.pop_front();
    if (!next) return false;
    settings.file_name = *next;
    return true;
}

}  // namespace varnock::test
