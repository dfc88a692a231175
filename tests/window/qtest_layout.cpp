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
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogs/settings_dialog.h"
#include "app/tform1.h"
#include "app/widgets/fitted_combo_box.h"
#include "app/widgets/radio_group.h"
#include "support/control.h"
#include "support/roles.h"
#include "support/scripted_dialogs.h"
#include "support/window_fixture.h"

using varnock::TForm1;
using varnock::test::Control;
using varnock::test::ScriptedDialogs;
namespace roles = varnock::test::roles;

class LayoutTest : public QObject, public varnock::test::WindowFixture {
    Q_OBJECT

  private:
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

    // The height the glyphs of text take: what is cut off when the box is lower. (A font's
    // line spacing can be well above it: Nimbus Sans asks for a third more than its glyphs.)
    static int Ink(const QFontMetrics& fm, const QString& text) {
        return text.isEmpty() ? 0 : fm.tightBoundingRect(text).height();
    }

    // The room a tool button's style leaves its caption: inside the frame, beside the icon.
    static QSize ToolButtonTextRoom(const QToolButton& button) {
        const int frame =
            button.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &button);
        QSize room = button.size() - QSize(2 * frame, 2 * frame);
        if (!button.icon().isNull() && button.toolButtonStyle() == Qt::ToolButtonTextBesideIcon)
            room.rwidth() -= button.iconSize().width() + 4;
        return room;
    }

    // What does not fit on a page: each control whose text needs more room than the layout
    // gives it, named with what it needs and what it has. A label or check box may reach to
    // the next control on its right (or the page's edge) and to the next one below it; a
    // button, tab or field has its own box.
    static QStringList Overflows(QWidget& page) {
        QStringList found;
        const auto place = [&page](const QWidget* w) {
            return QRect(w->mapTo(&page, QPoint(0, 0)), w->size());
        };
        std::vector<QWidget*> all;
        for (QWidget* w : page.findChildren<QWidget*>()) {
            if (w->window() == page.window() && w->isVisibleTo(&page)) all.push_back(w);
        }
        // Room to the right and below: up to the nearest control that is not one of w's own
        // ancestors or descendants.
        const auto room = [&](const QWidget* w) {
            const QRect r = place(w);
            int right = page.width(), bottom = page.height();
            for (const QWidget* other : all) {
                if (other == w || other->isAncestorOf(w) || w->isAncestorOf(other) ||
                    qobject_cast<const QStackedWidget*>(other) != nullptr)
                    continue;
                const QRect o = place(other);
                if (o.left() >= r.left() + 1 && o.top() < r.bottom() && o.bottom() > r.top())
                    right = std::min(right, o.left());
                if (o.top() >= r.top() + 1 && o.left() < r.right() && o.right() > r.left())
                    bottom = std::min(bottom, o.top());
            }
            return QSize(right - r.left(), bottom - r.top());
        };
        const auto check = [&found](const QWidget* w, QSize needs, QSize has) {
            if (needs.width() > has.width() || needs.height() > has.height()) {
                found << QStringLiteral("%1 %2 needs %3x%4, has %5x%6")
                             .arg(w->objectName(),
                                  QString::fromLatin1(w->metaObject()->className()))
                             .arg(needs.width())
                             .arg(needs.height())
                             .arg(has.width())
                             .arg(has.height());
            }
        };
        for (QWidget* w : all) {
            const QFontMetrics fm(w->font());
            QStyle* style = w->style();
            if (auto* label = qobject_cast<QLabel*>(w)) {
                if (label->text().isEmpty() || !label->pixmap().isNull() || label->wordWrap())
                    continue;
                check(label, QSize(fm.horizontalAdvance(label->text()), Ink(fm, label->text())),
                      room(label));
            } else if (auto* box = qobject_cast<QCheckBox*>(w)) {
                // The indicator, the gap and the text, beside each other.
                const int indicator = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box);
                const int gap = style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box);
                const QSize space = room(box);
                check(box,
                      QSize(indicator + gap + fm.horizontalAdvance(box->text()),
                            std::max(Ink(fm, box->text()),
                                     style->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, box))),
                      QSize(std::max(space.width(), box->width()), space.height()));
            } else if (auto* radio = qobject_cast<QRadioButton*>(w)) {
                const int indicator =
                    style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, radio);
                const int gap =
                    style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, radio);
                check(radio,
                      QSize(indicator + gap + fm.horizontalAdvance(radio->text()), fm.height()),
                      radio->size());
            } else if (auto* button = qobject_cast<QToolButton*>(w)) {
                if (button->toolButtonStyle() == Qt::ToolButtonIconOnly) continue;
                check(button, QSize(fm.horizontalAdvance(button->text()), fm.height()),
                      ToolButtonTextRoom(*button));
            } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
                if (qobject_cast<QComboBox*>(edit->parentWidget())) continue;
                QStyleOptionFrame frame;
                frame.initFrom(edit);
                frame.rect = edit->rect();
                frame.lineWidth = edit->hasFrame() ? style->pixelMetric(
                                                         QStyle::PM_DefaultFrameWidth, &frame, edit)
                                                   : 0;
                const QRect text = style->subElementRect(QStyle::SE_LineEditContents, &frame, edit)
                                       .marginsRemoved(edit->textMargins())
                                       .adjusted(2, 1, -2, -1);  // the edit's own margins
                // A spin box's edit shows its value; others show what they hold.
                check(
                    edit,
                    QSize(fm.horizontalAdvance(edit->displayText()), Ink(fm, edit->displayText())),
                    text.size());
            } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
                QStyleOptionComboBox option;
                option.initFrom(combo);
                option.editable = combo->isEditable();
                option.frame = combo->hasFrame();
                const QRect field = style->subControlRect(QStyle::CC_ComboBox, &option,
                                                          QStyle::SC_ComboBoxEditField, combo);
                // The closed box shows its item whole or shortened, never cut off; the list
                // that drops down shows every item whole.
                auto* fitted = qobject_cast<varnock::FittedComboBox*>(combo);
                int widest = 0;
                for (int i = 0; i < combo->count(); ++i)
                    widest = std::max(widest, fm.horizontalAdvance(combo->itemText(i)));
                if (fitted == nullptr) {
                    check(combo, QSize(widest, fm.height()), field.adjusted(1, 0, -1, 0).size());
                    continue;
                }
                for (int i = 0; i < combo->count(); ++i) {
                    combo->setCurrentIndex(i);
                    check(combo, QSize(fm.horizontalAdvance(fitted->ShownText()), fm.height()),
                          field.adjusted(1, 0, -1, 0).size());
                }
                combo->setCurrentIndex(-1);
                combo->showPopup();
                check(combo->view(), QSize(combo->view()->sizeHintForColumn(0), 0),
                      combo->view()->viewport()->size());
                combo->hidePopup();
            }
        }
        return found;
    }

    static QWidget& Shown(QWidget& window) {
        return *window.findChild<QStackedWidget*>(roles::window::kPages)->currentWidget();
    }

  private slots:
    void init() {
        QVERIFY(OpenWindow());
        QVERIFY(ShowActive());
    }
    void cleanup() {
        CloseWindow();
        dir_.reset();
    }

    void TabWalksEveryPageInReadingOrder() {
        const QStringList pages[6] = {
            {roles::rename::kFirstMethod, roles::rename::kFolderEdit, roles::rename::kFolderBrowse,
             roles::rename::kSubfolders, roles::rename::kOld, roles::rename::kNew,
             roles::rename::kStart, roles::rename::kExit},
            {roles::timestamp::kList, roles::timestamp::kDate, roles::timestamp::kTime,
             roles::timestamp::kScope, roles::timestamp::kSubfolders, roles::timestamp::kAddFolder,
             roles::timestamp::kStart, roles::timestamp::kExit},
            {roles::shred::kList, roles::shred::kPasses, roles::shred::kSubfolders,
             roles::shred::kAddFolder, roles::shred::kAddFiles, roles::shred::kStart,
             roles::shred::kExit},
            {roles::encrypt::kList, roles::encrypt::kAlgorithm, roles::encrypt::kPassword,
             roles::encrypt::kAddFolder, roles::encrypt::kAddFiles, roles::encrypt::kStart,
             roles::encrypt::kExit},
            // "Cancel Upload" is off until a connection stands.
            {roles::upload::kList, roles::upload::kSettings, roles::upload::kOpenList,
             roles::upload::kStart, roles::upload::kProfile, roles::upload::kPath,
             roles::upload::kExit},
            {roles::about::kTerms, roles::about::kMail, roles::about::kExit, roles::about::kSite},
        };
        for (int page = 0; page < 6; ++page) {
            form_->ShowPage(page);
            const QStringList chain = FocusChain(*form_, Shown(*form_));
            QVERIFY2(chain == pages[page], qPrintable(chain.join(QLatin1Char(' '))));
        }

        varnock::TSettings& settings = form_->Settings();
        settings.show();
        QApplication::setActiveWindow(&settings);
        QVERIFY(QTest::qWaitForWindowActive(&settings));
        settings.ShowPage(varnock::TSettings::kAddProfile);
        // No Secret Service answers here; where one does, its box follows the password.
        QCOMPARE(
            FocusChain(settings, Shown(settings)),
            (QStringList{roles::profiles::kName, roles::profiles::kServer, roles::profiles::kPort,
                         roles::profiles::kUser, roles::profiles::kPassword, roles::profiles::kMode,
                         roles::profiles::kSecurity, roles::profiles::kAdd,
                         roles::profiles::kAddClose}));
        settings.OfferKeyring(true);
        QCOMPARE(FocusChain(settings, Shown(settings)),
                 (QStringList{roles::profiles::kName, roles::profiles::kServer,
                              roles::profiles::kPort, roles::profiles::kUser,
                              roles::profiles::kPassword, roles::profiles::kInKeyring,
                              roles::profiles::kMode, roles::profiles::kSecurity,
                              roles::profiles::kAdd, roles::profiles::kAddClose}));
        settings.ShowPage(varnock::TSettings::kManageProfiles);
        QCOMPARE(FocusChain(settings, Shown(settings)),
                 (QStringList{roles::profiles::kList, roles::profiles::kEditName,
                              roles::profiles::kEditServer, roles::profiles::kEditPort,
                              roles::profiles::kEditUser, roles::profiles::kDelete,
                              roles::profiles::kApply, roles::profiles::kManageClose}));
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
    }

    // Each field is named by what it holds, also after a choice relabels it.
    // Each step acts first, and what it chose stays chosen for the rows after it.
    void FieldsAreNamedByWhatTheyHold() {
        QWidget& rename = form_->TabSheet1();
        varnock::RadioGroup& method = Control<varnock::RadioGroup>(rename, roles::rename::kMethod);
        varnock::TSettings& settings = form_->Settings();
        QComboBox& security = Control<QComboBox>(settings, roles::profiles::kSecurity);
        const auto click = [](QAbstractButton& button) {
            return [&button] { QTest::mouseClick(&button, Qt::LeftButton); };
        };
        const auto secure = [&security](int item) {
            return [&security, item] { security.setCurrentIndex(item); };
        };
        const struct {
            std::function<void()> step;
            QWidget& window;
            const char* field;
            const char* name;
        } cases[] = {
            {{}, rename, roles::rename::kFolderEdit, "Directory"},
            {{}, rename, roles::rename::kOld, "Old Ext."},
            {{}, rename, roles::rename::kNew, "New Ext."},
            {click(method.Item(1)), rename, roles::rename::kOld, "Extension"},
            {{}, rename, roles::rename::kNew, "Prefix"},
            {click(method.Item(2)), rename, roles::rename::kNew, "Suffix"},
            {click(method.Item(0)), rename, roles::rename::kOld, "Old Ext."},
            {{}, rename, roles::rename::kNew, "New Ext."},
            {{}, form_->TabSheet2(), roles::timestamp::kDate, "Date"},
            {{}, form_->TabSheet2(), roles::timestamp::kTime, "Time"},
            {{}, form_->TabSheet2(), roles::timestamp::kScope, "Times to set"},
            {{}, form_->TabSheet5(), roles::upload::kPath, "FTP Path"},
            {{}, settings, roles::profiles::kMode, "Transfer mode"},
            {{}, settings, roles::profiles::kSecurity, "Security"},
            {{}, settings, roles::profiles::kPinnedCertificate, "Pinned certificate"},
            {secure(2), settings, roles::profiles::kPinnedCertificate, "Pinned host key"},
            {secure(1), settings, roles::profiles::kPinnedCertificate, "Pinned certificate"},
        };
        for (const auto& c : cases) {
            if (c.step) c.step();
            const QWidget* field = c.window.findChild<QWidget*>(QString::fromLatin1(c.field));
            QVERIFY2(field != nullptr, c.field);
            QCOMPARE(field->accessibleName(), QString::fromLatin1(c.name));
        }
    }

    // Every caption, label and field's text fits the room the layout gives it, on every page,
    // both dialog pages and the tabs, with whatever fonts this run has.
    void EveryTextFits() {
        QStringList overflows;
        for (int page = 0; page < 6; ++page) {
            form_->ShowPage(page);
            for (const QString& o : Overflows(Shown(*form_)))
                overflows << QString::number(page) + QLatin1Char(' ') + o;
        }
        // The tabs fit the window's width.
        const QToolButton& last_tab = form_->TabButton(5);
        if (last_tab.geometry().right() >= form_->width()) overflows << QStringLiteral("tabs");
        for (int i = 0; i < 6; ++i) {
            const QToolButton& tab = form_->TabButton(i);
            const QFontMetrics fm(tab.font());
            const QSize room = ToolButtonTextRoom(tab);
            if (fm.horizontalAdvance(tab.text()) > room.width() || fm.height() > room.height())
                overflows << QStringLiteral("tab ") + tab.text();
        }
        varnock::TSettings& settings = form_->Settings();
        settings.OfferKeyring(true);  // as where a Secret Service answers
        for (int page : {varnock::TSettings::kAddProfile, varnock::TSettings::kManageProfiles}) {
            settings.ShowPage(page);
            for (const QString& o : Overflows(Shown(settings)))
                overflows << QStringLiteral("dialog ") + o;
        }
        qInfo() << "font" << QFontInfo(form_->font()).family() << form_->font().pointSizeF()
                << "scale" << form_->devicePixelRatioF();
        // The run says which family it is for (ctest sets it), so a missing font fails it.
        const QString expected = qEnvironmentVariable("VARNOCK_EXPECT_FONT");
        if (!expected.isEmpty()) QVERIFY(QFontInfo(form_->font()).family().startsWith(expected));
        // Pictures are drawn for the screen's pixels, not scaled up.
        const qreal scale = form_->devicePixelRatioF();
        for (QToolButton* button : form_->findChildren<QToolButton*>()) {
            if (button->icon().isNull()) continue;
            const QPixmap picture = button->icon().pixmap(button->iconSize(), scale);
            QCOMPARE(picture.size(), button->iconSize() * scale);
        }
        QVERIFY2(overflows.isEmpty(), qPrintable(overflows.join(QStringLiteral("; "))));
    }

    // Every picture of the pages, both dialog pages and the window's icon (at the sizes window
    // managers take) comes drawn at build time for this scale: drawing them all loads no SVG
    // library, which the start-up would wait for.
    void PicturesComeDrawnAhead() {
        for (int page = 0; page < 6; ++page) {
            form_->ShowPage(page);
            QVERIFY(!form_->grab().isNull());
        }
        varnock::TSettings& settings = form_->Settings();
        settings.OfferKeyring(true);
        for (int page : {varnock::TSettings::kAddProfile, varnock::TSettings::kManageProfiles}) {
            settings.ShowPage(page);
            QVERIFY(!settings.grab().isNull());
        }
        QTRY_VERIFY(!form_->windowIcon().isNull());  // set once the window is first drawn
        const qreal scale = form_->devicePixelRatioF();
        for (int side : {16, 32, 64, 128}) {
            const QPixmap icon = form_->windowIcon().pixmap(QSize(side, side), scale);
            QCOMPARE(icon.size(), QSize(side, side) * scale);
        }
        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray loaded = maps.readAll();
        QVERIFY2(!loaded.contains("Svg") && !loaded.contains("qsvg"), "an SVG was drawn");
        // OpenSSL comes with the first TLS session or age file, libssh2 with the first SFTP
        // connection, not with the window.
        QVERIFY2(!loaded.contains("libcrypto"), "libcrypto was loaded at start");
        QVERIFY2(!loaded.contains("libssh2"), "libssh2 was loaded at start");
    }

    // Space and Enter press a focused tool button; Ctrl+Tab and Ctrl+Shift+Tab change pages.
    void KeysPressButtonsAndChangePages() {
        form_->ShowPage(TForm1::kEncrypt);
        QToolButton& add_file =
            varnock::test::Control<QToolButton>(form_->TabSheet4(), roles::encrypt::kAddFiles);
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

    // F1 shows the About page; Ctrl+Q closes the window, asking nothing when no job runs.
    void F1ShowsAboutAndCtrlQCloses() {
        form_->ShowPage(TForm1::kTimestamp);
        QTest::keyClick(form_.get(), Qt::Key_F1);
        QCOMPARE(form_->PageIndex(), int{TForm1::kAbout});
        QVERIFY(form_->isVisible());
        QTest::keyClick(form_.get(), Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(!form_->isVisible());
        QVERIFY(dialogs_->boxes.empty());
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    LayoutTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "qtest_layout.moc"
