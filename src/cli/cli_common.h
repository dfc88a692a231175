#pragma once
// What every command of varnock-cli shares: the global options, the exit statuses,
// the way messages reach standard error, password input and the progress bar.

#include <CLI/CLI.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace varnock::cli {

enum ExitStatus : int { kExitDone = 0, kExitFailed = 1, kExitUsage = 2 };

struct Context {
    std::string store;  // --store: another profile file; empty means the default location
    int status = kExitDone;
};

// The caption of the window's own boxes; errors nobody catches are shown under it.
inline constexpr std::string_view kAppTitle = "Varnock 1.03";

// Prints "<caption>: <text>" on standard error, as the window would show it in a box.
void Report(std::string_view caption, std::string_view text);

// The password from --password-file FILE or, without it, from the first line of standard
// input; the line end is not part of it. On a terminal it is typed without echo, after a
// prompt on standard error, and asked twice when `confirm`. Throws std::runtime_error when
// no line can be read (an empty file, end of input, a read error) or the two differ.
std::string ReadPassword(const std::string& password_file, bool confirm = false);

// Draws "label [#####     ] done/total" on standard error when it is a terminal and the
// job is long enough to be worth it; silent otherwise.
class ProgressBar {
public:
    ProgressBar(std::string label, std::size_t total);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    void Update(std::size_t done);

private:
    std::string label_;
    std::size_t total_;
    bool enabled_;
    int last_width_ = -1;
};

// Each group of commands adds itself to the app; its callbacks set ctx.status.
void AddFileCommands(CLI::App& app, Context& ctx);
void AddCryptCommand(CLI::App& app, Context& ctx);
void AddUploadCommands(CLI::App& app, Context& ctx);

}  // namespace varnock::cli
