#pragma once
// The groups of commands; only the files that define options see CLI11.

namespace CLI {
class App;
}

namespace varnock::cli {

struct Context;

// Each group of commands adds itself to the app; its callbacks set ctx.status.
void AddFileCommands(CLI::App& app, Context& ctx);
void AddCryptCommand(CLI::App& app, Context& ctx);
void AddKeygenCommand(CLI::App& app, Context& ctx);
void AddUploadCommands(CLI::App& app, Context& ctx);

}  // namespace varnock::cli
