/*
 * Builds the Rename page and drives its three jobs on the shared job runner: a plain rename, a
 * Shift-held preview that asks before renaming, and a Ctrl+Z undo of the last journalled run. The
 * event filter records the modifiers of each press on the start button, and SpeedButton2Click
 * reads them to choose between Run and Preview. Request captures the fields when a job starts.
 * Each job writes into a shared result that its finishing callback then reads. A run whose journal
 * fails asks the user and may repeat without one.
 */
#include "app/pages/rename_page.h"

#include <memory>

#include <QFile>
#include <QInputEvent>
#include <algorithm>
#include <array>

#include "files/rename.h"

namespace varnock {

RenamePage::RenamePage(const PageEnv& env)
    : RadioGroup1(tr("Method"), {tr("Change Ext"), tr("Add Prefix"), tr("Add Suffix")}),
      AHMFolderLookup1(env.dialogs, env.owner, env.icons.Get(QStringLiteral(":/icons/folder.svg"))),
      env_(env),
      undo_(QKeySequence::Undo, this) {
    setObjectName(QStringLiteral("TabSheet1"));
    setFont(WindowFont());
    Place(RadioGroup1, this, "RadioGroup1", {8, 8, 97, 137});
    // Starts on Change Ext, which the initial captions below match; RadioGroup1Click rewrites them
    // for the other methods.
    RadioGroup1.SetItemIndex(0);
    SetUpLabel(Label1, this, "Label1", tr("Directory:"), {120, 19});
    Place(AHMFolderLookup1, this, "AHMFolderLookup1", {176, 14, 201, 21});
    CheckBox1.setText(tr("Include Subdirectories"));
    Place(CheckBox1, this, "CheckBox1", {176, 38, 0, 0});
    SetUpLabel(Label8, this, "Label8", QStringLiteral("0"), {320, 37});
    SetUpLabel(Label2, this, "Label2", tr("Old Ext.:"), {120, 57});
    Edit2.setText(QStringLiteral("*.txt"));
    Place(Edit2, this, "Edit2", {176, 54, 81, 21});
    SetUpLabel(Label6, this, "Label6", tr("(eg. *.txt)"), {264, 58});
    SetUpLabel(Label5, this, "Label5", tr("New Ext.:"), {120, 82});
    Edit5.setText(QStringLiteral("bak"));
    Place(Edit5, this, "Edit5", {176, 78, 81, 21});
    SetUpLabel(Label7, this, "Label7", tr("(eg. bak)"), {264, 80});
    SetUpSpeedButton(SpeedButton2, this, "SpeedButton2", tr("Start Renaming Files"),
                     env.icons.Get(QStringLiteral(":/icons/start_rename.svg")), {314, 104, 53, 41});
    SetUpSpeedButton(SpeedButton3, this, "SpeedButton3", tr("Exit Varnock"),
                     env.icons.Get(QStringLiteral(":/icons/exit.svg")), {367, 104, 53, 41});
    for (QLineEdit* edit : {&Edit2, &Edit5}) edit->setAcceptDrops(false);
    // Their labels change with the method, and their names with them.
    NameAfterLabel(Edit2, Label2);
    NameAfterLabel(Edit5, Label5);
    SetUpKeyboard(*this, {&RadioGroup1.Item(0), &RadioGroup1.Item(1), &RadioGroup1.Item(2),
                          &AHMFolderLookup1.Edit(), &AHMFolderLookup1.Button(), &CheckBox1, &Edit2,
                          &Edit5, &SpeedButton2, &SpeedButton3});

    connect(&RadioGroup1, &RadioGroup::Click, this, [this] { RadioGroup1Click(); });
    connect(&SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });
    // Which keys came with the press decides between a plain run and a preview first.
    SpeedButton2.installEventFilter(this);
    // Ctrl+Z fires only while focus is on this page or one of its children.
    undo_.setContext(Qt::WidgetWithChildrenShortcut);
    connect(&undo_, &QShortcut::activated, this,
            [this] { Guarded(env_, [this] { UndoLastRun(); }); });
}

void RenamePage::RadioGroup1Click() {
    struct Labels {
        const char* mask;
        const char* text;
        const char* example;
    };
    static constexpr std::array<Labels, 3> kLabels{{
        {"Old Ext.:", "New Ext.:", "(eg. bak)"},
        {"Extension:", "Prefix:", "(eg. bak_)"},
        {"Extension:", "Suffix:", "(eg. _bak)"},
    }};
    const int item = RadioGroup1.ItemIndex();
    // An index outside 0 to 2, such as -1, leaves every caption as it was.
    if (item < 0 || item >= static_cast<int>(kLabels.size())) return;
    const Labels& labels = kLabels[static_cast<size_t>(item)];
    const auto set = [](QLabel& label, const char* text) {
        label.setText(QString::fromLatin1(text));
        label.adjustSize();
    };
    set(Label2, labels.mask);
    set(Label5, labels.text);
    set(Label6, "(eg. *.txt)");
    set(Label7, labels.example);
    NameAfterLabel(Edit2, Label2);
    NameAfterLabel(Edit5, Label5);
}

bool RenamePage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &SpeedButton2 &&
        (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::KeyPress)) {
        // Mouse release and key press both arrive as QInputEvent subclasses, so the cast reads
        // their modifiers before the button handles the event and emits clicked.
        start_modifiers_ = static_cast<QInputEvent*>(event)->modifiers();
    }
    // The base filter does not consume the event, so the button still reacts to it.
    return QWidget::eventFilter(watched, event);
}

void RenamePage::SpeedButton2Click() {
    // Shift+click goes to Preview; a plain click goes to Run.
    const bool preview = start_modifiers_.testFlag(Qt::ShiftModifier);
    Guarded(env_, [this, preview] { preview ? Preview() : Run(); });
}

RenameRequest RenamePage::Request() const {
    RenameRequest request;
    request.folder = AHMFolderLookup1.Path();
    request.mask = Edit2.text().toStdString();
    request.recursive = CheckBox1.isChecked();
    // A negative index, for no choice, is clamped to 0, the first item, Change Ext.
    request.method = static_cast<TRenameMethod>(std::max(0, RadioGroup1.ItemIndex()));
    // The text becomes part of file names, so it goes through QFile::encodeName, the local
    // file-name encoding. The mask uses toStdString, which gives UTF-8.
    request.text = QFile::encodeName(Edit5.text()).toStdString();
    return request;
}

void RenamePage::Run(bool journalled) {
    // The job fills it and the finishing callback reads it; the shared pointer keeps it alive for
    // both.
    auto result = std::make_shared<RenameResult>();
    env_.jobs->Start(
        tr("Renaming"),
        [result, journalled, request = Request()](JobProgress& progress) {
            // Written down as it goes, so that Ctrl+Z can undo it.
            const std::string folder = RenameJournalFolder();
            // Without a journal, RecordRunWithoutJournal is called on the journal folder only when
            // at least one file was renamed, so a run of zero renames records nothing.
            if (!journalled) {
                *result = RunRenameJob(request, {}, &progress);
                if (result->renamed > 0) RecordRunWithoutJournal(folder);
                return;
            }
            RenameJournal journal(folder);
            *result = RunRenameJob(request, {}, &progress, &journal);
        },
        [this, result](std::size_t) {
            // The count updates only when a scan took place; a run that stopped earlier keeps the
            // previous count.
            if (result->Scanned()) {
                Label8.setText(QString::number(result->found));
                Label8.adjustSize();
            }
            if (result->outcome == RenameOutcome::kJournalFailed) {
                // Nothing was renamed; the user may go on without undo.
                if (env_.dialogs.Message(
                        env_.owner, QMessageBox::Question, tr("Warning"),
                        QString::fromStdString(result->journal_error) + tr(" Rename without undo?"),
                        QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes) {
                    // The rerun builds a fresh request from the fields and skips the journal.
                    Guarded(env_, [this] { Run(false); });
                }
                return;
            }
            // Every other outcome goes to ShowReport.
            ShowReport(env_, *result);
        });
}

void RenamePage::Preview() {
    auto plan = std::make_shared<RenamePlan>();
    env_.jobs->Start(
        tr("Scanning"), [plan, request = Request()](JobProgress&) { *plan = PlanRename(request); },
        [this, plan](std::size_t) {
            // A run that would stop before renaming shows what the run would.
            if (plan->rows.empty()) {
                if (plan->scan.Scanned()) {
                    Label8.setText(QString::number(plan->scan.found));
                    Label8.adjustSize();
                }
                ShowReport(env_, plan->scan);
                return;
            }
            std::vector<PreviewRow> rows;
            for (const PlannedRename& row : plan->rows) {
                // A row with status kOk shows an empty status column; any other row shows
                // PlanStatusText for its status.
                rows.push_back({DisplayText(row.from), DisplayText(row.to),
                                row.status == PlanStatus::kOk
                                    ? QString()
                                    : QString::fromLatin1(PlanStatusText(row.status))});
            }
            // Accepting the preview starts Run with a fresh request and a new job; the plan itself
            // is not reused.
            if (env_.dialogs.PreviewRename(env_.owner, rows)) Guarded(env_, [this] { Run(); });
        });
}

void RenamePage::UndoLastRun() {
    // Returns quietly while any job runs, so an undo never starts alongside another job.
    if (env_.jobs->Running()) return;
    // A dry run comes first, to count what would be undone and to show any report before asking.
    const UndoResult preview = UndoLastRename(RenameJournalFolder(), /*dry_run=*/true);
    if (preview.report) {
        ShowReport(env_, preview);
        return;
    }
    // Rows marked kNotRenamed do not count; for example, a journal of 5 rows with 2 kNotRenamed
    // asks about 3 files.
    const std::size_t files = static_cast<std::size_t>(
        std::count_if(preview.rows.begin(), preview.rows.end(),
                      [](const UndoRow& row) { return row.status != UndoStatus::kNotRenamed; }));
    if (!preview.found || files == 0) {
        env_.dialogs.Message(env_.owner, QMessageBox::Information, tr("Undo"),
                             tr("Nothing to undo."), QMessageBox::Ok);
        return;
    }
    if (env_.dialogs.Message(env_.owner, QMessageBox::Question, tr("Undo"),
                             tr("Undo the last rename of %1 files?").arg(files),
                             QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        return;
    }
    auto result = std::make_shared<UndoResult>();
    env_.jobs->Start(
        tr("Undoing"),
        [result](JobProgress&) { *result = UndoLastRename(RenameJournalFolder(), false); },
        [this, result](std::size_t) {
            // A report takes precedence. Otherwise only failures produce a box, so an undo with no
            // failures ends silently.
            if (result->report) {
                ShowReport(env_, *result);
            } else if (result->failed > 0) {
                ShowReport(env_, JobReport{ReportKind::kWarning, "Warning",
                                           "Could not undo " + std::to_string(result->failed) +
                                               " file(s). A file has the old name, is missing "
                                               "or is not the renamed file."});
            }
        });
}

}  // namespace varnock
