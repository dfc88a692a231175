#include "app/pages/upload_page.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "upload/job/upload_job.h"
#include "upload/job/upload_list.h"
#include "upload/profiles/desktop_keyring.h"
#include "upload/profiles/profile_store.h"

namespace varnock {

namespace {

FileListPanel::Options ListOptions() {
    FileListPanel::Options o;
    o.name = QStringLiteral("CheckListBox1");
    o.menu_name = QStringLiteral("FTPPopup");
    o.delete_name = QStringLiteral("Delete4");
    o.open_name = QStringLiteral("Open4");
    o.clear_name = QStringLiteral("ClearAll3");
    o.save_name = QStringLiteral("SaveList1");
    o.checkable = true;
    return o;
}

QByteArray ToBytes(const std::string& text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

UploadPage::UploadPage(const PageEnv& env, std::string store)
    : CheckListBox1(ListOptions(), env.dialogs, env.owner, this),
      env_(env),
      store_(std::move(store)) {
    setObjectName(QStringLiteral("TabSheet5"));
    setFont(WindowFont());
    Place(CheckListBox1, this, "CheckListBox1", {0, 1, 421, 95});
    SetUpSpeedButton(SpeedButton16, this, "SpeedButton16", tr("FTP Settings"),
                     env.icons.Get(QStringLiteral(":/icons/ftp_settings.svg")), {0, 104, 51, 41});
    SetUpSpeedButton(SpeedButton18, this, "SpeedButton18", tr("Open File List"),
                     env.icons.Get(QStringLiteral(":/icons/open_list.svg")), {51, 104, 51, 41});
    SetUpSpeedButton(SpeedButton15, this, "SpeedButton15", tr("Start Uploading"),
                     env.icons.Get(QStringLiteral(":/icons/start_upload.svg")), {102, 104, 51, 41});
    // Its own picture while disabled, not a greyed copy of the enabled one.
    SetUpSpeedButton(SpeedButton17, this, "SpeedButton17", tr("Cancel Upload"),
                     env.icons.WithDisabled(QStringLiteral(":/icons/cancel.svg"),
                                            QStringLiteral(":/icons/cancel_disabled.svg")),
                     {153, 104, 51, 41});
    SpeedButton17.setEnabled(false);
    SetUpLabel(Label12, this, "Label12", tr("Profile:"), {208, 108});
    Place(ComboBox3, this, "ComboBox3", {258, 102, 103, 21});
    SetUpLabel(Label13, this, "Label13", tr("FTP Path:"), {208, 128});
    Edit3.setAcceptDrops(false);
    Place(Edit3, this, "Edit3", {258, 124, 103, 21});
    SetUpSpeedButton(SpeedButton14, this, "SpeedButton14", tr("Exit Varnock"),
                     env.icons.Get(QStringLiteral(":/icons/exit.svg")), {367, 104, 53, 41});

    OpenDialog1.title = tr("Select File List");
    OpenDialog1.filter = QStringLiteral("All Files|*.*");

    // The client outlives no control it reports to: it is a member declared after them,
    // and it fires nothing from its destructor.
    // The job runs on the worker thread; the button follows the connection on the event loop.
    if (int fds[2]; ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        stop_read_.Reset(fds[0]);
        stop_write_.Reset(fds[1]);
        IdFTP1.SetStopFd(stop_read_.get());
        Sftp1.SetStopFd(stop_read_.get());
    }
    connect(env_.jobs, &JobRunner::CancelRequested, this, [this] {
        if (uploading_ && stop_write_.get() >= 0) (void)!::write(stop_write_.get(), "x", 1);
    });
    IdFTP1.SetEvents({[this] { env_.jobs->OnEventLoop([this] { IdFTP1Connected(); }); },
                      [this] { env_.jobs->OnEventLoop([this] { IdFTP1Disconnected(); }); }});
    Sftp1.SetEvents({[this] { env_.jobs->OnEventLoop([this] { IdFTP1Connected(); }); },
                     [this] { env_.jobs->OnEventLoop([this] { IdFTP1Disconnected(); }); }});

    SetUpKeyboard(*this, {&CheckListBox1, &SpeedButton16, &SpeedButton18, &SpeedButton15,
                          &SpeedButton17, &ComboBox3, &Edit3, &SpeedButton14});

    connect(&SpeedButton15, &QToolButton::clicked, this, [this] { SpeedButton15Click(); });
    connect(&SpeedButton16, &QToolButton::clicked, this, [this] { SpeedButton16Click(); });
    connect(&SpeedButton17, &QToolButton::clicked, this, [this] { SpeedButton17Click(); });
    connect(&SpeedButton18, &QToolButton::clicked, this, [this] { SpeedButton18Click(); });
    connect(CheckListBox1.SaveListAction(), &QAction::triggered, this,
            [this] { SaveList1Click(); });
}

void UploadPage::LoadProfileNames() {
    ComboBox3.clear();
    if (!store_.empty()) {
        // The item keeps the name's bytes, so a name that is not UTF-8 still finds its profile.
        for (const std::string& name : ListProfileNames(store_))
            ComboBox3.addItem(DisplayText(name), ToBytes(name));
    }
    ComboBox3.setCurrentIndex(-1);
}

std::string UploadPage::ChosenProfile() const {
    if (ComboBox3.currentIndex() < 0) return {};
    return ComboBox3.currentData().toByteArray().toStdString();
}

void UploadPage::SpeedButton15Click() {
    Guarded(env_, [this] { Upload(); });
}

void UploadPage::Upload() {
    // The job holds a copy: entry i of the copy is row i of the list, which cannot change
    // while the job runs since the list is disabled until it ends.
    // A cancel of an earlier job must not end this one.
    char drained[64];
    while (stop_read_.get() >= 0 && ::read(stop_read_.get(), drained, sizeof drained) > 0) {
    }
    auto result = std::make_shared<UploadResult>();
    uploading_ = env_.jobs->Start(
        tr("Uploading"),
        [this, result, files = CheckListBox1.Items(), profile = ChosenProfile(),
         folder = Edit3.text().toUtf8().toStdString()](JobProgress& progress) {
            UploadHooks hooks;
            hooks.on_stored = [this](std::size_t index) {
                env_.jobs->OnEventLoop(
                    [this, index] { CheckListBox1.SetChecked(static_cast<int>(index), true); });
            };
            // An "FTP Error" box shows as it comes, between the connection's events.
            hooks.on_ftp_error = [this](const JobReport& report) {
                env_.jobs->OnEventLoop([this, &report] { ShowReport(env_, report); });
            };
            hooks.progress = &progress;
            DesktopKeyring keyring;
            hooks.keyring = &keyring;
            *result =
                UploadFiles(UploadTransports(IdFTP1, Sftp1), store_, profile, folder, files, hooks);
        },
        [this, result](std::size_t) {
            uploading_ = false;
            // No box for a cancel the user asked for.
            if (result->outcome == UploadOutcome::kStopped && !result->cancelled)
                ShowReport(env_, *result);
        },
        &SpeedButton17);
}

void UploadPage::SpeedButton16Click() {
    Guarded(env_, [this] {
        if (settings_) settings_().exec();
        LoadProfileNames();
    });
}

void UploadPage::SpeedButton17Click() {
    // While the job runs the connection is its own: it stops before the next file and closes
    // it. Cancel ignores every error of its own.
    if (env_.jobs->Running()) {
        env_.jobs->Cancel();
    } else {
        if (IdFTP1.Connected()) IdFTP1.Cancel();
        if (Sftp1.Connected()) Sftp1.Cancel();
    }
}

void UploadPage::IdFTP1Connected() {
    SpeedButton17.setEnabled(true);
}

void UploadPage::IdFTP1Disconnected() {
    SpeedButton17.setEnabled(false);
}

void UploadPage::SpeedButton18Click() {
    Guarded(env_, [this] { OpenList(); });
}

void UploadPage::OpenList() {
    if (!env_.dialogs.ChooseFile(env_.owner, OpenDialog1)) return;
    LoadedUploadList loaded = LoadUploadList(OpenDialog1.file_name);
    if (loaded.removed > 0) {
        env_.dialogs.Message(env_.owner, QMessageBox::Information,
                             QString::fromLatin1(kFileSearchCaption),
                             DisplayText(RemovedEntriesMessage(loaded.removed)), QMessageBox::Ok);
    }
    CheckListBox1.ClearAll();
    CheckListBox1.AddPaths(std::move(loaded.entries));
}

void UploadPage::SaveList1Click() {
    Guarded(env_, [this] { SaveList(); });
}

void UploadPage::SaveList() {
    if (!env_.dialogs.ChooseFile(env_.owner, OpenDialog1)) return;
    SaveUploadList(OpenDialog1.file_name, CheckListBox1.Items());
}

}  // namespace varnock
