#pragma once
// File names from a list instead of the command line: --files-from FILE (or - for standard
// input), one a line or, with -0, each ended by a NUL byte as find -print0 writes them.

#include <string>
#include <vector>

#include "cli/io.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace varnock::cli {

// The names of source ("-": the input), split at line ends or NUL bytes; empty names are
// skipped, every other byte is kept. std::runtime_error when it cannot be read.
std::vector<std::string> ReadFileList(const Io& io, const std::string& source, bool nul);

struct FileListArgs {
    std::string files_from;
    bool null = false;
};

// Adds --files-from and -0/--null to cmd.
void AddFileListOptions(CLI::App& cmd, FileListArgs& args);

// The listed names after those on the command line; CLI::RequiredError("FILE") when there
// are none at all. stdin_taken names what else reads the input, if anything ("the password
// (give --password-file)"): a list read from there too is refused, since one stream cannot
// carry both.
std::vector<std::string> AllFiles(const Io& io, const FileListArgs& args,
                                  std::vector<std::string> files, const std::string& stdin_taken);

}  // namespace varnock::cli
