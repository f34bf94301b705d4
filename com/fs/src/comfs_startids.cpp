// The table of START ids a region ran ("start_ids" in the region directory): an 8-byte head (the next slot
// and the slots used, little-endian) and 4,096 slots of {system id padded with NULs, id}, filled in a
// ring. Each use opens the file and holds an open-file lock on it for the whole look-up or update, so that
// the region's servers and their threads take turns; a kill of a process leaves what it wrote.
#include "com/fs/src/comfs_startids.h"

#include "sup/pr/suppr_names.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace comfs {

namespace {

constexpr uint32_t SLOTS = 4096, SLOT = 20, HEAD = 8;
constexpr size_t FILE_BYTES = HEAD + size_t(SLOTS) * SLOT;

class Table {
  public:
    Table() {
        const char *dir = SupPR_GetNames(SUPPR_NAME_REGION_DIR);
        char path[300];
        if (dir == nullptr || dir[0] == '\0') return;
        const int n = std::snprintf(path, sizeof path, "%s/start_ids", dir);
        if (n < 0 || size_t(n) >= sizeof path) return;
        do {
            fd_ = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd_ < 0 && errno == EEXIST) fd_ = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) return;
        struct stat st;
        // Only a file of the region's user that others cannot write.
        if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
            (st.st_mode & S_IWOTH) != 0 || !lock()) {
            close(fd_);
            fd_ = -1;
            return;
        }
        bytes_.assign(FILE_BYTES, 0);
        ssize_t got;
        do
            got = pread(fd_, bytes_.data(), bytes_.size(), 0);
        while (got < 0 && errno == EINTR);
        // A file shorter than the table (a new one) reads as empty slots past its end.
        if (got < 0) bytes_.assign(FILE_BYTES, 0);
    }
    ~Table() {
        if (fd_ >= 0) close(fd_);
    }
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;

    bool usable() const { return fd_ >= 0; }

    bool has(const char *sysId, const StartId &id) const {
        uint8_t key[SLOT];
        slotOf(sysId, id, key);
        const uint32_t used = std::min(word(4), SLOTS);
        for (uint32_t i = 0; i < used; ++i)
            if (std::memcmp(bytes_.data() + HEAD + size_t(i) * SLOT, key, SLOT) == 0) return true;
        return false;
    }

    void add(const char *sysId, const StartId &id) {
        if (has(sysId, id)) return;
        const uint32_t at = word(0) % SLOTS;
        slotOf(sysId, id, bytes_.data() + HEAD + size_t(at) * SLOT);
        setWord(0, (at + 1) % SLOTS);
        setWord(4, std::min(word(4) + 1, SLOTS));
        dirty_.push_back(at);
    }

    void write() {
        for (const uint32_t at : dirty_)
            (void)writeAt(HEAD + size_t(at) * SLOT, SLOT);
        if (!dirty_.empty()) (void)writeAt(0, HEAD);
        dirty_.clear();
    }

  private:
    bool lock() {
        struct flock l {};
        l.l_type = F_WRLCK;
        l.l_whence = SEEK_SET;
        int rc;
        do
            rc = fcntl(fd_, F_OFD_SETLKW, &l);
        while (rc != 0 && errno == EINTR);
        return rc == 0;
    }
    static void slotOf(const char *sysId, const StartId &id, uint8_t *slot) {
        std::memset(slot, 0, 4);
        std::memcpy(slot, sysId, strnlen(sysId, 4));
        std::memcpy(slot + 4, id.data(), id.size());
    }
    uint32_t word(size_t at) const {
        const uint8_t *p = bytes_.data() + at;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    void setWord(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes_[at + size_t(i)] = uint8_t(v >> (8 * i));
    }
    bool writeAt(size_t offset, size_t n) {
        ssize_t put;
        do
            put = pwrite(fd_, bytes_.data() + offset, n, off_t(offset));
        while (put < 0 && errno == EINTR);
        return put == ssize_t(n);
    }

    int fd_ = -1;
    std::vector<uint8_t> bytes_;
    std::vector<uint32_t> dirty_;
};

// The mirror task's ids noted since its unit of work began (one task a thread at a time).
thread_local std::vector<StartId> ranInUnitOfWork;

} // namespace

bool newStartId(StartId *id) {
    size_t got = 0;
    while (got < id->size()) {
        const ssize_t n = getrandom(id->data() + got, id->size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += size_t(n);
    }
    return true;
}

bool startIdRan(const char *SysId, const StartId &id) {
    const Table t;
    return t.usable() && t.has(SysId, id);
}

void keepStartIds(const char *SysId, const StartId *ids, uint32_t count) {
    if (count == 0) return;
    Table t;
    if (!t.usable()) return;
    for (uint32_t i = 0; i < count; ++i)
        t.add(SysId, ids[i]);
    t.write();
}

void noteRunStart(const StartId &id) {
    ranInUnitOfWork.push_back(id);
}

void keepRunStarts(const char *SysId, bool committed) {
    if (committed) keepStartIds(SysId, ranInUnitOfWork.data(), uint32_t(ranInUnitOfWork.size()));
    ranInUnitOfWork.clear();
}

} // namespace comfs
