/*
 * Builds the Rename page's controls at fixed places and relabels its fields when the method
 * changes. On start it hands a RenameRequest, read from the controls, to the window's job runner,
 * and shows the count found and a report when the job ends. The method is the radio item index, so
 * both the relabelling and the request depend on the items staying in the order Change Ext, Add
 * Prefix, Add Suffix.
 */
#include "app/rename_page.h"

#include <memory>

#include <QFile>
#include <array>

#include "files/rename.h"

namespace varnock {

RenamePage::RenamePage(const PageEnv& env)
    : RadioGroup1(tr("Method"), {tr("Change Ext"), tr("Add Prefix"), tr("Add Suffix")}),
      AHMFolderLookup1(env.dialogs, env.owner, env.icons.Get(QStringLiteral(":/icons/folder.svg"))),
      env_(env) {
    setObjectName(QStringLiteral("TabSheet1"));
    setFont(WindowFont());
    Place(RadioGroup1, this, "RadioGroup1", {8, 8, 97, 137});
    // The item is chosen before RadioGroup1Click is connected, so no relabelling runs here; the
    // label texts set below must match the first row of kLabels.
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
    SetUpKeyboard(*this, {&RadioGroup1.Item(0), &RadioGroup1.Item(1), &RadioGroup1.Item(2),
                          &AHMFolderLookup1.Edit(), &AHMFolderLookup1.Button(), &CheckBox1, &Edit2,
                          &Edit5, &SpeedButton2, &SpeedButton3});

    connect(&RadioGroup1, &RadioGroup::Click, this, [this] { RadioGroup1Click(); });
    connect(&SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });
}

void RenamePage::RadioGroup1Click() {
    struct Labels {
        const char* mask;
        const char* text;
        const char* example;
    };
    // The rows are indexed by radio item: Change Ext, Add Prefix, Add Suffix.
    static constexpr std::array<Labels, 3> kLabels{{
        {"Old Ext.:", "New Ext.:", "(eg. bak)"},
        {"Extension:", "Prefix:", "(eg. bak_)"},
        {"Extension:", "Suffix:", "(eg. _bak)"},
    }};
    const int item = RadioGroup1.ItemIndex();
    // With no item chosen (-1), the labels stay as they are.
    if (item < 0 || item >= static_cast<int>(kLabels.size())) return;
    const Labels& labels = kLabels[static_cast<size_t>(item)];
    const auto set = [](QLabel& label, const char* text) {
        label.setText(QString::fromLatin1(text));
        // Each label is resized to its new text, since it was sized to its first text.
        label.adjustSize();
    };
    set(Label2, labels.mask);
    set(Label5, labels.text);
    set(Label6, "(eg. *.txt)");
    set(Label7, labels.example);
}

void RenamePage::SpeedButton2Click() {
    Guarded(env_, [this] { Run(); });
}

void RenamePage::Run() {
    RenameRequest request;
    request.folder = AHMFolderLookup1.Path();
    request.mask = Edit2.text().toStdString();
    request.recursive = CheckBox1.isChecked();
    // When no item is chosen (-1), the job runs the first method, Change Ext.
    request.method = static_cast<TRenameMethod>(std::max(0, RadioGroup1.ItemIndex()));
    // The prefix, suffix or extension ends up in file names, so it is converted to file-name bytes
    // with QFile::encodeName.
    request.text = QFile::encodeName(Edit5.text()).toStdString();

    // The work fills this on the job thread, and the done callback reads it on the window's thread
    // only after the work has returned; shared ownership keeps it alive for both.
    auto result = std::make_shared<RenameResult>();
    env_.jobs->Start(
        tr("Renaming"),
        [result, request](JobProgress& progress) {
            *result = RunRenameJob(request, {}, &progress);
        },
        [this, result](std::size_t) {
            // When the job stopped before scanning, Label8 keeps its last count.
            if (result->Scanned()) {
                Label8.setText(QString::number(result->found));
                Label8.adjustSize();
            }
            ShowReport(env_, *result);
        });
}

}  // namespace varnock
