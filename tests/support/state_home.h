#pragma once
// A private $XDG_STATE_HOME for a whole test program, so that the rename journals the jobs
// write never reach the home folder of whoever runs the tests. Include it in one file of the
// program; it takes effect before the first test.

#include <stdlib.h>

#include <memory>
#include <string>

#include "support/temp_dir.h"

namespace varnock::test {

inline const std::string& PrivateStateHome() {
    static const std::unique_ptr<TempDir> dir = [] {
        auto made = std::make_unique<TempDir>("varnock-state");
        ::setenv("XDG_STATE_HOME", made->path().c_str(), 1);
        return made;
    }();
    return dir->path();
}

// The journal folder the jobs use under it.
inline std::string JournalFolder() {
    return PrivateStateHome() + "/varnock";
}

namespace {
[[maybe_unused]] const std::string& state_home_set_up = PrivateStateHome();
}  // namespace

}  // namespace varnock::test
