#pragma once
// The main window: six pages behind flat tab buttons, a status bar, and the drop target
// that routes dropped files to the list of the page shown. Only the Rename page, shown at
// start, is built with the window; the others are built once it has first been drawn, or
// earlier the moment anything asks for them.

#include <QButtonGroup>
#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/dialogs/settings_dialog.h"
#include "app/pages/about_page.h"
#include "app/pages/encrypt_page.h"
#include "app/pages/rename_page.h"
#include "app/pages/shred_page.h"
#include "app/pages/timestamp_page.h"
#include "app/pages/upload_page.h"
#include "app/support/command_line.h"
#include "app/support/dialogs.h"
#include "app/support/window_support.h"
#include "app/widgets/tab_strip.h"
#include "upload/profiles/profile_store.h"

class QMimeData;

namespace varnock {

// The local files of a drop as path bytes, in the order the shell lists them; each URL's
// percent-encoded bytes are kept as they are, so a name that is not UTF-8 survives.
std::vector<std::string> DroppedPaths(const QMimeData& data);

class TForm1 : public QMainWindow {
    Q_OBJECT
  public:
    static constexpr int kClientWidth = 431;
    static constexpr int kClientHeight = 197;
    enum Page { kRename = 0, kTimestamp, kShred, kEncrypt, kUpload, kAbout };

    // profile_store: the ftpsettings.ini of the Upload page and the profile dialog.
    explicit TForm1(Dialogs& dialogs, std::string profile_store = ProfileStorePath(),
                    QWidget* parent = nullptr);

    void ShowPage(int page);
    static int PageOf(FilesPage page);
    int PageIndex() const;
    QToolButton& TabButton(int page) { return tabs_.Button(page); }

    // Routes dropped paths by the page shown; the Rename and About pages take none.
    void WMDropFiles(std::vector<std::string> paths);

    // The "Exit Varnock" buttons: close the window, which ends the program.
    void SpeedButton3Click() { close(); }
    void SpeedButton6Click() { close(); }
    void SpeedButton9Click() { close(); }
    void SpeedButton14Click() { close(); }
    void SpeedButton19Click() { close(); }

    RenamePage& TabSheet1() { return rename_; }
    TimestampPage& TabSheet2();
    ShredPage& TabSheet3();
    EncryptPage& TabSheet4();
    UploadPage& TabSheet5();
    AboutPage& TabSheet6();

    // The profile dialog "FTP Settings" shows. Its rows are the store as read at start-up;
    // its controls are built when it is first asked for.
    TSettings& Settings();

    ~TForm1() override;

    // The jobs the pages run; tests wait on it.
    JobRunner& Jobs() { return jobs_; }

  protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void FormCreate();
    QWidget& Page(int page);
    // The pages by index, nullptr for those not built yet.
    std::array<const QWidget*, 6> BuiltPages() const;
    // Puts a page just built into the page control at its place among those built.
    void AddPage(QWidget& page, int index);
    // Builds a page unless built already, puts it in place and wires its exit button;
    // true when it was built now.
    template <typename Sheet, typename... Args>
    bool Build(std::optional<Sheet>& page, int index, void (TForm1::*exit_click)(), Args&&... args);
    void BuildAllPages();

    QWidget central_;
    QFrame StatusPanel;  // the status bar's one panel, shown while no job runs
    TabStrip tabs_;
    QStackedWidget PageControl1;
    QShortcut next_page_;
    QShortcut previous_page_;
    IconCache icons_;
    JobRunner jobs_;
    QShortcut cancel_job_;
    QShortcut quit_;
    QShortcut about_page_;
    PageEnv env_;
    std::string profile_store_;
    RenamePage rename_;
    std::optional<TimestampPage> timestamp_;
    std::optional<ShredPage> shred_;
    std::optional<EncryptPage> encrypt_;
    std::optional<UploadPage> upload_;
    std::optional<AboutPage> about_;
    bool drawn_ = false;
    std::vector<ProfileRow> settings_rows_;
    std::optional<TSettings> settings_;
};

}  // namespace varnock
