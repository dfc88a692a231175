/*
 * Creates a local user with a random name and password through useradd and chpasswd, recording its
 * uid, and deletes it with userdel on destruction. Make returns "" on success or the reason it
 * failed.
 */
#include "support/throwaway_user.h"

#include <pwd.h>

#include <random>

#include "support/process.h"

namespace varnock::test {

std::string ThrowawayUser::Make(const std::string& home) {
    std::random_device random;
    // The name is "varnock" followed by 0 to 999999.
    name_ = "varnock" + std::to_string(random() % 1000000);
    password_ = "pw-" + std::to_string(random()) + "!";
    const ProcessResult add = RunProcess({"useradd", "--no-create-home", "--home-dir", home,
                                          "--shell", "/bin/sh", "--user-group", name_},
                                         "");
    if (add.status != 0) return "useradd failed: " + add.err;
    // Set right after useradd succeeds, so a user whose later steps fail is still deleted.
    made_ = true;
    const passwd* entry = getpwnam(name_.c_str());
    // A uid of 0 is refused, so the user can never be root.
    if (entry == nullptr || entry->pw_uid == 0) return "useradd made no user " + name_;
    uid_ = entry->pw_uid;
    if (RunProcess({"chpasswd"}, name_ + ":" + password_ + "\n").status != 0)
        return "chpasswd failed";
    return "";
}

ThrowawayUser::~ThrowawayUser() {
    if (made_) RunProcess({"userdel", name_}, "");
}

}  // namespace varnock::test
