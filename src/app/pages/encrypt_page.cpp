/*
 * Builds the Encrypt/Decrypt page: a file list, an algorithm combo holding each of kCiphers and
 * then the age format, a masked password field and four buttons. The folder and file buttons add
 * paths to ListBox3. The start button copies the password and the chosen algorithm, runs
 * RunEncryptJob through env_.jobs, and then reports and trims the list. The jobs run later, so
 * everything they need is captured by value or shared pointer.
 */
#include "app/pages/encrypt_page.h"

#include <memory>

#include "app/pages/list_page.h"
#include "base/secret.h"
#include "crypto/age_format.h"

#include <optional>

namespace varnock {

namespace {

// Names the list's controls and lets the Delete key remove entries.
FileListPanel::Options ListOptions() {
    FileListPanel::Options o;
    o.name = QStringLiteral("ListBox3");
    o.menu_name = QStringLiteral("EncMenu");
    o.delete_name = QStringLiteral("Delete2");
    o.open_name = QStringLiteral("Open3");
    o.clear_name = QStringLiteral("ClearAll2");
    o.delete_by_key = true;
    return o;
}

// The algorithm list holds kCiphers in order, then the age format; -1 (nothing chosen) is
// none.
std::optional<Algorithm> AlgorithmAt(int index) {
    // Index -1, the age item or anything past the ciphers gives no cipher.
    if (index < 0 || static_cast<std::size_t>(index) >= kCiphers.size()) return std::nullopt;
    return kCiphers[static_cast<std::size_t>(index)].algorithm;
}
// The age item sits right after the ciphers: with three ciphers it is index 3.
constexpr int kAgeItem = static_cast<int>(kCiphers.size());

}  // namespace

EncryptPage::EncryptPage(const PageEnv& env, const QCheckBox& recurse)
    : ListBox3(ListOptions(), env.dialogs, env.owner, this), env_(env), recurse_(recurse) {
    setObjectName(QStringLiteral("TabSheet4"));
    setFont(WindowFont());
    Place(ListBox3, this, "ListBox3", {0, 1, 421, 95});
    SetUpLabel(Label10, this, "Label10", tr("Algorithm:"), {6, 102});
    for (const CipherInfo& cipher : kCiphers) {
        ComboBox2.addItem(QString::fromLatin1(cipher.name.data(), qsizetype(cipher.name.size())));
    }
    ComboBox2.addItem(tr("age (ChaCha20-Poly1305)"));
    // Starts with nothing chosen, so Start does nothing until an algorithm is picked.
    ComboBox2.setCurrentIndex(-1);
    Place(ComboBox2, this, "ComboBox2", {64, 100, 97, 21});
    SetUpLabel(Label11, this, "Label11", tr("Password:"), {5, 126});
    MaskPassword(Edit1);
    Edit1.setAcceptDrops(false);
    Place(Edit1, this, "Edit1", {64, 124, 95, 21});
    SetUpSpeedButton(SpeedButton10, this, "SpeedButton10", tr("Select Directory Containing Files"),
                     env.icons.Get(QStringLiteral(":/icons/folder.svg")), {208, 104, 53, 41});
    SetUpSpeedButton(SpeedButton11, this, "SpeedButton11", tr("Select Individual Files"),
                     env.icons.Get(QStringLiteral(":/icons/files.svg")), {261, 104, 53, 41});
    SetUpSpeedButton(SpeedButton12, this, "SpeedButton12", tr("Start Encrypting/Decrypting"),
                     env.icons.Get(QStringLiteral(":/icons/start_encrypt.svg")),
                     {314, 104, 53, 41});
    SetUpSpeedButton(SpeedButton13, this, "SpeedButton13", tr("Exit Varnock"),
                     env.icons.Get(QStringLiteral(":/icons/exit.svg")), {367, 104, 53, 41});
    EncBrowser.caption = tr("Select Folder to Encrypt");
    EncBrowser.show_path_in_status = true;
    SetUpKeyboard(*this, {&ListBox3, &ComboBox2, &Edit1, &SpeedButton10, &SpeedButton11,
                          &SpeedButton12, &SpeedButton13});

    connect(&SpeedButton10, &QToolButton::clicked, this, [this] { SpeedButton10Click(); });
    connect(&SpeedButton11, &QToolButton::clicked, this, [this] { SpeedButton11Click(); });
    connect(&SpeedButton12, &QToolButton::clicked, this, [this] { SpeedButton12Click(); });
}

void EncryptPage::SpeedButton10Click() {
    Guarded(env_, [this] { AddFolderFiles(env_, EncBrowser, recurse_, ListBox3); });
}

void EncryptPage::SpeedButton11Click() {
    Guarded(env_, [this] { AddChosenFiles(env_, QString(), /*several=*/false, ListBox3); });
}

void EncryptPage::SpeedButton12Click() {
    Guarded(env_, [this] { Run(); });
}

void EncryptPage::Run() {
    QByteArray typed = Edit1.text().toUtf8();
    // The shared SecretBytes keeps the password alive for the job lambda, which runs after Run
    // returns.
    auto password = std::make_shared<SecretBytes>(typed.data(), static_cast<size_t>(typed.size()));
    const std::optional<Algorithm> algorithm = AlgorithmAt(ComboBox2.currentIndex());
    // The age format takes the password as its passphrase.
    const bool age = ComboBox2.currentIndex() == kAgeItem;
    if (!algorithm && !age) return;  // the job would do nothing
    std::vector<std::string> paths = ListBox3.Items();
    // This only picks the job title: a non-empty list whose names all look encrypted for the
    // chosen kind is labelled Decrypting, while an empty or mixed list is labelled Encrypting.
    const bool decrypts =
        !paths.empty() && std::all_of(paths.begin(), paths.end(), [age](const std::string& p) {
            return age ? IsAgeName(p) : IsEncryptedName(p);
        });
    // Shared between the work lambda, which fills it, and the finish lambda, which reads it.
    auto result = std::make_shared<EncryptJobResult>();
    env_.jobs->Start(
        decrypts ? tr("Decrypting") : tr("Encrypting"),
        [this, result, password, algorithm, age, paths = std::move(paths)](JobProgress& progress) {
            if (age) {
                age::Keys keys;
                // For age, the password is used as the passphrase.
                keys.password = password->view();
                *result = RunEncryptJob(keys, /*armor=*/false, paths, &progress);
            } else {
                *result = RunEncryptJob(Ciphers, algorithm, password->view(), paths, &progress);
            }
        },
        [this, result](std::size_t files_done) {
            ShowReport(env_, *result);
            // Links done before the file that failed: their files are still plaintext.
            if (result->report && result->report->kind == ReportKind::kError &&
                !result->plaintext_left.empty()) {
                ShowReport(env_, PlaintextLeftReport(result->plaintext_left));
            }
            // A finished job empties the list; a cancelled one removes only the first files_done
            // entries, leaving the unprocessed files listed. After an error the list is kept as it
            // is.
            if (result->done) {
                ListBox3.ClearAll();
            } else if (result->cancelled) {
                ListBox3.RemoveFirst(static_cast<int>(files_done));
            }
        });
}

}  // namespace varnock
