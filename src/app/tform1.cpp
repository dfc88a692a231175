#include "app/tform1.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>

// Resources of a static library are registered by hand.
static void InitVarnockResources() {
    Q_INIT_RESOURCE(varnock);
}

namespace varnock {

std::vector<std::string> DroppedPaths(const QMimeData& data) {
    std::vector<std::string> paths;
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile()) continue;
        QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        const QString host = url.host();
        if (!host.isEmpty() && host != QLatin1String("localhost")) {
            bytes.prepend(("//" + host).toUtf8());
        }
        if (!bytes.isEmpty()) paths.push_back(bytes.toStdString());
    }
    return paths;
}

namespace {

int InitResourcesOnce() {
    InitVarnockResources();
    return 0;
}

}  // namespace

TForm1::TForm1(Dialogs& dialogs, std::string profile_store, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      central_((InitResourcesOnce(), nullptr)),
      next_page_(QKeySequence(Qt::CTRL | Qt::Key_Tab), this),
      previous_page_(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), this),
      jobs_(&central_),
      cancel_job_(QKeySequence(Qt::Key_Escape), this),
      quit_(QKeySequence(Qt::CTRL | Qt::Key_Q), this),
      about_page_(QKeySequence(Qt::Key_F1), this),
      env_{dialogs, this, &central_, icons_, &jobs_},
      profile_store_(std::move(profile_store)),
      rename_(env_) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(AppTitle());
    setFont(WindowFont());
    setFixedSize(kClientWidth, kClientHeight);
    setCentralWidget(&central_);

    QStatusBar* status = statusBar();
    status->setObjectName(QStringLiteral("StatusBar1"));
    status->setSizeGripEnabled(false);
    status->setFixedHeight(19);
    // One sunken panel, 300 pixels wide, with nothing written in it.
    StatusPanel.setObjectName(QStringLiteral("StatusPanel"));
    StatusPanel.setFrameStyle(QFrame::Panel | QFrame::Sunken);
    StatusPanel.setFixedWidth(300);
    jobs_.AttachTo(*status, StatusPanel);
    jobs_.SetErrorHandler([this](std::exception_ptr error) {
        Guarded(env_, [&error] { std::rethrow_exception(error); });
    });
    connect(&cancel_job_, &QShortcut::activated, this, [this] { jobs_.Cancel(); });

    const auto tab = [this](const char* caption, const char* picture) {
        return TabStrip::Tab{tr(caption), icons_.Get(QString::fromLatin1(picture))};
    };
    tabs_.Build(
        &central_,
        {tab("Rename", ":/icons/tab_rename.svg"), tab("Timestamp", ":/icons/tab_timestamp.svg"),
         tab("Shred", ":/icons/tab_shred.svg"), tab("Encrypt", ":/icons/tab_encrypt.svg"),
         tab("Upload", ":/icons/tab_upload.svg"), tab("About", ":/icons/tab_about.svg")},
        [this](int page) { ShowPage(page); });

    PageControl1.setParent(&central_);
    PageControl1.setObjectName(QStringLiteral("PageControl1"));
    PageControl1.setGeometry(4, 29, 424, 148);
    AddPage(rename_, kRename);
    rename_.ConnectExit(this, [this] { SpeedButton3Click(); });

    // Ctrl+Tab and Ctrl+Shift+Tab step through the pages like a page control's tabs. Shift+Tab
    // comes as Backtab, with or without Shift among the modifiers.
    previous_page_.setKeys({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
                            QKeySequence(Qt::CTRL | Qt::Key_Backtab),
                            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab)});
    connect(&next_page_, &QShortcut::activated, this, [this] {
        if (central_.isEnabled()) ShowPage((PageIndex() + 1) % 6);
    });
    connect(&previous_page_, &QShortcut::activated, this, [this] {
        if (central_.isEnabled()) ShowPage((PageIndex() + 5) % 6);
    });
    // Ctrl+Q closes as the title bar's button does, asking first while a job runs. F1 shows
    // the About page, but not over a running job's page, which the tabs cannot leave either.
    connect(&quit_, &QShortcut::activated, this, [this] { close(); });
    connect(&about_page_, &QShortcut::activated, this, [this] {
        if (!jobs_.Running()) ShowPage(kAbout);
    });

    ShowPage(kRename);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    FormCreate();
    // The profile dialog reads the store now, right after this window; building its controls
    // waits until it is first shown.
    Guarded(env_, [this] { settings_rows_ = ReadProfileRows(profile_store_); });
}

TForm1::~TForm1() {
    // The job's end still reaches the pages, which go before the runner does.
    jobs_.Cancel();
    jobs_.Wait();
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (jobs_.Running()) {
        const QMessageBox::StandardButton answer = env_.dialogs.Message(
            this, QMessageBox::Question, AppTitle(),
            tr("A job is still running. Stop it after the current file and exit?"),
            QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return;
        }
        jobs_.Cancel();
        jobs_.Wait();
    }
    QMainWindow::closeEvent(event);
}

template <typename Sheet, typename... Args>
bool TForm1::Build(std::optional<Sheet>& page, int index, void (TForm1::*exit_click)(),
                   Args&&... args) {
    if (page) return false;
    page.emplace(env_, std::forward<Args>(args)...);
    AddPage(*page, index);
    page->ConnectExit(this, [this, exit_click] { (this->*exit_click)(); });
    return true;
}

TimestampPage& TForm1::TabSheet2() {
    Build(timestamp_, kTimestamp, &TForm1::SpeedButton6Click);
    return *timestamp_;
}

ShredPage& TForm1::TabSheet3() {
    Build(shred_, kShred, &TForm1::SpeedButton9Click);
    return *shred_;
}

EncryptPage& TForm1::TabSheet4() {
    if (!encrypt_) {
        Build(encrypt_, kEncrypt, &TForm1::SpeedButton9Click, TabSheet3().DoSubdirs());
    }
    return *encrypt_;
}

UploadPage& TForm1::TabSheet5() {
    if (Build(upload_, kUpload, &TForm1::SpeedButton14Click, profile_store_)) {
        upload_->SetSettingsDialog([this]() -> QDialog& { return Settings(); });
        upload_->LoadProfileNames();
    }
    return *upload_;
}

AboutPage& TForm1::TabSheet6() {
    if (Build(about_, kAbout, &TForm1::SpeedButton19Click)) {
        about_->ResetHiddenMessage();
    }
    return *about_;
}

QWidget& TForm1::Page(int page) {
    switch (page) {
        case kTimestamp:
            return TabSheet2();
        case kShred:
            return TabSheet3();
        case kEncrypt:
            return TabSheet4();
        case kUpload:
            return TabSheet5();
        case kAbout:
            return TabSheet6();
        default:
            return rename_;
    }
}

std::array<const QWidget*, 6> TForm1::BuiltPages() const {
    return {&rename_,
            timestamp_ ? &*timestamp_ : nullptr,
            shred_ ? &*shred_ : nullptr,
            encrypt_ ? &*encrypt_ : nullptr,
            upload_ ? &*upload_ : nullptr,
            about_ ? &*about_ : nullptr};
}

void TForm1::AddPage(QWidget& page, int index) {
    const auto built = BuiltPages();
    int at = 0;
    for (int i = 0; i < index; ++i) {
        const QWidget* other = built[static_cast<size_t>(i)];
        at += other != nullptr && other != &page;
    }
    PageControl1.insertWidget(at, &page);
}

void TForm1::BuildAllPages() {
    // Drawn in four sizes for the window manager; the desktop entry names the icon anyway.
    setWindowIcon(icons_.Get(QStringLiteral(":/icons/varnock.svg")));
    for (int page = kTimestamp; page <= kAbout; ++page) Page(page);
}

bool TForm1::event(QEvent* event) {
    // The hidden pages and the window's icon are made right after the window is first drawn,
    // so it shows without waiting for them and no page waits for its first click.
    if (event->type() == QEvent::Paint && !drawn_) {
        drawn_ = true;
        QTimer::singleShot(0, this, [this] { BuildAllPages(); });
    }
    return QMainWindow::event(event);
}

TSettings& TForm1::Settings() {
    if (!settings_) {
        settings_.emplace(env_.dialogs, profile_store_, settings_rows_, this);
        settings_rows_ = std::vector<ProfileRow>();  // gives the memory back
    }
    return *settings_;
}

void TForm1::FormCreate() {
    // The About page's hidden message, the Timestamp page's date and the Upload page's
    // profiles are set up as each page is built.
    setAcceptDrops(true);
}

void TForm1::ShowPage(int page) {
    if (page < 0 || page >= tabs_.Count()) return;
    PageControl1.setCurrentWidget(&Page(page));
    tabs_.Check(page);
}

int TForm1::PageIndex() const {
    const QWidget* shown = PageControl1.currentWidget();
    const auto pages = BuiltPages();
    for (int i = 0; i < 6; ++i) {
        if (pages[static_cast<size_t>(i)] == shown) return i;
    }
    return kRename;
}

int TForm1::PageOf(FilesPage page) {
    switch (page) {
        case FilesPage::kTimestamp:
            return kTimestamp;
        case FilesPage::kShred:
            return kShred;
        case FilesPage::kUpload:
            return kUpload;
        case FilesPage::kEncrypt:
            break;
    }
    return kEncrypt;
}

void TForm1::WMDropFiles(std::vector<std::string> paths) {
    switch (PageIndex()) {
        case kTimestamp:
            TabSheet2().DropFiles(std::move(paths));
            break;
        case kShred:
            TabSheet3().DropFiles(std::move(paths));
            break;
        case kEncrypt:
            TabSheet4().DropFiles(std::move(paths));
            break;
        case kUpload:
            TabSheet5().DropFiles(std::move(paths));
            break;
        default:
            break;
    }
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls() && central_.isEnabled()) event->acceptProposedAction();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls() && central_.isEnabled()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
    // While a scan runs the lists are not to be changed.
    if (!central_.isEnabled()) return;
    event->acceptProposedAction();
    Guarded(env_, [&] { WMDropFiles(DroppedPaths(*event->mimeData())); });
}

}  // namespace varnock
