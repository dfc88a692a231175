#pragma once
// File names from a list instead of the command line: --files-from FILE (or - for standard
// input), one a line or, with -0, each ended by a NUL byte as find -print0 writes them.

#include <string>
#include <vector>

#include "cli/io.h"

namespace CLI {
class App;
}  // namespace CLI

namespace varnock::cli {

// The names of source ("-": the input), split at line ends or NUL bytes; empty names are
// skipped, every other byte is kept. std::runtime_error when it cannot be read.
std::vector<std::string> ReadFileList(const Io& io, const std::string& source, bool nul);

// Everything left on the input.
std::string ReadInput(const Io& io);

struct FileListArgs {
    std::string files_from;
    bool null = false;
};

// Refuses a list read from standard input where `other` ("the password (give
// --password-file)") is read from it too: one stream cannot carry both.
void RefuseListFromInput(const FileListArgs& args, const std::string& other);

// Adds --files-from and -0/--null to cmd.
void AddFileListOptions(CLI::App& cmd, FileListArgs& args);

// The listed names after those on the command line; CLI::RequiredError("FILE") when there
// are none at all. stdin_taken names what else reads the input, if anything (see
// RefuseListFromInput).
std::vector<std::string> AllFiles(const Io& io, const FileListArgs& args,
                                  std::vector<std::string> files, const std::string& stdin_taken);

}  // namespace varnock::cli
