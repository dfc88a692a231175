#pragma once
// A local user of a test's own for the real servers it starts: a random name ("varnock" and
// digits) and password, /bin/sh, its home the folder given (not made here), removed with its
// group when the object goes. Making one needs root.

#include <sys/types.h>

#include <string>

namespace varnock::test {

class ThrowawayUser {
  public:
    ThrowawayUser() = default;
    ~ThrowawayUser();
    ThrowawayUser(const ThrowawayUser&) = delete;
    ThrowawayUser& operator=(const ThrowawayUser&) = delete;

    // Makes the user; "" when made, else why not.
    std::string Make(const std::string& home);

    const std::string& name() const { return name_; }
    const std::string& password() const { return password_; }
    uid_t uid() const { return uid_; }

  private:
    std::string name_;
    std::string password_;
    uid_t uid_ = 0;
    bool made_ = false;
};

}  // namespace varnock::test
