#pragma once
// Test helper: run a program with some standard input and capture what it prints.

#include <chrono>
#include <string>
#include <vector>

namespace varnock::test {

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal (137 when it was killed for taking too long)
    std::string out;
    std::string err;
};

// A program that hangs fails its test instead of hanging the run: after `limit` it is killed
// and its standard error says so.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input,
                         std::chrono::seconds limit = std::chrono::seconds(120));

struct Ended {
    int status = -1;  // as waitpid gives it
    std::string err;
};

// The program with its output a pipe whose reader is gone, as after "| head -1", and SIGPIPE
// at its default; what it writes to standard error goes through err_file.
Ended RunWithClosedOutput(const std::vector<std::string>& args, const std::string& err_file);

}  // namespace varnock::test
