/*
 * Builds the Timestamp page and runs its stamping job. The folder button fills ListBox1 through
 * the shared list helper. The start button reads the picked day, the masked time text and the
 * scope choice, then passes them with a copy of the list to RunStampJob on the job runner. The
 * page checks neither the time text nor the scope; it passes them as they are. Whatever the job
 * returns goes to ShowReport.
 */
#include "app/pages/timestamp_page.h"

#include <memory>

#include <chrono>
#include <optional>

#include "app/pages/list_page.h"
#include "files/stamp.h"

namespace varnock {

namespace {

FileListPanel::Options ListOptions() {
    FileListPanel::Options o;
    o.name = QStringLiteral("ListBox1");
    o.menu_name = QStringLiteral("TSListMenu");
    o.delete_name = QStringLiteral("Delete1");
    o.open_name = QStringLiteral("Open1");
    o.clear_name = QStringLiteral("ClearAll1");
    o.delete_by_key = true;
    return o;
}

// The scope list's entries, top to bottom; -1 (nothing chosen) and anything else is none.
std::optional<StampScope> ScopeAt(int index) {
    switch (index) {
        case 0:
            return StampScope::kCreation;
        case 1:
            return StampScope::kCreationWrite;
        case 2:
            return StampScope::kCreationWriteAccess;
        default:
            return std::nullopt;
    }
}

}  // namespace

TimestampPage::TimestampPage(const PageEnv& env)
    : ListBox1(ListOptions(), env.dialogs, env.owner, this), env_(env) {
    setObjectName(QStringLiteral("TabSheet2"));
    setFont(WindowFont());
    Place(ListBox1, this, "ListBox1", {0, 1, 421, 95});
    SetUpDateAndTime();
    ComboBox1.addItems({tr("Creation"), tr("Creation, Write"), tr("Creation, Write, Accessed")});
    // With -1 no entry is chosen, so ScopeAt gives nullopt until the user picks one.
    ComboBox1.setCurrentIndex(-1);
    // It has no label of its own; "Date:" above it names the date picker.
    ComboBox1.setAccessibleName(tr("Times to set"));
    Place(ComboBox1, this, "ComboBox1", {8, 125, 115, 21});
    CheckBox2.setText(tr("Do Subdirs"));
    Place(CheckBox2, this, "CheckBox2", {141, 126, 0, 0});
    SetUpSpeedButton(SpeedButton4, this, "SpeedButton4", tr("Select Directory Containing Files"),
                     env.icons.Get(QStringLiteral(":/icons/folder.svg")), {261, 104, 53, 41});
    SetUpSpeedButton(SpeedButton5, this, "SpeedButton5", tr("Start Changing Timestamps"),
                     env.icons.Get(QStringLiteral(":/icons/start_stamp.svg")), {314, 104, 53, 41});
    SetUpSpeedButton(SpeedButton6, this, "SpeedButton6", tr("Exit Varnock"),
                     env.icons.Get(QStringLiteral(":/icons/exit.svg")), {367, 104, 53, 41});
    SetUpKeyboard(*this, {&ListBox1, &DateTimePicker1, &MaskEdit1, &ComboBox1, &CheckBox2,
                          &SpeedButton4, &SpeedButton5, &SpeedButton6});

    connect(&SpeedButton4, &QToolButton::clicked, this, [this] { SpeedButton4Click(); });
    connect(&SpeedButton5, &QToolButton::clicked, this, [this] { SpeedButton5Click(); });
}

void TimestampPage::SetUpDateAndTime() {
    SetUpLabel(Label3, this, "Label3", tr("Date:"), {8, 104});
    // The short date format, with the month as a number so the date fits the field.
    QString format = QLocale().dateFormat(QLocale::ShortFormat);
    // For example, a short format of "d MMM yyyy" becomes "dd/MM/yyyy"; formats whose month uses
    // one or two M's are kept.
    if (format.contains(QLatin1String("MMM"))) format = QStringLiteral("dd/MM/yyyy");
    DateTimePicker1.setDisplayFormat(format);
    DateTimePicker1.setCalendarPopup(true);
    // Starts on the current day.
    DateTimePicker1.setDate(QDate::currentDate());
    Place(DateTimePicker1, this, "DateTimePicker1", {40, 101, 84, 20});
    SetUpLabel(Label4, this, "Label4", tr("Time:"), {127, 104});
    // One optional and one required hour digit, then minutes and seconds; blanks as "_".
    MaskEdit1.setInputMask(QStringLiteral("09:99:99;_"));
    // Starts at midnight.
    MaskEdit1.setText(QStringLiteral("00:00:00"));
    // 8 is the full width with a two-digit hour, as in "23:59:59".
    MaskEdit1.setMaxLength(8);
    MaskEdit1.setAcceptDrops(false);
    Place(MaskEdit1, this, "MaskEdit1", {159, 100, 50, 21});
}

void TimestampPage::SpeedButton4Click() {
    // The page keeps its own browser settings, separate from the Shred page's.
    Guarded(env_, [this] { AddFolderFiles(env_, TimeStampBrowser, CheckBox2, ListBox1); });
}

void TimestampPage::SpeedButton5Click() {
    Guarded(env_, [this] { Run(); });
}

// The year, month and day map field for field; month and day are cast to unsigned for chrono, so
// month 3 and day 5 become std::chrono::month(3u) and std::chrono::day(5u).
std::chrono::year_month_day TimestampPage::ChosenDay() const {
    const QDate day = DateTimePicker1.date();
    return {std::chrono::year(day.year()), std::chrono::month(static_cast<unsigned>(day.month())),
            std::chrono::day(static_cast<unsigned>(day.day()))};
}

void TimestampPage::Run() {
    auto result = std::make_shared<JobOutcome>();
    env_.jobs->Start(
        tr("Stamping"),
        [result, day = ChosenDay(), time = MaskEdit1.text().toStdString(),
         scope = ScopeAt(ComboBox1.currentIndex()), paths = ListBox1.Items()](
            JobProgress& progress) { *result = RunStampJob(day, time, scope, paths, &progress); },
        [this, result](std::size_t) { ShowReport(env_, *result); });
}

}  // namespace varnock
