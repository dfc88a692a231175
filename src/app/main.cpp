#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <cstring>
#include <iostream>
#include <string>
#include <variant>

#include "app/dialogs/qt_dialogs.h"
#include "app/support/command_line.h"
#include "app/support/dialogs.h"
#include "app/support/window_support.h"
#include "app/tform1.h"
#include "crypto/twofish_engine.h"
#include "upload/profiles/profile_store.h"
#include "varnock/version.h"

int main(int argc, char** argv) {
    // A file size limit (ulimit -f) fails a write with EFBIG, which the jobs report, instead
    // of ending the program in the middle of a file.
    ::signal(SIGXFSZ, SIG_IGN);
    if (const auto status = varnock::AnswerInfoOption(argc, argv, std::cout)) return *status;
    varnock::InitTwofishTables();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(
        varnock::kAppName.data(), static_cast<qsizetype>(varnock::kAppName.size())));
    // Ties the window to its desktop entry (its icon and name in a Wayland session).
    QGuiApplication::setDesktopFileName(
        QString::fromUtf8(varnock::kAppId.data(), static_cast<qsizetype>(varnock::kAppId.size())));
    // Before any control exists, so none is laid out in the default font first.
    QApplication::setFont(varnock::WindowFont());
    // What Qt left of the arguments: the files and their page.
    std::string cwd(PATH_MAX, '\0');
    cwd.resize(::getcwd(cwd.data(), cwd.size()) != nullptr ? std::strlen(cwd.c_str()) : 0);
    auto parsed = varnock::ParseOpenFiles(argc, argv, cwd);
    if (const auto* error = std::get_if<std::string>(&parsed)) {
        std::cerr << "varnock: " << *error << " (see varnock --help)\n";
        return 2;
    }
    auto& open = std::get<varnock::OpenFiles>(parsed);
    for (const std::string& line : open.missing) std::cerr << line << '\n';

    varnock::QtDialogs dialogs;
    std::string notice;
    varnock::TForm1 form(dialogs, varnock::ProfileStorePath(&notice));
    if (open.page_chosen || !open.files.empty()) {
        form.ShowPage(varnock::TForm1::PageOf(open.page));
        form.WMDropFiles(std::move(open.files));
    }
    form.show();
    if (!notice.empty()) {
        dialogs.Message(&form, QMessageBox::Information, varnock::AppTitle(),
                        QString::fromLocal8Bit(notice + "."), QMessageBox::Ok);
    }
    return QApplication::exec();
}
