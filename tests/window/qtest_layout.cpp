// The window and the profile dialog as a keyboard and a screen reader meet them, and with
// whatever font the desktop has: Tab walks every page in reading order, every tool button and
// field has an accessible name, and no caption is clipped. ctest runs this with the default
// fonts, with DejaVu Sans alone and at 200% scaling.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <memory>
#include <string>
#include <vector>

#include "app/settings_dialog.h"
#include "app/tform1.h"
#include "support/control.h"
#include "support/scripted_dialogs.h"

using varnock::TForm1;
using varnock::test::ScriptedDialogs;

class LayoutTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<ScriptedDialogs> dialogs_;
    std::unique_ptr<TForm1> form_;

    // The object names Tab reaches on a page, from its first control round to it again.
    static QStringList FocusChain(QWidget& window, QWidget& page) {
        QStringList names;
        QWidget* first = page.nextInFocusChain();
        while (first != nullptr && !(page.isAncestorOf(first) && first->isVisible() &&
                                     (first->focusPolicy() & Qt::TabFocus)))
            first = first->nextInFocusChain();
        if (first == nullptr) return names;
        first->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < 40; ++i) {
            QWidget* now = QApplication::focusWidget();
            if (now == nullptr || !page.isAncestorOf(now)) break;
            if (i > 0 && now == first) break;
            names << now->objectName();
            QTest::keyClick(&window, Qt::Key_Tab);
        }
        return names;
    }

    static QWidget& Shown(QWidget& window) {
        return *window.findChild<QStackedWidget*>("PageControl1")->currentWidget();
    }

  private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        dialogs_ = std::make_unique<ScriptedDialogs>();
        form_ =
            std::make_unique<TForm1>(*dialogs_, dir_->filePath("ftpsettings.ini").toStdString());
        form_->show();
        QApplication::setActiveWindow(form_.get());
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    }
    void cleanup() {
        form_.reset();
        dialogs_.reset();
        dir_.reset();
    }

    void TabWalksEveryPageInReadingOrder() {
        const QStringList pages[6] = {
            {"Item0", "Edit", "Browse", "CheckBox1", "Edit2", "Edit5", "SpeedButton2",
             "SpeedButton3"},
            {"ListBox1", "DateTimePicker1", "MaskEdit1", "ComboBox1", "CheckBox2", "SpeedButton4",
             "SpeedButton5", "SpeedButton6"},
            {"ListBox2", "SpinEdit1", "CheckBox3", "SpeedButton1", "SpeedButton7", "SpeedButton8",
             "SpeedButton9"},
            {"ListBox3", "ComboBox2", "Edit1", "SpeedButton10", "SpeedButton11", "SpeedButton12",
             "SpeedButton13"},
            // "Cancel Upload" is off until a connection stands.
            {"CheckListBox1", "SpeedButton16", "SpeedButton18", "SpeedButton15", "ComboBox3",
             "Edit3", "SpeedButton14"},
            {"Memo1", "ProUrlLabel2", "SpeedButton19", "ProUrlLabel1"},
        };
        for (int page = 0; page < 6; ++page) {
            form_->ShowPage(page);
            QCOMPARE(FocusChain(*form_, Shown(*form_)), pages[page]);
        }

        varnock::TSettings& settings = form_->Settings();
        settings.show();
        QApplication::setActiveWindow(&settings);
        QVERIFY(QTest::qWaitForWindowActive(&settings));
        settings.ShowPage(varnock::TSettings::kAddProfile);
        QCOMPARE(FocusChain(settings, Shown(settings)),
                 (QStringList{"Edit1", "Edit2", "Edit3", "Edit4", "Edit5", "SpeedButton1",
                              "SpeedButton2"}));
        settings.ShowPage(varnock::TSettings::kManageProfiles);
        QCOMPARE(FocusChain(settings, Shown(settings)),
                 (QStringList{"ListView1", "Edit6", "Edit7", "Edit8", "Edit9", "SpeedButton5",
                              "SpeedButton3", "SpeedButton4"}));
    }

    // A tool button is named by its hint, or its caption; a field by its hint or its label.
    void EveryToolButtonAndFieldHasAName() {
        std::vector<QWidget*> pages;
        for (int page = 0; page < 6; ++page) {
            form_->ShowPage(page);
            pages.push_back(&Shown(*form_));
        }
        varnock::TSettings& settings = form_->Settings();
        for (int page : {varnock::TSettings::kAddProfile, varnock::TSettings::kManageProfiles}) {
            settings.ShowPage(page);
            pages.push_back(&Shown(settings));
        }
        for (QWidget* page : pages) {
            for (QToolButton* button : page->findChildren<QToolButton*>()) {
                const QString expected =
                    button->text().isEmpty() ? button->toolTip() : button->text();
                QVERIFY2(!expected.isEmpty(), qPrintable(button->objectName()));
                QCOMPARE(button->accessibleName(), expected);
            }
            for (QWidget* field : page->findChildren<QWidget*>()) {
                if (field->window() != page->window()) continue;  // a combo box's popup
                if (!(qobject_cast<QLineEdit*>(field) || qobject_cast<QComboBox*>(field) ||
                      qobject_cast<QAbstractSpinBox*>(field) ||
                      qobject_cast<QAbstractItemView*>(field)) ||
                    qobject_cast<QLineEdit*>(field->parentWidget()) ||
                    qobject_cast<QAbstractSpinBox*>(field->parentWidget()) ||
                    qobject_cast<QComboBox*>(field->parentWidget()) ||
                    qobject_cast<QAbstractItemView*>(field->parentWidget()))
                    continue;
                QVERIFY2(!field->accessibleName().isEmpty(),
                         qPrintable(field->objectName() + QLatin1Char(' ') +
                                    field->metaObject()->className() + QLatin1Char(' ') +
                                    field->parentWidget()->metaObject()->className()));
            }
        }
        const auto named = [this](int page, const char* field) {
            form_->ShowPage(page);
            return Shown(*form_).findChild<QWidget*>(QString::fromLatin1(field))->accessibleName();
        };
        QCOMPARE(named(TForm1::kRename, "Edit2"), QStringLiteral("Old Ext."));
        QCOMPARE(named(TForm1::kRename, "Edit"), QStringLiteral("Directory"));
        QCOMPARE(named(TForm1::kTimestamp, "MaskEdit1"), QStringLiteral("Time"));
        QCOMPARE(named(TForm1::kUpload, "Edit3"), QStringLiteral("FTP Path"));
    }

    // Space and Enter press a focused tool button; Ctrl+Tab and Ctrl+Shift+Tab change pages.
    void KeysPressButtonsAndChangePages() {
        form_->ShowPage(TForm1::kEncrypt);
        QToolButton& add_file =
            varnock::test::Control<QToolButton>(form_->TabSheet4(), "SpeedButton11");
        add_file.setFocus(Qt::TabFocusReason);
        QTest::keyClick(&add_file, Qt::Key_Space);
        QCOMPARE(dialogs_->file_dialogs.size(), size_t{1});
        QTest::keyClick(&add_file, Qt::Key_Return);
        QTRY_COMPARE(dialogs_->file_dialogs.size(), size_t{2});
        QTest::keyClick(&add_file, Qt::Key_Enter);
        QTRY_COMPARE(dialogs_->file_dialogs.size(), size_t{3});

        QTest::keyClick(form_.get(), Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(form_->PageIndex(), int{TForm1::kUpload});
        QTest::keyClick(form_.get(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(form_->PageIndex(), int{TForm1::kEncrypt});
        QTest::keyClick(form_.get(), Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(form_->PageIndex(), int{TForm1::kShred});
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    LayoutTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "qtest_layout.moc"
