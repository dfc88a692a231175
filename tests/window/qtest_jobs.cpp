// The pages' jobs off the event loop: the window keeps handling events while a long job runs,
// shows the job in the status bar, and stops it between files on Esc, on the status bar's
// cancel button and when the window is closed, with every finished file done, the current
// one whole and the list holding exactly the rows not done.

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/tform1.h"
#include "app/widgets/file_list_panel.h"
#include "support/control.h"
#include "support/roles.h"
#include "support/scripted_dialogs.h"
#include "support/state_home.h"
#include "support/temp_dir.h"
#include "support/window_fixture.h"

using varnock::FileListPanel;
using varnock::JobRunner;
using varnock::TForm1;
using varnock::test::Control;
using varnock::test::Exists;
using varnock::test::ReadFile;
using varnock::test::ScriptedDialogs;
using varnock::test::WriteFile;
namespace roles = varnock::test::roles;

namespace {

// Holds the job's worker after its n-th file until released, so a test acts between files.
class PauseAfterFile {
  public:
    PauseAfterFile(JobRunner& runner, std::size_t file) : runner_(runner) {
        runner_.SetAfterFile([this, file](std::size_t done) {
            if (done != file) return;
            std::unique_lock lock(mutex_);
            reached_ = true;
            released_.wait(lock, [this] { return release_; });
        });
    }
    ~PauseAfterFile() {
        Release();
        // A test that failed half-way leaves the worker in this object's hook.
        runner_.Wait();
        runner_.SetAfterFile(nullptr);
    }
    // Handles events until the worker is held.
    bool WaitReached() {
        return QTest::qWaitFor(
            [this] {
                const std::lock_guard lock(mutex_);
                return reached_;
            },
            60000);
    }
    void Release() {
        const std::lock_guard lock(mutex_);
        release_ = true;
        released_.notify_all();
    }
    // Released once the event loop runs again, after what the caller does next.
    void ReleaseLater() {
        QTimer::singleShot(0, [this] { Release(); });
    }

  private:
    JobRunner& runner_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool reached_ = false;
    bool release_ = false;
};

}  // namespace

class JobsTest : public QObject, public varnock::test::WindowFixture {
    Q_OBJECT

  private:
    // Starts shredding three files of 1000 bytes, the confirmation answered Yes and the two
    // questions that follow No then Yes; a PauseAfterFile made before holds it after the first.
    std::vector<std::string> StartShreddingThreeFiles() {
        auto& page = form_->TabSheet3();
        std::vector<std::string> files = Files(3, 1000);
        Control<FileListPanel>(page, roles::shred::kList).AddPaths(files);
        dialogs_->answers = {QMessageBox::Yes, QMessageBox::No, QMessageBox::Yes};
        QTest::mouseClick(&Button(page, roles::shred::kStart), Qt::LeftButton);
        return files;
    }

    std::string Path(const std::string& name) const {
        return dir_->path().toStdString() + "/" + name;
    }
    QToolButton& Button(QWidget& page, const char* name) {
        return Control<QToolButton>(page, name);
    }
    QLabel& JobLabel() {
        return *form_->findChild<QLabel*>(QString::fromLatin1(roles::window::kJobLabel));
    }
    QWidget& StatusPanel() {
        return *form_->findChild<QWidget*>(QString::fromLatin1(roles::window::kStatusPanel));
    }
    QToolButton& JobCancel() {
        return *form_->findChild<QToolButton*>(QString::fromLatin1(roles::window::kJobCancel));
    }
    // Files a..(a+count-1), each of `size` bytes, in a Shred or Encrypt list.
    std::vector<std::string> Files(int count, std::size_t size) {
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            paths.push_back(Path(std::string(1, static_cast<char>('a' + i))));
            WriteFile(paths.back(), std::string(size, static_cast<char>('A' + i)));
        }
        return paths;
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

    // A zero-interval timer fires whenever the event loop is free: it must fire while a long
    // shred and a long encrypt run.
    void LongJobsLeaveTheEventLoopRunning() {
        int ticks_while_running = 0;
        QTimer timer;
        timer.setInterval(0);
        connect(&timer, &QTimer::timeout, [&] {
            if (form_->Jobs().Running()) ++ticks_while_running;
        });
        timer.start();

        auto& shred = form_->TabSheet3();
        const std::vector<std::string> big = Files(1, 32 << 20);
        Control<FileListPanel>(shred, roles::shred::kList).AddPaths(big);
        Control<QSpinBox>(shred, roles::shred::kPasses).setValue(3);
        dialogs_->answers.push_back(QMessageBox::Yes);
        QTest::mouseClick(&Button(shred, roles::shred::kStart), Qt::LeftButton);
        QVERIFY(form_->Jobs().Running());
        form_->Jobs().Wait();
        QVERIFY(ticks_while_running > 0);
        QVERIFY(!Exists(big[0]));

        ticks_while_running = 0;
        auto& encrypt = form_->TabSheet4();
        const std::vector<std::string> plain = Files(1, 32 << 20);
        Control<FileListPanel>(encrypt, roles::encrypt::kList).AddPaths(plain);
        Control<QComboBox>(encrypt, roles::encrypt::kAlgorithm).setCurrentIndex(3);
        Control<QLineEdit>(encrypt, roles::encrypt::kPassword).setText("pw");
        QTest::mouseClick(&Button(encrypt, roles::encrypt::kStart), Qt::LeftButton);
        QVERIFY(form_->Jobs().Running());
        form_->Jobs().Wait();
        QVERIFY(ticks_while_running > 0);
        QVERIFY(Exists(plain[0] + ".!!!"));
        QCOMPARE(dialogs_->boxes.size(), size_t{1});  // the shred's question only
    }

    // Esc between the first and the second file: the first is shredded, the others whole, the
    // list holds them, and no box is shown for the cancel. The status bar shows the job
    // while it runs, in its empty panel's place, and only the panel afterwards; the page's
    // controls are off meanwhile.
    void EscStopsAShredBetweenFiles() {
        auto& page = form_->TabSheet3();
        form_->ShowPage(TForm1::kShred);
        const std::vector<std::string> files = Files(4, 100000);
        Control<FileListPanel>(page, roles::shred::kList).AddPaths(files);
        // Idle, the bar shows its one empty panel, 300 pixels wide, at its left.
        QVERIFY(StatusPanel().isVisible());
        QVERIFY(!JobLabel().isVisible());
        QCOMPARE(StatusPanel().width(), 300);
        const QRect panel = StatusPanel().geometry();
        QVERIFY(panel.left() < 4);
        dialogs_->answers.push_back(QMessageBox::Yes);
        PauseAfterFile pause(form_->Jobs(), 1);
        QTest::mouseClick(&Button(page, roles::shred::kStart), Qt::LeftButton);
        QVERIFY(pause.WaitReached());

        QTRY_VERIFY(JobLabel().text().startsWith(QStringLiteral("Shredding ")));
        QVERIFY(JobLabel().toolTip().contains(QStringLiteral(" of 4")));
        QVERIFY(JobCancel().isVisible());
        QVERIFY(!StatusPanel().isVisible());
        QCOMPARE(JobLabel().geometry().left(), panel.left());
        QVERIFY(!Button(page, roles::shred::kStart).isEnabled());
        QVERIFY(!Control<FileListPanel>(page, roles::shred::kList).isEnabled());

        QTest::keyClick(form_.get(), Qt::Key_Escape);
        pause.Release();
        form_->Jobs().Wait();
        QVERIFY(!Exists(files[0]));
        for (int i = 1; i < 4; ++i)
            QCOMPARE(ReadFile(files[i]), std::string(100000, static_cast<char>('A' + i)));
        QCOMPARE(Control<FileListPanel>(page, roles::shred::kList).Items(),
                 (std::vector<std::string>{files[1], files[2], files[3]}));
        QCOMPARE(dialogs_->boxes.size(), size_t{1});  // the question only
        QVERIFY(!JobCancel().isVisible());
        QVERIFY(JobLabel().text().isEmpty());
        QVERIFY(StatusPanel().isVisible());
        QVERIFY(Button(page, roles::shred::kStart).isEnabled());
    }

    // The status bar's cancel button between the second and third file of an encrypt: two
    // files encrypted (their sources gone), the rest untouched, no temporary file left.
    void CancelButtonStopsAnEncryptBetweenFiles() {
        auto& page = form_->TabSheet4();
        form_->ShowPage(TForm1::kEncrypt);
        const std::vector<std::string> files = Files(4, 70000);
        Control<FileListPanel>(page, roles::encrypt::kList).AddPaths(files);
        Control<QComboBox>(page, roles::encrypt::kAlgorithm).setCurrentIndex(0);
        Control<QLineEdit>(page, roles::encrypt::kPassword).setText("pw");
        PauseAfterFile pause(form_->Jobs(), 2);
        QTest::mouseClick(&Button(page, roles::encrypt::kStart), Qt::LeftButton);
        QVERIFY(pause.WaitReached());
        QVERIFY(JobCancel().isEnabled());
        QTest::mouseClick(&JobCancel(), Qt::LeftButton);
        pause.Release();
        form_->Jobs().Wait();
        QCOMPARE(varnock::test::Entries(dir_->path().toStdString()),
                 (std::vector<std::string>{"a.!!!", "b.!!!", "c", "d"}));
        QCOMPARE(Control<FileListPanel>(page, roles::encrypt::kList).Items(),
                 (std::vector<std::string>{files[2], files[3]}));
        QVERIFY(dialogs_->boxes.empty());
    }

    // Closing while a job runs asks first. "No" leaves the window and the job alone; "Yes"
    // stops the job after the file it is on and closes the window.
    void ClosingDuringAJobAsksThenStopsIt() {
        PauseAfterFile pause(form_->Jobs(), 1);
        const std::vector<std::string> files = StartShreddingThreeFiles();
        QVERIFY(pause.WaitReached());

        QVERIFY(!form_->close());
        QVERIFY(form_->isVisible());
        QVERIFY(form_->Jobs().Running());
        pause.ReleaseLater();  // after the question, while the window waits for the job
        QVERIFY(form_->close());
        QVERIFY(!form_->isVisible());
        QVERIFY(!form_->Jobs().Running());
        QCOMPARE(dialogs_->boxes.size(), size_t{3});
        for (std::size_t i : {1u, 2u}) {
            QCOMPARE(dialogs_->boxes[i].icon, QMessageBox::Question);
            QCOMPARE(dialogs_->boxes[i].caption, QStringLiteral("Varnock 1.03"));
            QCOMPARE(dialogs_->boxes[i].text,
                     QStringLiteral("A job is still running. Stop it after the current file "
                                    "and exit?"));
        }
        QVERIFY(!Exists(files[0]));
        QCOMPARE(ReadFile(files[1]), std::string(1000, 'B'));
        QCOMPARE(ReadFile(files[2]), std::string(1000, 'C'));
    }

    // Ctrl+Q during a job asks as closing does: "No" leaves the window and the job alone,
    // "Yes" stops the job after its file and closes. F1 does not leave the job's page.
    void CtrlQDuringAJobAsksFirst() {
        form_->ShowPage(TForm1::kShred);
        PauseAfterFile pause(form_->Jobs(), 1);
        const std::vector<std::string> files = StartShreddingThreeFiles();
        QVERIFY(pause.WaitReached());

        QTest::keyClick(form_.get(), Qt::Key_F1);
        QCOMPARE(form_->PageIndex(), int{TForm1::kShred});
        QTest::keyClick(form_.get(), Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(dialogs_->boxes.size(), size_t{2});
        QCOMPARE(dialogs_->boxes[1].icon, QMessageBox::Question);
        QCOMPARE(dialogs_->boxes[1].text,
                 QStringLiteral("A job is still running. Stop it after the current file "
                                "and exit?"));
        QVERIFY(form_->isVisible());
        QVERIFY(form_->Jobs().Running());

        pause.ReleaseLater();
        QTest::keyClick(form_.get(), Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(dialogs_->boxes.size(), size_t{3});
        QVERIFY(!form_->isVisible());
        QVERIFY(!form_->Jobs().Running());
        QVERIFY(!Exists(files[0]));
        QCOMPARE(ReadFile(files[1]), std::string(1000, 'B'));
        QCOMPARE(ReadFile(files[2]), std::string(1000, 'C'));
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    JobsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "qtest_jobs.moc"
