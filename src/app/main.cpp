#include <QApplication>

#include "app/dialogs.h"
#include "app/tform1.h"
#include "app/window_support.h"
#include "crypto/twofish_engine.h"
#include "upload/profile_store.h"

int main(int argc, char** argv) {
    varnock::InitTwofishTables();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Varnock"));
    varnock::QtDialogs dialogs;
    varnock::TForm1 form(dialogs, varnock::ProfileStorePath());
    form.show();
    return QApplication::exec();
}
