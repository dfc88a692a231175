#include "upload/profiles/profile_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <initializer_list>
#include <memory>
#include <stdexcept>

#include "base/ascii.h"
#include "base/atomic_file.h"
#include "base/path_parts.h"
#include "base/secret.h"
#include "base/unique_fd.h"
#include "upload/profiles/ini_file.h"
#include "upload/profiles/scrambler.h"
#include "upload/sftp/known_hosts.h"  // ParseSha256Fingerprint

namespace varnock {

namespace {

constexpr const char* kFileName = "ftpsettings.ini";
constexpr const char* kKeyProfileName = "Profile Name";
constexpr const char* kKeyServer = "Server";
constexpr const char* kKeyPort = "Port";
constexpr const char* kKeyUsername = "Username";
constexpr const char* kKeyPassword = "Password";
constexpr const char* kKeyMode = "Transfer Mode";
constexpr const char* kKeySecurity = "Security";
constexpr const char* kKeyCertificate = "Certificate";
constexpr const char* kKeyPasswordStore = "Password Store";
constexpr const char* kKeyProtocol = "Protocol";
constexpr const char* kKeyHostKey = "Host Key";
constexpr const char* kKeyIdentityFile = "Identity File";

[[noreturn]] void ThrowUnableToWrite(const std::string& store) {
    throw std::runtime_error("Unable to write to " + store);
}

IniDocument LoadForReading(const std::string& store) {
    std::string text;
    if (!ReadWholeFile(store, text)) return {};
    return IniDocument::Parse(text);
}

// False when the store exists but cannot be read (a folder, FIFO or device included); a
// missing store is an empty document.
bool Load(const std::string& store, IniDocument& doc) {
    std::string text;
    if (ReadWholeFile(store, text)) {
        doc = IniDocument::Parse(text);
        return true;
    }
    doc = {};
    return errno == ENOENT;
}

// A store that exists but cannot be read must not be replaced by one holding only the new
// profile: that would lose every other profile.
IniDocument LoadForWriting(const std::string& store) {
    IniDocument doc;
    if (!Load(store, doc)) ThrowUnableToWrite(store);
    return doc;
}

// Serialises the read-modify-write of one store between threads and processes, whatever
// path (a link included) names it: an advisory lock on a file beside the store's real file.
// The holder removes that file before it lets go, so none is left behind; a waiter that then
// holds a removed file tries again with the new one.
class StoreLock {
  public:
    explicit StoreLock(const std::string& store) {
        const std::string path = WriteTarget(store) + ".lock";
        for (;;) {
            UniqueFd fd(::open(path.c_str(),
                               O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                               0600));
            if (fd.get() < 0) {
                // A folder that takes no new file takes no new store either: the write meets
                // the same refusal unlocked, and an erase that changes nothing stays harmless.
                if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ENOENT ||
                    errno == ENOTDIR) {
                    return;
                }
                ThrowUnableToWrite(store);
            }
            while (::flock(fd.get(), LOCK_EX) != 0) {
                if (errno != EINTR) ThrowUnableToWrite(store);
            }
            struct stat held {};
            struct stat named {};
            if (::fstat(fd.get(), &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
                fd_ = std::move(fd);
                path_ = path;
                return;
            }
        }
    }
    ~StoreLock() {
        if (fd_.get() >= 0) ::unlink(path_.c_str());  // before the lock goes with fd_
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

  private:
    UniqueFd fd_;
    std::string path_;
};

void Save(const std::string& store, const IniDocument& doc) {
    if (ReplaceFileAtomically(store, doc.Serialize(), 0600, false) != 0) {
        ThrowUnableToWrite(store);
    }
}

void CheckField(const std::string& value, const char* what) {
    if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        throw std::runtime_error(std::string("Invalid character in ") + what);
    }
}

void CheckRecord(const FtpProfile& profile) {
    CheckField(profile.Name, "profile name");
    CheckField(profile.Server, "server");
    CheckField(profile.Port, "port");
    CheckField(profile.Username, "user name");
    CheckField(profile.Mode.value_or(""), "transfer mode");
    CheckField(profile.Security.value_or(""), "security");
    CheckField(profile.Certificate.value_or(""), "certificate");
    CheckField(profile.Protocol.value_or(""), "protocol");
    CheckField(profile.HostKey.value_or(""), "host key");
    CheckField(profile.IdentityFile.value_or(""), "identity file");
    ConnectionOf(profile);  // a value given must be a known one
    PasswordInKeyring(profile);
}

std::string RealPath(const std::string& path) {
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                           &std::free);
    return real ? std::string(real.get()) : std::string();
}

// The store's file as the keyring names it: absolute, every link resolved, so that each path
// to one file finds the same entries and no other file's.
std::string CanonicalStore(const std::string& store) {
    const std::string target = WriteTarget(store);
    if (std::string real = RealPath(target); !real.empty()) return real;
    const std::string folder = RealPath(FolderOf(target));
    if (folder.empty()) return target;  // no file can be written there either
    return (folder == "/" ? "" : folder) + "/" + BareFileName(target);
}

std::runtime_error KeyringFailure(const char* what, const std::string& profile,
                                  const std::string& reason) {
    return std::runtime_error(std::string("The keyring did not ") + what +
                              " the password of profile \"" + profile + "\": " + reason);
}

constexpr const char* kNoKeyring = "no keyring is in use";

// A profile kept in the keyring whose entry is gone (a keyring other than the one it was put
// in answers, or the entry was removed): nothing may be written as if it had none.
std::runtime_error NoKeyringPassword(const std::string& profile) {
    return std::runtime_error("The keyring has no password for profile \"" + profile + "\".");
}

// The keyring's side of one change of the store. What each entry held before is kept, so that
// Undo can put the keyring back as it was when the file cannot be written.
class KeyringChanges {
  public:
    KeyringChanges(Keyring* keyring, const std::string& store) : keyring_(keyring), store_(store) {}
    ~KeyringChanges() { Forget(); }
    KeyringChanges(const KeyringChanges&) = delete;
    KeyringChanges& operator=(const KeyringChanges&) = delete;

    // The password kept for profile; false when there is none.
    bool Take(const std::string& profile, std::string& password) {
        return Lookup("give", profile, password);
    }

    void Put(const std::string& profile, std::string_view password) {
        Done& done = Begin("take", profile);
        try {
            keyring_->Store(done.entry, done.label, password);
        } catch (const KeyringError& e) {
            DropLast();
            throw KeyringFailure("take", profile, e.what());
        }
    }

    void Remove(const std::string& profile) {
        Done& done = Begin("remove", profile);
        if (!done.had) {
            DropLast();
            return;
        }
        try {
            keyring_->Clear(done.entry);
        } catch (const KeyringError& e) {
            DropLast();
            throw KeyringFailure("remove", profile, e.what());
        }
    }

    // Last change first. A keyring that fails now too is left as it is: the caller reports
    // the failure that came first.
    void Undo() noexcept {
        for (auto it = done_.rbegin(); it != done_.rend(); ++it) {
            try {
                if (it->had) {
                    keyring_->Store(it->entry, it->label, it->before);
                } else {
                    keyring_->Clear(it->entry);
                }
            } catch (...) {
            }
        }
        Forget();
    }

  private:
    struct Done {
        KeyringEntry entry;
        std::string label;
        bool had = false;    // the entry held a password before
        std::string before;  // that password
    };

    // A change about to be made, with what the entry holds now. Made in place, so that no
    // copy of a password is left where a vector moved it.
    Done& Begin(const char* what, const std::string& profile) {
        Done& done = done_.emplace_back();
        done.entry = Entry(profile);
        done.label = Label(profile);
        try {
            done.had = Lookup(what, profile, done.before);
        } catch (...) {
            DropLast();
            throw;
        }
        return done;
    }
    void DropLast() {
        WipeBytes(done_.back().before.data(), done_.back().before.size());
        done_.pop_back();
    }
    void Forget() {
        while (!done_.empty()) DropLast();
    }

    bool Lookup(const char* what, const std::string& profile, std::string& password) {
        if (keyring_ == nullptr) throw KeyringFailure(what, profile, kNoKeyring);
        try {
            return keyring_->Lookup(Entry(profile), password);
        } catch (const KeyringError& e) {
            throw KeyringFailure(what, profile, e.what());
        }
    }

    KeyringEntry Entry(const std::string& profile) {
        if (canonical_.empty()) canonical_ = CanonicalStore(store_);
        return {canonical_, ToLowerAscii(profile)};
    }

    std::string Label(const std::string& profile) {
        return "Varnock FTP profile \"" + profile + "\" (" + Entry(profile).store + ")";
    }

    Keyring* keyring_;
    std::string store_;
    std::string canonical_;
    std::deque<Done> done_;
};

void SaveOrUndo(const std::string& store, const IniDocument& doc, KeyringChanges& changes) {
    try {
        Save(store, doc);
    } catch (...) {
        changes.Undo();
        throw;
    }
}

// Only the value this program writes counts: whatever else a section holds, no keyring entry
// is touched for it.
bool StoredInKeyring(const IniDocument& doc, const std::string& section) {
    return EqualNoCase(doc.ReadString(section, kKeyPasswordStore, ""), kPasswordStoreKeyring);
}

bool FolderWritable(const std::string& folder) {
    return ::access(folder.c_str(), W_OK) == 0;
}

std::string ConfigFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/varnock";
    const char* home = std::getenv("HOME");
    std::string home_folder = home != nullptr ? home : "";
    if (home_folder.empty()) {
        if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
            home_folder = pw->pw_dir;
        }
    }
    return home_folder + "/.config/varnock";
}

void MakeFolders(const std::string& folder) {
    for (std::size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos == folder.size() || folder[pos] == '/') {
            ::mkdir(folder.substr(0, pos).c_str(), 0700);
        }
    }
}

// One further key: written in its known spelling unless it is the default, which is no key
// at all. A value carried over unknown is kept as it was, for the upload to name.
void WriteExtra(IniDocument& doc, const std::string& section, const char* key,
                const std::optional<std::string>& value, std::initializer_list<const char*> known) {
    std::string text = value.value_or("");
    for (const char* name : known) {
        if (EqualNoCase(TrimBlanks(text), name)) text = name;
    }
    if (text.empty() || text == *known.begin()) {
        doc.EraseKey(section, key);
    } else {
        doc.WriteString(section, key, text);
    }
}

// The profile's five keys in their order, then the further ones that are not defaults; the
// password as the file keeps it (scrambled).
void WriteRecord(IniDocument& doc, const FtpProfile& profile, const std::string& stored_password) {
    doc.WriteString(profile.Name, kKeyProfileName, profile.Name);
    doc.WriteString(profile.Name, kKeyServer, profile.Server);
    doc.WriteString(profile.Name, kKeyPort, profile.Port);
    doc.WriteString(profile.Name, kKeyUsername, profile.Username);
    doc.WriteString(profile.Name, kKeyPassword, stored_password);
    WriteExtra(doc, profile.Name, kKeyMode, profile.Mode, {kModeActive, kModePassive});
    WriteExtra(doc, profile.Name, kKeySecurity, profile.Security, {kSecurityPlain, kSecurityTls});
    std::optional<std::string> certificate = profile.Certificate;
    if (certificate) {
        if (const auto normal = NormalizeFingerprint(*certificate)) certificate = normal;
    }
    WriteExtra(doc, profile.Name, kKeyCertificate, certificate, {""});
    WriteExtra(doc, profile.Name, kKeyPasswordStore, profile.PasswordStore,
               {"", kPasswordStoreKeyring});
    WriteExtra(doc, profile.Name, kKeyProtocol, profile.Protocol, {kProtocolFtp, kProtocolSftp});
    std::optional<std::string> host_key = profile.HostKey;
    if (host_key) {
        if (const auto normal = ParseSha256Fingerprint(*host_key)) host_key = normal;
    }
    WriteExtra(doc, profile.Name, kKeyHostKey, host_key, {""});
    WriteExtra(doc, profile.Name, kKeyIdentityFile, profile.IdentityFile, {""});
}

std::optional<std::string> ReadExtra(const IniDocument& doc, const std::string& section,
                                     const char* key) {
    return doc.Read(section, key);
}

}  // namespace

ProfileConnection ConnectionOf(const FtpProfile& profile) {
    auto invalid = [&profile](const std::string& value, const char* key) {
        return std::runtime_error("'" + value + "' is not a valid " + key + " in profile " +
                                  profile.Name);
    };
    ProfileConnection connection;
    if (profile.Mode && !profile.Mode->empty()) {
        if (EqualNoCase(*profile.Mode, kModePassive)) {
            connection.passive = true;
        } else if (!EqualNoCase(*profile.Mode, kModeActive)) {
            throw invalid(*profile.Mode, kKeyMode);
        }
    }
    if (profile.Security && !profile.Security->empty()) {
        if (EqualNoCase(*profile.Security, kSecurityTls)) {
            connection.tls = true;
        } else if (!EqualNoCase(*profile.Security, kSecurityPlain)) {
            throw invalid(*profile.Security, kKeySecurity);
        }
    }
    if (profile.Certificate && !profile.Certificate->empty()) {
        const auto normal = NormalizeFingerprint(*profile.Certificate);
        if (!normal) throw invalid(*profile.Certificate, kKeyCertificate);
        if (connection.tls) connection.certificate = *normal;
    }
    if (profile.Protocol && !profile.Protocol->empty()) {
        if (EqualNoCase(*profile.Protocol, kProtocolSftp)) {
            connection.sftp = true;
        } else if (!EqualNoCase(*profile.Protocol, kProtocolFtp)) {
            throw invalid(*profile.Protocol, kKeyProtocol);
        }
    }
    if (profile.HostKey && !profile.HostKey->empty()) {
        const auto normal = ParseSha256Fingerprint(*profile.HostKey);
        if (!normal) throw invalid(*profile.HostKey, kKeyHostKey);
        connection.host_key = *normal;
    }
    connection.identity_file = profile.IdentityFile.value_or("");
    return connection;
}

bool PasswordInKeyring(const FtpProfile& profile) {
    if (!profile.PasswordStore || profile.PasswordStore->empty()) return false;
    if (EqualNoCase(*profile.PasswordStore, kPasswordStoreKeyring)) return true;
    throw std::runtime_error("'" + *profile.PasswordStore + "' is not a valid " +
                             kKeyPasswordStore + " in profile " + profile.Name);
}

std::optional<std::string> NormalizeFingerprint(std::string_view text) {
    text = TrimBlanks(text);
    // Either 64 hex digits, or 32 pairs with one colon between each two.
    const bool colons = text.find(':') != std::string_view::npos;
    if (text.size() != (colons ? 64 + 31 : 64)) return std::nullopt;
    std::string normal;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (colons && i % 3 == 2) {
            if (c != ':') return std::nullopt;
            continue;
        }
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return std::nullopt;
        if (!normal.empty() && normal.size() % 3 == 2) normal += ':';
        normal += c;
    }
    return normal;
}

bool IsSystemFolder(const std::string& folder) {
    for (const std::string_view root : {"/usr", "/opt"}) {
        if (folder.starts_with(root) &&
            (folder.size() == root.size() || folder[root.size()] == '/')) {
            return true;
        }
    }
    return false;
}

ProfileStoreLocation LocateProfileStore(const std::string& program_folder,
                                        const std::string& config_folder) {
    const std::string beside =
        (program_folder == "/" ? "" : program_folder) + "/" + std::string(kFileName);
    if (!IsSystemFolder(program_folder)) {
        struct stat st {};
        if (::lstat(beside.c_str(), &st) == 0 || FolderWritable(program_folder))
            return {beside, {}};
        MakeFolders(config_folder);
        return {config_folder + "/" + kFileName, {}};
    }
    // Installed for everyone: nothing is ever written beside the program, by root neither.
    MakeFolders(config_folder);
    ProfileStoreLocation location{config_folder + "/" + kFileName, {}};
    struct stat st {};
    std::string profiles;
    if (::lstat(location.path.c_str(), &st) != 0 && errno == ENOENT &&
        ReadWholeFile(beside, profiles) &&
        ReplaceFileAtomically(location.path, profiles, 0600, false) == 0) {
        location.notice = "The profiles of " + beside + " are now kept in " + location.path;
    }
    return location;
}

std::string ProfileStorePath(std::string* notice) {
    ProfileStoreLocation location = LocateProfileStore(ExecutableFolder(), ConfigFolder());
    if (notice != nullptr) *notice = std::move(location.notice);
    return location.path;
}

std::vector<std::string> ListProfileNames(const std::string& store) {
    return LoadForReading(store).SectionNames();
}

std::vector<std::string> ListProfileNamesOrRaise(const std::string& store) {
    IniDocument doc;
    if (!Load(store, doc)) throw std::runtime_error("Unable to read " + store);
    return doc.SectionNames();
}

namespace {

FtpProfile ProfileFrom(const IniDocument& doc, const std::string& name,
                       const std::string& port_default) {
    FtpProfile profile;
    profile.Name = name;
    profile.Port = port_default;
    // No profile chosen reads as the defaults, even if some edit wrote a section named "".
    if (name.empty()) return profile;
    profile.ProfileName = doc.ReadString(name, kKeyProfileName, "");
    profile.Server = doc.ReadString(name, kKeyServer, "");
    // SSH's port, for an SFTP profile that names none.
    const bool sftp = EqualNoCase(doc.ReadString(name, kKeyProtocol, ""), kProtocolSftp);
    profile.Port = doc.ReadString(name, kKeyPort, sftp ? "22" : port_default);
    profile.Username = doc.ReadString(name, kKeyUsername, "");
    profile.Password = doc.ReadString(name, kKeyPassword, "");
    UnscramblePassword(profile.Password);
    profile.Mode = ReadExtra(doc, name, kKeyMode);
    profile.Security = ReadExtra(doc, name, kKeySecurity);
    profile.Certificate = ReadExtra(doc, name, kKeyCertificate);
    profile.PasswordStore = ReadExtra(doc, name, kKeyPasswordStore);
    profile.Protocol = ReadExtra(doc, name, kKeyProtocol);
    profile.HostKey = ReadExtra(doc, name, kKeyHostKey);
    profile.IdentityFile = ReadExtra(doc, name, kKeyIdentityFile);
    return profile;
}

}  // namespace

FtpProfile ReadProfile(const std::string& store, const std::string& name,
                       const std::string& port_default) {
    if (name.empty()) return ProfileFrom(IniDocument{}, name, port_default);
    return ProfileFrom(LoadForReading(store), name, port_default);
}

std::vector<FtpProfile> ReadProfiles(const std::string& store, const std::string& port_default) {
    const IniDocument doc = LoadForReading(store);
    std::vector<FtpProfile> profiles;
    for (const std::string& name : doc.SectionNames()) {
        profiles.push_back(ProfileFrom(doc, name, port_default));
    }
    return profiles;
}

void AddProfile(const std::string& store, const FtpProfile& profile, Keyring* keyring) {
    CheckRecord(profile);
    CheckField(profile.Password, "password");
    const bool to_keyring = PasswordInKeyring(profile);
    std::string scrambled;
    if (!to_keyring) {
        scrambled = profile.Password;
        ScramblePassword(scrambled);
    }
    const StoreLock lock(store);
    IniDocument doc = LoadForWriting(store);
    KeyringChanges changes(keyring, store);
    if (to_keyring) {
        changes.Put(profile.Name, profile.Password);
    } else if (StoredInKeyring(doc, profile.Name)) {
        changes.Remove(profile.Name);  // the profile replaced kept its password there
    }
    WriteRecord(doc, profile, scrambled);
    SaveOrUndo(store, doc, changes);
}

void UpdateProfile(const std::string& store, const std::string& old_name, const FtpProfile& profile,
                   Keyring* keyring, KeptFields kept) {
    CheckRecord(profile);
    const StoreLock lock(store);
    IniDocument doc = LoadForWriting(store);
    std::string stored_password = doc.ReadString(old_name, kKeyPassword, "");
    FtpProfile record = profile;
    if (kept.name) {
        record.Name = old_name;
        for (const std::string& section : doc.SectionNames()) {
            if (EqualNoCase(section, old_name)) {
                record.Name = section;
                break;
            }
        }
    }
    if (kept.server) record.Server = doc.ReadString(old_name, kKeyServer, "");
    // A port left out of the section reads as the protocol's default, and stays left out.
    const std::optional<std::string> stored_port = doc.Read(old_name, kKeyPort);
    if (kept.port) record.Port = stored_port.value_or("");
    if (kept.username) record.Username = doc.ReadString(old_name, kKeyUsername, "");
    if (!record.Mode) record.Mode = ReadExtra(doc, old_name, kKeyMode);
    if (!record.Security) record.Security = ReadExtra(doc, old_name, kKeySecurity);
    if (!record.Certificate) record.Certificate = ReadExtra(doc, old_name, kKeyCertificate);
    if (!record.Protocol) record.Protocol = ReadExtra(doc, old_name, kKeyProtocol);
    if (!record.HostKey) record.HostKey = ReadExtra(doc, old_name, kKeyHostKey);
    if (!record.IdentityFile) record.IdentityFile = ReadExtra(doc, old_name, kKeyIdentityFile);

    const bool was_in_keyring = StoredInKeyring(doc, old_name);
    const bool in_keyring = was_in_keyring || PasswordInKeyring(record);
    const bool renamed = !EqualNoCase(old_name, record.Name);
    KeyringChanges changes(keyring, store);
    std::string password;
    const WipeOnExit wipe(password);
    if (in_keyring && !was_in_keyring) {
        password = stored_password;
        UnscramblePassword(password);
        changes.Put(record.Name, password);
    } else if (in_keyring && renamed) {
        if (!changes.Take(old_name, password)) throw NoKeyringPassword(old_name);
        changes.Put(record.Name, password);
        changes.Remove(old_name);
    } else if (in_keyring && !changes.Take(old_name, password)) {
        throw NoKeyringPassword(old_name);
    } else if (!in_keyring && renamed && StoredInKeyring(doc, record.Name)) {
        changes.Remove(record.Name);  // the profile replaced kept its password there
    }
    if (in_keyring) stored_password.clear();
    record.PasswordStore =
        in_keyring ? std::optional<std::string>(kPasswordStoreKeyring) : std::nullopt;

    doc.EraseSection(old_name);
    WriteRecord(doc, record, stored_password);
    if (kept.port && !stored_port) doc.EraseKey(record.Name, kKeyPort);
    SaveOrUndo(store, doc, changes);
}

void DeleteProfile(const std::string& store, const std::string& name, Keyring* keyring) {
    const StoreLock lock(store);
    IniDocument doc = LoadForWriting(store);
    if (!doc.HasSection(name)) return;
    KeyringChanges changes(keyring, store);
    if (StoredInKeyring(doc, name)) changes.Remove(name);
    doc.EraseSection(name);
    SaveOrUndo(store, doc, changes);
}

std::vector<std::string> MovePasswordsToKeyring(const std::string& store, Keyring& keyring) {
    const StoreLock lock(store);
    IniDocument doc = LoadForWriting(store);
    const std::vector<std::string> names = doc.SectionNames();
    // A value this program does not know stops the whole move before the keyring is touched.
    for (const std::string& name : names) PasswordInKeyring(ProfileFrom(doc, name, ""));

    KeyringChanges changes(&keyring, store);
    std::vector<std::string> moved;
    std::vector<std::string> seen;  // the file reads only the first of two equal names
    for (const std::string& name : names) {
        const std::string folded = ToLowerAscii(name);
        if (name.empty() || std::find(seen.begin(), seen.end(), folded) != seen.end()) continue;
        seen.push_back(folded);
        if (StoredInKeyring(doc, name)) continue;
        std::string password = doc.ReadString(name, kKeyPassword, "");
        const WipeOnExit wipe(password);
        if (password.empty()) continue;
        UnscramblePassword(password);
        changes.Put(name, password);
        doc.WriteString(name, kKeyPassword, "");
        doc.WriteString(name, kKeyPasswordStore, kPasswordStoreKeyring);
        moved.push_back(name);
    }
    if (!moved.empty()) SaveOrUndo(store, doc, changes);
    return moved;
}

void FillPasswordFromKeyring(const std::string& store, FtpProfile& profile, Keyring* keyring) {
    if (!PasswordInKeyring(profile)) return;
    KeyringChanges reader(keyring, store);
    WipeBytes(profile.Password.data(), profile.Password.size());
    profile.Password.clear();
    if (!reader.Take(profile.Name, profile.Password)) throw NoKeyringPassword(profile.Name);
}

void RequireKeyring(Keyring& keyring, const std::string& profile) {
    if (const std::string why = keyring.WhyUnavailable(); !why.empty()) {
        throw KeyringFailure("take", profile, why);
    }
}

}  // namespace varnock
