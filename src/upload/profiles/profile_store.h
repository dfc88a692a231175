#pragma once
// The FTP connection profiles in ftpsettings.ini, one section each. Every call reads the file
// afresh; every change replaces the whole file atomically.
//
// A section holds five keys, the password scrambled, then "Transfer Mode" (Active, Passive),
// "Security" (Plain, Explicit TLS), "Certificate" (a pinned SHA-256 fingerprint), "Protocol"
// (FTP, SFTP), "Host Key" and "Identity File" (of SFTP), each written only when it differs
// from its default (active, plain, none, FTP, none, none).
// "Password Store=Keyring" keeps the password in the desktop keyring (keyring.h) with the
// file's "Password" empty; the keyring is written before the file and put back when the file
// cannot be written.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "upload/profiles/keyring.h"

namespace varnock {

struct FtpProfile {
    std::string Name;         // the section's name; identifies the profile
    std::string ProfileName;  // "Profile Name", equal to Name in every profile written here
    std::string Server;
    std::string Port;  // as typed; only the upload job turns it into a number
    std::string Username;
    std::string Password;  // plain text in this record, scrambled in the file
    // The three further keys as stored (nullopt: absent). In a record given to AddProfile,
    // nullopt is the default; given to UpdateProfile, it keeps the stored value.
    std::optional<std::string> Mode = std::nullopt;
    std::optional<std::string> Security = std::nullopt;
    std::optional<std::string> Certificate = std::nullopt;
    // "Password Store" as stored: "Keyring", or nullopt for a scrambled password. Given to
    // AddProfile, "Keyring" puts the password into the keyring; given to UpdateProfile, it
    // moves a scrambled one there, and nullopt keeps the password where it is.
    std::optional<std::string> PasswordStore = std::nullopt;
    // "Protocol" (FTP, SFTP), "Host Key" (a pinned "SHA256:..." of an SSH server) and
    // "Identity File" (an SSH private key's path), kept as the further keys above.
    std::optional<std::string> Protocol = std::nullopt;
    std::optional<std::string> HostKey = std::nullopt;
    std::optional<std::string> IdentityFile = std::nullopt;

    bool operator==(const FtpProfile&) const = default;
};

inline constexpr const char* kModeActive = "Active";
inline constexpr const char* kModePassive = "Passive";
inline constexpr const char* kSecurityPlain = "Plain";
inline constexpr const char* kSecurityTls = "Explicit TLS";
inline constexpr const char* kPasswordStoreKeyring = "Keyring";
inline constexpr const char* kProtocolFtp = "FTP";
inline constexpr const char* kProtocolSftp = "SFTP";

// The further keys of a profile, read: a missing key is its default; a value that is none of
// the known ones (letter case aside) raises std::runtime_error "'<value>' is not a valid
// <key> in profile <name>". A certificate counts only with TLS.
struct ProfileConnection {
    bool passive = false;
    bool tls = false;
    std::string certificate;  // "AB:CD:..."; empty when none is pinned
    bool sftp = false;
    std::string host_key;       // "SHA256:..."; empty when none is pinned
    std::string identity_file;  // empty when none
};
ProfileConnection ConnectionOf(const FtpProfile& profile);
// Whether the profile's password is in the keyring; an unknown value raises as ConnectionOf.
bool PasswordInKeyring(const FtpProfile& profile);

// A SHA-256 fingerprint as "AB:CD:..." (64 hex digits, upper case, colons between the
// bytes), from one typed with or without the colons, in either case; nullopt when the text
// is not one.
std::optional<std::string> NormalizeFingerprint(std::string_view text);

// The warning when a profile is to be added with a field left empty.
inline constexpr const char* kIncompleteProfileCaption = "Information Incomplete";
inline constexpr const char* kIncompleteProfileText =
    "You must fill in all fields to create a profile.";

// ftpsettings.ini beside the running executable; when that folder is not writable and holds
// no such file, $XDG_CONFIG_HOME/varnock/ftpsettings.ini (default ~/.config/varnock/), whose
// folder is created (mode 0700) when it is chosen. A program installed in a system location
// (see IsSystemFolder) always uses the latter, root too; a store it finds beside itself while
// that one does not exist yet is copied there (never written where it is), and `notice` gets
// "The profiles of <beside> are now kept in <store>".
std::string ProfileStorePath(std::string* notice = nullptr);

// True for /usr and /opt and every folder under them (/usr/local too): where a package or an
// install for everyone puts the programs.
bool IsSystemFolder(const std::string& folder);

struct ProfileStoreLocation {
    std::string path;
    std::string notice;  // "" unless a store beside the program was copied
};
// ProfileStorePath for a program in program_folder and the user's config_folder.
ProfileStoreLocation LocateProfileStore(const std::string& program_folder,
                                        const std::string& config_folder);

// Reads never raise: a missing or unreadable file is a store without profiles.
std::vector<std::string> ListProfileNames(const std::string& store);
// For callers that must tell an unreadable store from an empty one: as ListProfileNames, but
// a store that exists and cannot be read (a folder, FIFO or device too) raises
// std::runtime_error "Unable to read <store>".
std::vector<std::string> ListProfileNamesOrRaise(const std::string& store);
// An empty name, or one without a section, gives every field its default.
FtpProfile ReadProfile(const std::string& store, const std::string& name,
                       const std::string& port_default);
// Every profile in the order of ListProfileNames, as ReadProfile gives each, from one read.
std::vector<FtpProfile> ReadProfiles(const std::string& store, const std::string& port_default);

// Writes raise std::runtime_error before anything is written: "Unable to write to <store>"
// when the file system refuses or an existing store cannot be read (so no profile is lost),
// "Invalid character in <what>" for a field holding CR, LF or NUL, ConnectionOf's error for a
// further key with an unknown value. Each locks the store from its read to its write, so
// writers in other threads or processes keep each other's changes, and writes through a
// symbolic link to its target.
// Where a password kept in the keyring is added, moved or removed, a failing keyring raises
// "The keyring did not take|give|remove the password of profile "<name>": <reason>", and a
// missing entry of a profile renamed or edited "The keyring has no password for profile
// "<name>"."; the file is then left as it is. A store without such profiles never touches
// the keyring.
void AddProfile(const std::string& store, const FtpProfile& profile, Keyring* keyring = nullptr);
// The main fields of an edit that keep their stored values, read under the store's lock; the
// record's values of these are ignored. A kept name is the section's own spelling.
struct KeptFields {
    bool name = false;
    bool server = false;
    bool port = false;
    bool username = false;
};
// Renames/edits a profile; the Password field of `profile` is ignored: the stored (scrambled)
// password of old_name is carried over unchanged, and so is each further key the record
// leaves as nullopt and each main field `kept` names. The profile moves to the end of the
// file. A password in the keyring moves to the new name's entry.
void UpdateProfile(const std::string& store, const std::string& old_name, const FtpProfile& profile,
                   Keyring* keyring = nullptr, KeptFields kept = {});
// Erasing a profile that does not exist changes nothing and is no error. A password in the
// keyring goes with it.
void DeleteProfile(const std::string& store, const std::string& name, Keyring* keyring = nullptr);
// Moves every scrambled password of the store into the keyring and empties it in the file, in
// one rewrite: all or, when the keyring fails at one, none. Profiles with an empty password
// stay as they are. Returns the names of the profiles moved, in store order.
std::vector<std::string> MovePasswordsToKeyring(const std::string& store, Keyring& keyring);

// For a profile (as ReadProfile gives it) whose password is in the keyring, puts that password
// into profile.Password; raises "The keyring has no password for profile "<name>"." when it
// has none for it and "The keyring did not give the password of profile "<name>": <reason>"
// when it does not answer. Other profiles stay as they are.
void FillPasswordFromKeyring(const std::string& store, FtpProfile& profile, Keyring* keyring);
// Raises the error of a password the keyring did not take, for profile, when it does not answer
// now: a check before asking for a password that could not be kept there.
void RequireKeyring(Keyring& keyring, const std::string& profile);

}  // namespace varnock
