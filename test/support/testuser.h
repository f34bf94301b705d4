// A Linux user made for one test (the tests run as root) and removed with its home when the object goes:
// the other local user of the tests that show what such a user can and cannot do to a region.
#pragma once

#include <string>
#include <sys/types.h>

namespace kovatest {

class TestUser {
  public:
    TestUser(); // a unique name; ok() tells whether it could be made
    ~TestUser();
    TestUser(const TestUser &) = delete;
    TestUser &operator=(const TestUser &) = delete;
    bool ok() const { return uid_ != uid_t(-1); }
    const std::string &name() const { return name_; }
    const std::string &home() const { return home_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }
    // Writes a key of 32 random bytes as the user's "~/.kova/rpc.key" (0600, the user's): its hex text.
    std::string makeRpcKey() const;
    // In a child process: drops to the user for good (groups, gid, uid); false when it could not.
    bool become() const;

  private:
    std::string name_, home_;
    uid_t uid_ = uid_t(-1);
    gid_t gid_ = gid_t(-1);
};

} // namespace kovatest
