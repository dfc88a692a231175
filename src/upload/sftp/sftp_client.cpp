#include "upload/sftp/sftp_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "base/atomic_file.h"  // OpenRegularFile
#include "base/error_text.h"
#include "upload/sftp/known_hosts.h"

namespace varnock {

namespace {

// The packets of version 3 of the protocol that an upload needs.
enum : std::uint8_t {
    kInit = 1,
    kVersion = 2,
    kOpen = 3,
    kClose = 4,
    kWrite = 6,
    kRemove = 13,
    kRename = 18,
    kStat = 17,
    kExtended = 200,
    kStatus = 101,
    kHandle = 102,
    kAttrs = 105,
};
enum : std::uint32_t {
    kStatusOk = 0,
    kWriteFlag = 0x02,
    kCreateFlag = 0x08,
    kExclusiveFlag = 0x20,
    kAttrPermissions = 0x04,
};

// A reply larger than this is no reply of an upload's; it would only cost memory.
constexpr std::uint32_t kMaxPacket = 256 * 1024;

void PutU32(std::string& out, std::uint32_t v) {
    const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    out.append(bytes, 4);
}

void PutU64(std::string& out, std::uint64_t v) {
    PutU32(out, static_cast<std::uint32_t>(v >> 32));
    PutU32(out, static_cast<std::uint32_t>(v));
}

void PutString(std::string& out, std::string_view s) {
    PutU32(out, static_cast<std::uint32_t>(s.size()));
    out.append(s);
}

[[noreturn]] void Malformed() {
    throw FtpError("SFTP failure: the server sent a malformed reply");
}

// Reads the fields of a reply in order; a reply cut short is malformed.
class Fields {
  public:
    explicit Fields(std::string_view data) : data_(data) {}
    std::uint32_t U32() {
        if (data_.size() < 4) Malformed();
        const auto* b = reinterpret_cast<const unsigned char*>(data_.data());
        data_.remove_prefix(4);
        return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
               (std::uint32_t{b[2]} << 8) | b[3];
    }
    std::string_view String() {
        const std::uint32_t n = U32();
        if (data_.size() < n) Malformed();
        const std::string_view s = data_.substr(0, n);
        data_.remove_prefix(n);
        return s;
    }
    bool empty() const { return data_.empty(); }

  private:
    std::string_view data_;
};

// A known_hosts file that is missing, or no regular file (a FIFO would hang the upload), is
// an empty one.
std::string ReadText(const std::string& path) {
    std::string text;
    if (!ReadWholeFile(path, text)) text.clear();
    return text;
}

// The temporary name of a file on its way up: ".NAME.varnock-part", within the 255 bytes a
// name may have. A longer name keeps its start and a hash of the whole, so that each name
// still has its own part and a part left by a failed upload is the one the next replaces.
std::string PartName(const std::string& name) {
    constexpr std::string_view kSuffix = ".varnock-part";
    constexpr std::size_t kNameMax = 255;
    if (1 + name.size() + kSuffix.size() <= kNameMax) return "." + name + std::string(kSuffix);
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    char hex[10];
    std::snprintf(hex, sizeof hex, "~%08x", hash);
    const std::size_t keep = kNameMax - 1 - 9 - kSuffix.size();
    return "." + name.substr(0, keep) + hex + std::string(kSuffix);
}

// The key type a blob starts with ("ssh-ed25519").
std::string BlobType(std::string_view blob) {
    try {
        return std::string(Fields(blob).String());
    } catch (const FtpError&) {
        return {};
    }
}

}  // namespace

std::vector<std::string> KnownHostsFiles() {
    std::vector<std::string> files;
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        files.push_back(std::string(home) + "/.ssh/known_hosts");
    files.emplace_back("/etc/ssh/ssh_known_hosts");
    return files;
}

void SftpClient::Connect(const SftpLogin& login) {
    if (link_ != nullptr) throw FtpError("Already connected.");
    const std::vector<NetAddress> addresses = Resolve(login.host, login.port);
    int error = 0;
    socket_ = ConnectFirst(addresses, Rules(), error);
    if (socket_.get() < 0) ThrowSocketError(error);
    try {
        SigpipeGuard guard;
        link_ = MakeSshLink(socket_.get());
        std::vector<std::string> texts;
        for (const std::string& file : known_hosts_) texts.push_back(ReadText(file));
        const HmacSha1 hmac = [this](std::string_view key, std::string_view text) {
            return link_->HmacSha1(key, text);
        };
        // known_hosts names an IPv6 address without the brackets a profile may hold.
        const std::string host = BareHost(login.host);
        std::vector<std::string> types;
        for (const std::string& text : texts) {
            for (std::string& type : KnownHostKeyTypes(text, host, login.port, hmac))
                types.push_back(std::move(type));
        }
        link_->PreferHostKeyTypes(types);
        CheckHostKey(link_->Handshake(Rules()), texts, host, hmac, login);
        LogIn(login);
        link_->StartSftp(Rules());
        StartSession();
    } catch (...) {
        Drop();
        throw;
    }
    announced_ = true;
    if (events_.on_connected) events_.on_connected();
}

void SftpClient::CheckHostKey(const SshHostKey& key, const std::vector<std::string>& texts,
                              const std::string& host, const HmacSha1& hmac,
                              const SftpLogin& login) {
    const std::string fingerprint = Sha256FingerprintText(key.sha256);
    bool known = false;
    std::string changed;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const KnownHostsVerdict verdict =
            CheckKnownHosts(texts[i], host, login.port, key.blob, hmac);
        const std::string where = known_hosts_[i] + " line " + std::to_string(verdict.line);
        switch (verdict.match) {
            case HostKeyMatch::kRevoked:
                throw SshHostKeyError(HostKeyProblem::kRevoked, fingerprint, where);
            case HostKeyMatch::kKnown:
                known = true;
                break;
            case HostKeyMatch::kChanged:
                if (changed.empty()) changed = where;
                break;
            case HostKeyMatch::kUnknown:
                break;
        }
    }
    if (!login.pinned_host_key.empty()) {
        if (login.pinned_host_key == fingerprint) return;
        if (!known) {
            throw SshHostKeyError(HostKeyProblem::kPinnedMismatch, fingerprint,
                                  login.pinned_host_key);
        }
    }
    if (known) return;
    if (!changed.empty()) throw SshHostKeyError(HostKeyProblem::kChanged, fingerprint, changed);
    throw SshHostKeyError(HostKeyProblem::kUnknown, fingerprint, BlobType(key.blob));
}

void SftpClient::LogIn(const SftpLogin& login) {
    const WaitRules rules = Rules();
    const std::vector<std::string> methods = link_->AuthMethods(login.user, rules);
    if (methods.size() == 1 && methods[0] == "none") return;
    auto offers = [&methods](std::string_view method) {
        return std::find(methods.begin(), methods.end(), method) != methods.end();
    };
    if (!login.identity_file.empty() && offers("publickey")) {
        // A key file that cannot be read is named as such, not taken for one under a
        // passphrase.
        std::string key;
        const WipeOnExit wipe(key);
        if (!ReadWholeFile(login.identity_file, key)) {
            throw FtpError("Cannot read the key file " + login.identity_file + ": " +
                           IoErrorText(errno));
        }
        SshAuth result = SshAuth::kRefused;
        try {
            result = link_->AuthKeyFile(login.user, login.identity_file, {}, rules);
        } catch (const SshKeyFileError&) {
            // A key under a passphrase reads as a wrong one without it. The profile's
            // password (from the keyring, say) is its passphrase when it opens it; else the
            // user is asked.
            bool opened = false;
            if (!login.password.empty()) {
                try {
                    result = link_->AuthKeyFile(login.user, login.identity_file,
                                                login.password.view(), rules);
                    opened = true;
                } catch (const SshKeyFileError&) {
                }
            }
            if (!opened) {
                if (!login.ask_passphrase) throw;
                const SecretBytes passphrase = login.ask_passphrase(login.identity_file);
                result =
                    link_->AuthKeyFile(login.user, login.identity_file, passphrase.view(), rules);
            }
        }
        if (result == SshAuth::kAccepted) return;
    }
    if (!login.password.empty()) {
        if (offers("password") &&
            link_->AuthPassword(login.user, login.password.view(), rules) == SshAuth::kAccepted)
            return;
        if (offers("keyboard-interactive") &&
            link_->AuthKeyboardInteractive(login.user, login.password.view(), rules) ==
                SshAuth::kAccepted)
            return;
    } else if (offers("publickey") && link_->AuthAgent(login.user, rules) == SshAuth::kAccepted) {
        return;
    }
    std::string offered;
    for (const std::string& method : methods) offered += (offered.empty() ? "" : ",") + method;
    throw FtpError("Permission denied (" + offered + ").");
}

void SftpClient::StartSession() {
    std::string init;
    PutU32(init, 5);
    init += static_cast<char>(kInit);
    PutU32(init, 3);
    out_.push_back(std::move(init));
    awaiting_version_ = true;
    // The server's version comes back under id 0.
    const Reply reply = Await(0);
    if (reply.type != kVersion) Malformed();
    Fields fields(reply.body);
    if (fields.U32() < 3) throw FtpError("SFTP failure: the server speaks an older version");
    while (!fields.empty()) {
        const std::string_view name = fields.String();
        const std::string_view data = fields.String();
        if (name == "posix-rename@openssh.com" && data == "1") posix_rename_ = true;
    }
}

std::uint32_t SftpClient::Send(std::uint8_t type, const std::string& body) {
    const std::uint32_t id = next_id_++;
    std::string packet;
    packet.reserve(body.size() + 9);
    PutU32(packet, static_cast<std::uint32_t>(body.size() + 5));
    packet += static_cast<char>(type);
    PutU32(packet, id);
    packet += body;
    out_.push_back(std::move(packet));
    outstanding_.insert(id);
    return id;
}

void SftpClient::Pump() {
    try {
        Exchange();
    } catch (...) {
        // A connection that failed or was stopped mid-exchange is of no further use.
        broken_ = true;
        throw;
    }
}

void SftpClient::Exchange() {
    bool moved = false;
    // A packet stays where it is until all of it is sent, as the link asks of a send it
    // must finish.
    while (!out_.empty()) {
        const std::string& front = out_.front();
        const std::size_t n = link_->TrySend(front.data() + out_sent_, front.size() - out_sent_);
        if (n == 0) break;
        out_sent_ += n;
        moved = true;
        if (out_sent_ == front.size()) {
            out_.pop_front();
            out_sent_ = 0;
        }
    }
    char buffer[64 * 1024];
    for (;;) {
        const std::ptrdiff_t n = link_->TryReceive(buffer, sizeof buffer);
        if (n < 0) throw FtpError("SFTP failure: the server closed the connection");
        if (n == 0) break;
        in_.append(buffer, static_cast<std::size_t>(n));
        moved = true;
    }
    std::size_t at = 0;
    while (in_.size() - at >= 5) {
        Fields head(std::string_view(in_).substr(at, 4));
        const std::uint32_t length = head.U32();
        if (length < 1 || length > kMaxPacket) Malformed();
        if (in_.size() - at - 4 < length) break;
        const std::string_view packet = std::string_view(in_).substr(at + 4, length);
        Reply reply;
        reply.type = static_cast<std::uint8_t>(packet[0]);
        std::uint32_t id = 0;
        if (reply.type == kVersion) {
            reply.body = packet.substr(1);
        } else {
            Fields fields(packet.substr(1));
            id = fields.U32();
            reply.body = packet.substr(5);
        }
        // A reply to nothing asked, or asked and answered, is the server's fault; kept, such
        // replies could fill the memory.
        if (reply.type == kVersion ? !awaiting_version_ : outstanding_.erase(id) == 0) Malformed();
        awaiting_version_ = false;
        if (discard_.erase(id) == 0) replies_[id] = std::move(reply);
        at += 4 + length;
    }
    in_.erase(0, at);
    if (!moved) link_->Wait(Rules());
}

SftpClient::Reply SftpClient::Await(std::uint32_t id) {
    for (;;) {
        if (auto it = replies_.find(id); it != replies_.end()) {
            Reply reply = std::move(it->second);
            replies_.erase(it);
            return reply;
        }
        Pump();
    }
}

void SftpClient::Failed(const std::string& what, const Reply& reply) {
    if (reply.type != kStatus) Malformed();
    Fields fields(reply.body);
    const std::uint32_t code = fields.U32();
    std::string message(fields.String());
    if (message.empty()) message = "error " + std::to_string(code);
    throw FtpError(what + ": " + message);
}

void SftpClient::ExpectOk(std::uint32_t id, const std::string& what) {
    const Reply reply = Await(id);
    if (reply.type == kStatus && Fields(reply.body).U32() == kStatusOk) return;
    Failed(what, reply);
}

void SftpClient::ChangeDir(const std::string& folder) {
    DropWhenBroken([&] { OpenFolder(folder); });
}

void SftpClient::OpenFolder(const std::string& folder) {
    if (link_ == nullptr) throw FtpError("Not connected.");
    SigpipeGuard guard;
    std::string body;
    PutString(body, folder);
    const Reply reply = Await(Send(kStat, body));
    if (reply.type != kAttrs) Failed("Cannot open folder " + folder, reply);
    Fields attrs(reply.body);
    const std::uint32_t flags = attrs.U32();
    // size (8 bytes) and owner (8) come before the permissions when present
    std::string_view rest = reply.body;
    rest.remove_prefix(4);
    if ((flags & 0x01) != 0) rest.remove_prefix(std::min<std::size_t>(8, rest.size()));
    if ((flags & 0x02) != 0) rest.remove_prefix(std::min<std::size_t>(8, rest.size()));
    if ((flags & kAttrPermissions) != 0) {
        const std::uint32_t mode = Fields(rest).U32();
        if (!S_ISDIR(mode)) throw FtpError("Cannot open folder " + folder + ": Not a directory");
    }
    folder_ = folder.ends_with('/') ? folder : folder + '/';
}

void SftpClient::Rename(const std::string& from, const std::string& to) {
    std::string body;
    if (posix_rename_) {
        PutString(body, "posix-rename@openssh.com");
        PutString(body, from);
        PutString(body, to);
        ExpectOk(Send(kExtended, body), "Cannot rename " + from + " to " + to);
        return;
    }
    PutString(body, from);
    PutString(body, to);
    const Reply first = Await(Send(kRename, body));
    if (first.type == kStatus && Fields(first.body).U32() == kStatusOk) return;
    // Version 3 renames only onto a free name.
    Remove(to);
    ExpectOk(Send(kRename, body), "Cannot rename " + from + " to " + to);
}

void SftpClient::Remove(const std::string& path) noexcept {
    try {
        std::string body;
        PutString(body, path);
        Await(Send(kRemove, body));
    } catch (...) {
        // What could not be removed stays under its temporary name.
    }
}

void SftpClient::SendFile(int fd, const std::string& path, const std::string& handle,
                          std::uint64_t size) {
    ByteMeter meter(progress_, size);
    std::map<std::uint32_t, std::size_t> pending;  // writes not yet acknowledged: their lengths
    // A write fits one packet of the channel's (32,700 bytes at most with libssh2), so that
    // none is split in two.
    const std::size_t header = 25 + handle.size();
    const std::size_t data_size = header < kWriteSize / 2 ? kWriteSize - header : kWriteSize;
    std::uint64_t offset = 0;
    bool at_end = false;
    std::uint32_t closed = 0;  // the close's request, sent with the last write
    while (!at_end || !pending.empty()) {
        while (!at_end && pending.size() < kWritesInFlight) {
            // Read straight into the packet.
            const std::uint32_t id = next_id_;
            std::string packet;
            packet.reserve(header + data_size);
            PutU32(packet, 0);
            packet += static_cast<char>(kWrite);
            PutU32(packet, id);
            PutString(packet, handle);
            PutU64(packet, offset);
            PutU32(packet, 0);
            packet.resize(header + data_size);
            ssize_t n = 0;
            do {
                n = ::read(fd, packet.data() + header, data_size);
            } while (n < 0 && errno == EINTR);
            if (n < 0) throw FtpError("Cannot read file " + path + ": " + IoErrorText(errno));
            if (n == 0) {
                at_end = true;
                break;
            }
            packet.resize(header + static_cast<std::size_t>(n));
            std::string length;
            PutU32(length, static_cast<std::uint32_t>(packet.size() - 4));
            packet.replace(0, 4, length);
            PutU32(length, static_cast<std::uint32_t>(n));
            packet.replace(header - 4, 4, length, 4, 4);
            ++next_id_;
            out_.push_back(std::move(packet));
            outstanding_.insert(id);
            pending.emplace(id, static_cast<std::size_t>(n));
            offset += static_cast<std::uint64_t>(n);
        }
        if (at_end && closed == 0) {
            // Closed without waiting for the writes: a write that failed still stops the
            // rename, and a small file costs one round trip less.
            std::string close;
            PutString(close, handle);
            closed = Send(kClose, close);
        }
        if (pending.empty()) break;
        Pump();
        for (auto it = pending.begin(); it != pending.end();) {
            const auto reply = replies_.find(it->first);
            if (reply == replies_.end()) {
                ++it;
                continue;
            }
            if (reply->second.type != kStatus || Fields(reply->second.body).U32() != kStatusOk)
                Failed("Write failed", reply->second);
            meter.Add(it->second);
            replies_.erase(reply);
            it = pending.erase(it);
        }
    }
    ExpectOk(closed, "Write failed");
}

void SftpClient::Store(const std::string& local_path, const std::string& remote_name) {
    DropWhenBroken([&] { StoreFile(local_path, remote_name); });
}

void SftpClient::StoreFile(const std::string& local_path, const std::string& remote_name) {
    if (link_ == nullptr) throw FtpError("Not connected.");
    if (remote_name.find('\0') != std::string::npos)
        throw FtpError("Invalid character in remote file name");
    UniqueFd file = OpenRegularFile(local_path);
    if (file.get() < 0) throw FtpError("Cannot open file " + local_path);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) throw FtpError("Cannot open file " + local_path);
    const std::string target = folder_ + remote_name;
    const std::string part = folder_ + PartName(remote_name);
    SigpipeGuard guard;
    // A part left by an upload that failed is replaced; created anew (exclusive) its mode is
    // the local file's at most, whatever the old one had.
    // The removal is not waited for: the server answers requests in order.
    std::string remove;
    PutString(remove, part);
    discard_.insert(Send(kRemove, remove));
    std::string body;
    PutString(body, part);
    PutU32(body, kWriteFlag | kCreateFlag | kExclusiveFlag);
    PutU32(body, kAttrPermissions);
    PutU32(body, st.st_mode & 0777);
    const Reply opened = Await(Send(kOpen, body));
    if (opened.type != kHandle) Failed("Cannot create " + part, opened);
    const std::string handle(Fields(opened.body).String());
    try {
        SendFile(file.get(), local_path, handle, static_cast<std::uint64_t>(st.st_size));
        Rename(part, target);
    } catch (const FtpError&) {
        // While the connection holds, the part goes; the target was never touched.
        if (!broken_) {
            try {
                std::string close;
                PutString(close, handle);
                Await(Send(kClose, close));
            } catch (...) {
            }
            Remove(part);
        }
        throw;
    }
}

void SftpClient::Drop() noexcept {
    if (link_ != nullptr) link_->Close();
    link_.reset();
    socket_.Reset();
    out_.clear();
    out_sent_ = 0;
    in_.clear();
    replies_.clear();
    discard_.clear();
    outstanding_.clear();
    awaiting_version_ = false;
    folder_.clear();
    posix_rename_ = false;
    broken_ = false;
    if (announced_) {
        announced_ = false;
        if (events_.on_disconnected) events_.on_disconnected();
    }
}

void SftpClient::Disconnect() noexcept {
    Drop();
}

}  // namespace varnock
