/*
 * Makes a uniquely named folder with mkdtemp and removes it with its whole contents on
 * destruction, errors ignored. The free helpers read and write whole files and list a folder's
 * names sorted; ReadFile gives "" where ReadExistingFile throws, and Exists uses lstat so a
 * dangling link counts.
 */
#include "support/temp_dir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace varnock::test {

TempDir::TempDir(const std::string& prefix, const std::string& base) {
    std::string pattern = base + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the six X's in place, which is why the pattern is a writable string.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error code keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);  // links are removed, never followed
}

std::vector<std::string> TempDir::Entries() const {
    return test::Entries(path_);
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // A folder that cannot be read leaves the iterator at its end, giving an empty list.
    for (const auto& e : std::filesystem::directory_iterator(folder, error))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an iterator at its end, so the result is "".
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string ReadExistingFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace varnock::test
