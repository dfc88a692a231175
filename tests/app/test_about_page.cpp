// The About page's link labels and hidden message, driven by real mouse events offscreen.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QTest>
#include <QWidget>
#include <string>
#include <vector>

#include "app/gtest_qt_app.h"
#include "app/pages/about_text.h"
#include "app/widgets/url_label.h"
#include "support/scripted_dialogs.h"
#include "upload/profiles/scrambler.h"

namespace varnock {
namespace {

using test::BoxCall;
using test::ScriptedDialogs;

// A top-level page holding one link label, shown offscreen.
class LinkLabel : public ::testing::Test {
  protected:
    // The opener stands in for launching a browser: it records each URL and reports success, so
    // clicks can be counted. Waiting for the window to be exposed makes the offscreen page
    // visible, so it takes mouse events.
    void SetUp() override {
        page_.resize(200, 80);
        link_->move(20, 20);
        link_->SetUrl(SiteUrl());
        link_->SetOpener([this](const QUrl& url) {
            opened_.push_back(url);
            return true;
        });
        page_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page_));
    }

    // Hover is produced by sending an enter event straight to the label, with the centre in label,
    // page and screen coordinates, so no real pointer has to move.
    void Enter() {
        QEnterEvent enter(Inside(), link_->mapTo(&page_, Inside()), link_->mapToGlobal(Inside()));
        QApplication::sendEvent(link_, &enter);
    }
    void Leave() {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(link_, &leave);
    }
    QPoint Inside() const { return link_->rect().center(); }
    // A point 30 pixels beyond the bottom-right corner, off the label, for releasing the button
    // away from it.
    QPoint Outside() const { return link_->rect().bottomRight() + QPoint(30, 30); }

    // The label's state shows as the WindowText colour of its palette.
    QColor Color() const { return link_->palette().color(QPalette::WindowText); }
    bool Underlined() const { return link_->font().underline(); }

    QWidget page_;
    // page_ is declared before the label, so the parent exists when the label is built and
    // outlives it. The label, destroyed first, leaves its parent before the page could delete it
    // as a child.
    TProUrlLabel label_{QStringLiteral("Visit Site"), &page_};
    TProUrlLabel* const link_ = &label_;
    std::vector<QUrl> opened_;
};

// The colours walk through the states: blue at rest, red and underlined while hovered or pressed,
// and after a completed click a darker navy at rest.
TEST_F(LinkLabel, ColoursFollowHoverPressAndVisit) {
    EXPECT_EQ(link_->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(Color(), QColor(Qt::blue));
    EXPECT_FALSE(Underlined());

    Enter();
    EXPECT_EQ(Color(), QColor(Qt::red));
    EXPECT_TRUE(Underlined());
    Leave();
    EXPECT_EQ(Color(), QColor(Qt::blue));
    EXPECT_FALSE(Underlined());
    EXPECT_TRUE(opened_.empty());

    // Pressing turns it red; the completed click opens the site once.
    Enter();
    QTest::mousePress(link_, Qt::LeftButton, {}, Inside());
    EXPECT_EQ(Color(), QColor(Qt::red));
    QTest::mouseRelease(link_, Qt::LeftButton, {}, Inside());
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], SiteUrl());
    EXPECT_EQ(Color(), QColor(Qt::red));  // still hovered
    Leave();
    // Once the link was visited, its resting colour is navy (0, 0, 0x80) instead of blue.
    EXPECT_EQ(Color(), QColor(0, 0, 0x80));
    EXPECT_FALSE(Underlined());
    Enter();
    EXPECT_EQ(Color(), QColor(Qt::red));
    EXPECT_TRUE(Underlined());
}

// The page font is set after the label exists; the label must take it over and underline it on
// hover without losing the family or the size of 13.
TEST_F(LinkLabel, KeepsThePagesFontWhileUnderlined) {
    QFont page_font(QStringLiteral("DejaVu Serif"), 13);
    page_.setFont(page_font);
    Enter();
    EXPECT_TRUE(Underlined());
    EXPECT_EQ(link_->font().pointSize(), 13);
    EXPECT_EQ(link_->font().family(), page_font.family());
    Leave();
    EXPECT_FALSE(Underlined());
    EXPECT_EQ(link_->font().pointSize(), 13);
}

TEST_F(LinkLabel, OpensOnlyWhenTheLeftButtonIsReleasedOverIt) {
    Enter();
    QTest::mousePress(link_, Qt::LeftButton, {}, Inside());
    EXPECT_EQ(Color(), QColor(Qt::red));
    // Pressed inside but released outside: no open, and the link is not marked visited.
    QTest::mouseRelease(link_, Qt::LeftButton, {}, Outside());
    EXPECT_TRUE(opened_.empty());
    EXPECT_FALSE(link_->Visited());
    Leave();
    EXPECT_EQ(Color(), QColor(Qt::blue));

    // Right and middle clicks never open the site.
    QTest::mouseClick(link_, Qt::RightButton, {}, Inside());
    QTest::mouseClick(link_, Qt::MiddleButton, {}, Inside());
    EXPECT_TRUE(opened_.empty());

    QTest::mouseClick(link_, Qt::LeftButton, {}, Inside());
    EXPECT_EQ(opened_.size(), 1u);
}

TEST(AboutText, LinksAndTermsHoldWhatTheyShould) {
    EXPECT_EQ(SiteUrl().scheme(), "https");
    EXPECT_EQ(MailUrl().scheme(), "mailto");
    const QString terms = TermsOfUseText();
    for (const char* part : {"full responsibility", "misuse", "free of charge", "warranty",
                             "non-profit", "\"Varnock 1.03\"", "permission", "withdraw",
                             "The Varnock Team", "varnock@example.org"}) {
        EXPECT_TRUE(terms.contains(QString::fromUtf8(part))) << part;
    }
}

// The message must be stored only scrambled: same length, no readable product name. Scrambling the
// plain text again must give exactly the stored bytes, so the scrambling is repeatable.
TEST(AboutText, TheHiddenMessageIsKeptOnlyScrambled) {
    const std::string clear =
        "You found the hidden note! Thank you for using Varnock - take good care of your files.";
    const std::string_view kept = ScrambledHiddenMessage();
    EXPECT_EQ(kept.size(), clear.size());
    EXPECT_EQ(kept.find("Varnock"), std::string_view::npos);
    EXPECT_EQ(HiddenMessage().toStdString(), clear);
    std::string again = clear;
    ScramblePassword(again);
    EXPECT_EQ(again, kept);
}

class HiddenMessageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        page_.resize(200, 60);
        heading_->move(2, 0);
        page_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page_));
    }

    void DoubleClick() { QTest::mouseDClick(heading_, Qt::LeftButton, {}, QPoint(5, 5)); }
    void SingleClick() { QTest::mouseClick(heading_, Qt::LeftButton, {}, QPoint(5, 5)); }

    ScriptedDialogs dialogs_;
    QWidget page_;
    QLabel label_{QStringLiteral("License Agreement:"), &page_};
    QLabel* const heading_ = &label_;
    IconCache icons_;
    // The page environment routes message boxes to dialogs_, which records each box instead of
    // showing it.
    PageEnv env_{dialogs_, &page_, &page_, icons_, nullptr};
};

TEST_F(HiddenMessageTest, EveryFifthDoubleClickShowsTheMessage) {
    HiddenMessageTrigger hidden(env_, *heading_);
    hidden.Reset();
    for (int i = 1; i <= 15; ++i) {
        DoubleClick();
        // Whole fifths of the count: after 4 double-clicks 0 boxes, after 5 one, after 10 two,
        // after 15 three.
        const size_t expected = static_cast<size_t>(i / 5);
        ASSERT_EQ(dialogs_.boxes.size(), expected) << "after double-click " << i;
    }
    for (const BoxCall& box : dialogs_.boxes) {
        EXPECT_EQ(box.icon, QMessageBox::NoIcon);
        EXPECT_EQ(box.caption, "Varnock 1.03");
        EXPECT_EQ(box.text, HiddenMessage());
        EXPECT_EQ(box.buttons, QMessageBox::Ok);
    }
    // Each fifth double-click brings the count back to 0, so after 15 it stands at 0.
    EXPECT_EQ(hidden.Count(), 0);
}

TEST_F(HiddenMessageTest, SingleClicksNeitherCountNorReset) {
    HiddenMessageTrigger hidden(env_, *heading_);
    for (int i = 0; i < 4; ++i) DoubleClick();
    for (int i = 0; i < 12; ++i) SingleClick();
    // A right-button double-click does not count either.
    QTest::mouseDClick(heading_, Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_TRUE(dialogs_.boxes.empty());
    EXPECT_EQ(hidden.Count(), 4);
    DoubleClick();
    EXPECT_EQ(dialogs_.boxes.size(), 1u);

    // Window creation starts the count afresh.
    for (int i = 0; i < 3; ++i) DoubleClick();
    // The 3 double-clicks since the last message are dropped, so 4 more are not enough and the
    // fifth shows the second box.
    hidden.Reset();
    for (int i = 0; i < 4; ++i) DoubleClick();
    EXPECT_EQ(dialogs_.boxes.size(), 1u);
    DoubleClick();
    EXPECT_EQ(dialogs_.boxes.size(), 2u);
}

}  // namespace
}  // namespace varnock
