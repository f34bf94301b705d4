// The login name of a caller's uid, read anew whenever the account files change.
#pragma once

#include <mutex>
#include <string>
#include <sys/types.h>
#include <unordered_map>

namespace ncl {

// Names from the files the name service reads first. While the service's passwd line starts with `files`
// (no action after it) and the passwd file holds the uid, the service answers with that file's first entry
// for it, so the entry read here is the answer; it is read again when either file changes, which is checked
// at every lookup: by one look at the kernel's notices of changes to both files, their directories and the
// mount table, or, where those cannot be had (a path through a symbolic link, no notices), by the files'
// device, inode, size and times. Any other uid, or another order of sources, goes to getpwuid_r every
// time. A uid nobody knows is named by its number.
class UserNames {
  public:
    UserNames(std::string passwdPath, std::string nsswitchPath);
    ~UserNames();
    UserNames(const UserNames &) = delete;
    UserNames &operator=(const UserNames &) = delete;
    std::string nameOf(uid_t uid);

  private:
    struct Stamp {
        bool present = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        long mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
        bool operator==(const Stamp &) const = default;
    };
    static Stamp stampOf(const std::string &path);
    void reload(const Stamp &accounts, const Stamp &order);
    bool watch();
    void unwatch();
    bool noticed();

    const std::string passwdPath_, nsswitchPath_;
    std::mutex lock_;
    bool loaded_ = false;
    Stamp passwd_, nsswitch_;
    bool filesFirst_ = false;
    std::unordered_map<uid_t, std::string> names_;
    int notices_ = -1, mounts_ = -1; // while both are open, changes are told by them
    int fileWatches_[2] = {-1, -1};
};

// The runtime's own, on /etc/passwd and /etc/nsswitch.conf.
UserNames &systemUserNames();

} // namespace ncl
