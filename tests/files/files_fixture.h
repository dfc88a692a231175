#pragma once
// A temporary folder of real files for the file-job tests, and a way to run varnock-cli.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace varnock::test {

class TempDir {
  public:
    TempDir() {
        char name[] = "/tmp/varnock-files-XXXXXX";
        if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = name;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

struct RunResult {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs a shell command line with stdin from the text given, capturing stdout and stderr.
inline RunResult RunShell(const std::string& command, const std::string& input = "") {
    TempDir io;
    WriteFile(io / "in", input);
    const std::string line =
        command + " <'" + (io / "in") + "' >'" + (io / "out") + "' 2>'" + (io / "err") + "'";
    const int raw = std::system(line.c_str());
    RunResult r;
    if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    r.out = ReadFile(io / "out");
    r.err = ReadFile(io / "err");
    return r;
}

inline std::string CliPath() {
    return std::string(VARNOCK_BIN_DIR) + "/varnock-cli";
}

// Single-quoted for the shell.
inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') {
            q += "'\\''";
        } else {
            q += c;
        }
    }
    return q + "'";
}

// The prefix that runs a command as the unprivileged user "nobody", or "" when this
// machine cannot do that (then the caller skips).
inline std::string AsNobody() {
    if (std::system("setpriv --reuid=65534 --regid=65534 --clear-groups true >/dev/null 2>&1") !=
        0) {
        return "";
    }
    return "setpriv --reuid=65534 --regid=65534 --clear-groups ";
}

}  // namespace varnock::test
