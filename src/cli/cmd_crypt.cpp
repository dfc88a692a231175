#include "cli/cli_common.h"

namespace varnock::cli {

void AddCryptCommand(CLI::App& /*app*/, Context& /*ctx*/) {}

}  // namespace varnock::cli
