#include "cli/cli_common.h"

namespace varnock::cli {

void AddFileCommands(CLI::App& /*app*/, Context& /*ctx*/) {}

}  // namespace varnock::cli
