#pragma once
// A temporary folder that is removed with everything in it, and whole-file helpers, for the
// tests of every folder.

#include <string>
#include <vector>

namespace varnock::test {

class TempDir {
  public:
    // Made as <base>/<prefix>-XXXXXX; throws when it cannot be made.
    explicit TempDir(const std::string& prefix = "varnock-test", const std::string& base = "/tmp");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Names in the folder, sorted, so a test can see that no temporary file was left.
    std::vector<std::string> Entries() const;

  private:
    std::string path_;
};

// Names in a folder, sorted; none when it cannot be read.
std::vector<std::string> Entries(const std::string& folder);

// Creates or truncates path with exactly these bytes; throws when that fails.
void WriteFile(const std::string& path, const std::string& bytes);

// The whole content of path; "" when it cannot be opened.
std::string ReadFile(const std::string& path);

// The whole content of path; throws when it cannot be opened, so an empty file and a
// missing one never look alike.
std::string ReadExistingFile(const std::string& path);

// True for every entry, a dangling link too.
bool Exists(const std::string& path);

}  // namespace varnock::test
