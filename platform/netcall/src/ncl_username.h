// The login name of a caller's uid, read anew whenever the account files change.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/types.h>
#include <unordered_map>

namespace ncl {

// Names from the files the name service reads first. While the service's passwd line starts with `files`
// (no action after it) and the passwd file holds the uid, the service answers with that file's first entry
// for it, so the entry read here is the answer; it is read again when either file changes, which is checked
// at every lookup: by one look at the kernel's notices of changes to both files, their directories and the
// mount table (or by the waiter's own, already polled: Watch), or, where those cannot be had (a path through
// a symbolic link, no notices), by the files' device, inode, size and times. Any other uid, or another order
// of sources, goes to getpwuid_r every time. A uid nobody knows is named by its number.
class UserNames {
  public:
    UserNames(std::string passwdPath, std::string nsswitchPath);
    ~UserNames();
    UserNames(const UserNames &) = delete;
    UserNames &operator=(const UserNames &) = delete;
    // quiet: a Watch told that nothing changed since a lookup made after it was armed (see below), so the
    // look at the shared notices is left out.
    std::string nameOf(uid_t uid, bool quiet = false);
    // The number of the files' reading that names uid, after the same look for a change as nameOf's: while
    // it stays, nameOf(uid) answers the same. 0 when the name is the name service's, asked at every lookup.
    // current, when given, gets the number of the files' reading the answer was made at.
    uint64_t readingOf(uid_t uid, bool quiet = false, uint64_t *current = nullptr);
    // The number of the files' latest reading, raised when a reading begins.
    uint64_t readings() const { return readings_.load(std::memory_order_acquire); }

    // A waiter's own notices of the same changes, polled beside what it waits for (a connection's next
    // call): a change made before that arrived shows in them as in the shared ones. quiet() holds once a
    // lookup looked at the shared notices after these were armed and they have told nothing since; after
    // they told of something they are armed again. No notices to be had, or kMostWatches armed already
    // (each holds an inotify instance, of which a user has few): never quiet.
    static constexpr int kMostWatches = 16;
    class Watch {
      public:
        // armNow false: armed by the first arm() (a connection of one call never needs them).
        explicit Watch(UserNames &names, bool armNow = true) : names_(names) {
            if (armNow) arm();
        }
        ~Watch() { close(); }
        Watch(const Watch &) = delete;
        Watch &operator=(const Watch &) = delete;
        // Arms the notices unless that was tried already (they are armed again after they told).
        void arm();
        // Puts the descriptors to poll into fds (room for two); returns how many.
        int fds(pollfd *fds) const;
        // After the poll, with the fds it was given.
        bool quiet(const pollfd *fds);

      private:
        void close();
        UserNames &names_;
        int notices_ = -1, mounts_ = -1, fileWatches_[2] = {-1, -1};
        uint64_t armedAt_ = 0;
        bool tried_ = false;
    };

  private:
    // Notices of changes to both files, their directories and the mount table, into the three descriptors.
    bool armNotices(int *notices, int *mounts, int fileWatches[2]) const;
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
    void refresh(bool quiet); // under lock_
    bool watch();
    void unwatch();
    bool noticed();

    const std::string passwdPath_, nsswitchPath_;
    std::mutex lock_;
    bool loaded_ = false;
    Stamp passwd_, nsswitch_;
    bool filesFirst_ = false;
    std::unordered_map<uid_t, std::string> names_;
    std::atomic<uint64_t> readings_{0}; // the files read so far (changed under lock_)
    int notices_ = -1, mounts_ = -1;    // while both are open, changes are told by them
    int fileWatches_[2] = {-1, -1};
    std::atomic<uint64_t> looks_{0}; // lookups that looked at the shared notices, or reloaded
    std::atomic<int> watches_{0};    // Watches armed
};

// The runtime's own, on /etc/passwd and /etc/nsswitch.conf.
UserNames &systemUserNames();

} // namespace ncl
