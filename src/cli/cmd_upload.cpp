#include "cli/cli_common.h"

namespace varnock::cli {

void AddUploadCommands(CLI::App& /*app*/, Context& /*ctx*/) {}

}  // namespace varnock::cli
