#pragma once
// What the file-job tests share: temporary folders and files. The tool's tests over the same
// jobs are in tests/cli.

#include "support/temp_dir.h"
