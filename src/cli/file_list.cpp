/*
 * Reads file names from standard input or from a named file and splits them at line ends or NUL
 * bytes, dropping empty names. AllFiles appends these names after the ones given on the command
 * line. It also checks three things: --null needs --files-from, standard input is not read for two
 * things at once, and at least one name remains. AddFileListOptions binds both options to a
 * FileListArgs, which AllFiles reads after parsing.
 */
#include "cli/file_list.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <CLI/CLI.hpp>

namespace varnock::cli {

std::string ReadInput(const Io& io) {
    // The iterator pair reads to end of input; only badbit counts as a read error here, since
    // hitting the end is the normal way out.
    std::string text(std::istreambuf_iterator<char>(io.in), std::istreambuf_iterator<char>{});
    if (io.in.bad()) throw std::runtime_error("Cannot read standard input");
    return text;
}

std::vector<std::string> ReadFileList(const Io& io, const std::string& source, bool nul) {
    std::string text;
    if (source == "-") {
        text = ReadInput(io);
    } else {
        // A stream, not ReadWholeFile: the list may be a pipe, as <(find ... -print0) gives.
        std::ifstream in(source, std::ios::binary);
        if (!in) {
            // errno still holds the reason the open failed, so strerror names it in the message.
            throw std::runtime_error("Cannot read the file list " + source + ": " +
                                     std::strerror(errno));
        }
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
        if (in.bad()) throw std::runtime_error("Cannot read the file list " + source);
    }
    std::vector<std::string> names;
    const char end = nul ? '\0' : '\n';
    // Example with end '\n' and text "a\n\nb": stop is found at 1, giving "a"; the empty span
    // between the two line ends is skipped; no end is found after "b", so stop becomes size and
    // "b" is kept. A text ending in a line end adds no empty name.
    for (std::size_t start = 0; start < text.size();) {
        std::size_t stop = text.find(end, start);
        if (stop == std::string::npos) stop = text.size();
        if (stop > start) names.push_back(text.substr(start, stop - start));
        // After a final name without an end byte, start becomes size + 1, which also ends the
        // loop.
        start = stop + 1;
    }
    return names;
}

void RefuseListFromInput(const FileListArgs& args, const std::string& other) {
    // Only a list read from "-" competes for the input; a named file does not.
    if (args.files_from == "-") {
        throw CLI::ValidationError("--files-from -", "standard input cannot also carry " + other);
    }
}

void AddFileListOptions(CLI::App& cmd, FileListArgs& args) {
    cmd.add_option("--files-from", args.files_from,
                   "Also take the files named in this file, one a line (- for standard input)")
        ->type_name("FILE");
    cmd.add_flag("-0,--null", args.null, "The names of --files-from end with a NUL byte");
}

std::vector<std::string> AllFiles(const Io& io, const FileListArgs& args,
                                  std::vector<std::string> files, const std::string& stdin_taken) {
    // -0 alone would change nothing, so it is refused rather than ignored.
    if (args.null && args.files_from.empty()) {
        throw CLI::ValidationError("--null", "is for --files-from");
    }
    if (!args.files_from.empty()) {
        // An empty stdin_taken means nothing else reads standard input, so "-" is then allowed.
        if (!stdin_taken.empty()) RefuseListFromInput(args, stdin_taken);
        std::vector<std::string> listed = ReadFileList(io, args.files_from, args.null);
        // Listed names are moved in after the command-line ones, so the command line's order comes
        // first.
        files.insert(files.end(), std::make_move_iterator(listed.begin()),
                     std::make_move_iterator(listed.end()));
    }
    // Checked after the list is merged, so a list alone is enough.
    if (files.empty()) throw CLI::RequiredError("FILE");
    return files;
}

}  // namespace varnock::cli
