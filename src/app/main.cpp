#include <fontconfig/fontconfig.h>

#include <QApplication>
#include <thread>

#include "app/dialogs.h"
#include "app/tform1.h"
#include "app/window_support.h"
#include "crypto/twofish_engine.h"
#include "upload/profile_store.h"

int main(int argc, char** argv) {
    // Reading fontconfig's configuration is the largest single cost before the window can be
    // drawn, and it needs nothing of Qt: it runs while Qt connects to the display, which
    // asks for no font.
    std::thread font_config([] { FcInit(); });
    varnock::InitTwofishTables();
    QApplication app(argc, argv);
    // Before the first font is asked for, so fontconfig is not read twice.
    font_config.join();
    QApplication::setApplicationName(QStringLiteral("Varnock"));
    // Before any control exists, so none is laid out in the default font first.
    QApplication::setFont(varnock::WindowFont());
    varnock::QtDialogs dialogs;
    varnock::TForm1 form(dialogs, varnock::ProfileStorePath());
    form.show();
    return QApplication::exec();
}
