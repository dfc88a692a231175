/*
 * Builds the Shred page and runs its shredding job. The two add buttons fill ListBox2 through the
 * shared list helpers. The start button asks for confirmation, then passes a copy of the list and
 * the pass count to RunShredJob on the job runner. The finishing callback trims the list according
 * to how the job ended. CheckBox3 is also read by the Encrypt page's folder button.
 */
#include "app/pages/shred_page.h"

#include <memory>

#include "app/pages/list_page.h"
#include "files/shred.h"

namespace varnock {

namespace {

FileListPanel::Options ListOptions() {
    FileListPanel::Options o;
    o.name = QStringLiteral("ListBox2");
    o.menu_name = QStringLiteral("ShredMenu");
    o.delete_name = QStringLiteral("Delete3");
    o.open_name = QStringLiteral("Open2");
    o.clear_name = QStringLiteral("Clear1");
    o.delete_by_key = true;
    return o;
}

}  // namespace

ShredPage::ShredPage(const PageEnv& env)
    : ListBox2(ListOptions(), env.dialogs, env.owner, this), env_(env) {
    setObjectName(QStringLiteral("TabSheet3"));
    setFont(WindowFont());
    Place(ListBox2, this, "ListBox2", {0, 1, 421, 95});
    SetUpLabel(Label9, this, "Label9", tr("Times to Overwrite"), {1, 105});
    // Every run makes at least one pass, and the spin box keeps typed values within 1 to 100.
    SpinEdit1.setRange(1, 100);
    SpinEdit1.setValue(1);
    SpinEdit1.setAcceptDrops(false);
    Place(SpinEdit1, this, "SpinEdit1", {1, 121, 73, 22});
    CheckBox3.setText(tr("Do Subdirs"));
    Place(CheckBox3, this, "CheckBox3", {96, 125, 0, 0});
    SetUpSpeedButton(SpeedButton1, this, "SpeedButton1", tr("Select Directory Containing Files"),
                     env.icons.Get(QStringLiteral(":/icons/folder.svg")), {208, 104, 53, 41});
    SetUpSpeedButton(SpeedButton7, this, "SpeedButton7", tr("Select Individual Files"),
                     env.icons.Get(QStringLiteral(":/icons/files.svg")), {261, 104, 53, 41});
    SetUpSpeedButton(SpeedButton8, this, "SpeedButton8", tr("Start Shredding Files"),
                     env.icons.Get(QStringLiteral(":/icons/start_shred.svg")), {314, 104, 53, 41});
    SetUpSpeedButton(SpeedButton9, this, "SpeedButton9", tr("Exit Varnock"),
                     env.icons.Get(QStringLiteral(":/icons/exit.svg")), {367, 104, 53, 41});
    SetUpKeyboard(*this, {&ListBox2, &SpinEdit1, &CheckBox3, &SpeedButton1, &SpeedButton7,
                          &SpeedButton8, &SpeedButton9});

    connect(&SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(&SpeedButton7, &QToolButton::clicked, this, [this] { SpeedButton7Click(); });
    connect(&SpeedButton8, &QToolButton::clicked, this, [this] { SpeedButton8Click(); });
}

void ShredPage::SpeedButton1Click() {
    // ShredBrowser is a member, so the browser settings carry over from one click to the next.
    Guarded(env_, [this] { AddFolderFiles(env_, ShredBrowser, CheckBox3, ListBox2); });
}

void ShredPage::SpeedButton7Click() {
    Guarded(env_, [this] {
        AddChosenFiles(env_, tr("Select Files to Shred"), /*several=*/true, ListBox2);
    });
}

void ShredPage::SpeedButton8Click() {
    Guarded(env_, [this] { Run(); });
}

void ShredPage::Run() {
    // The count is read before asking, so the question names the run's size; for example, 3 listed
    // files gives ShredQuestion(3).
    const std::size_t count = static_cast<std::size_t>(ListBox2.Count());
    const QMessageBox::StandardButton answer =
        env_.dialogs.Message(env_.owner, QMessageBox::Question, QString::fromLatin1(kShredCaption),
                             DisplayText(ShredQuestion(count)), QMessageBox::Yes | QMessageBox::No);
    // Any answer but Yes, closing the box included, ends here with no file touched.
    if (answer != QMessageBox::Yes) return;
    auto result = std::make_shared<ShredJobResult>();
    env_.jobs->Start(
        tr("Shredding"),
        [result, paths = ListBox2.Items(), passes = SpinEdit1.value()](JobProgress& progress) {
            *result = RunShredJob(paths, passes, &progress);
        },
        [this, result](std::size_t) {
            // A row that stopped the run keeps every row, the shredded ones too, as a rerun
            // skips them; a cancel keeps the rows not done.
            if (result->report) {
                ShowReport(env_, *result);
            } else if (result->cancelled) {
                // RemoveFirst drops the processed rows from the top; for example, a cancel after 2
                // of 5 files leaves the last 3.
                ListBox2.RemoveFirst(static_cast<int>(result->processed));
            } else {
                // A run that ended with no report and no cancel processed every row, so the list
                // empties.
                ListBox2.ClearAll();
            }
        });
}

}  // namespace varnock
