// The coordinator's outcome records (wexa_outcomes.h): files in a directory held open by its descriptor.
#include "platform/wexa/src/wexa_outcomes.h"

#include "platform/wexa/wexa_frame.h"
#include "platform/wexa/wexa_net.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// A spare file of the process's: being made or taken back (Moving), or there to be renamed into a record's
// place (Full).
enum class Slot : uint8_t { Empty, Moving, Full };
constexpr int SPARES = 3;

struct Store {
    std::mutex Lock;
    int Dir = -1;
    Slot Spares[SPARES] = {};
};

Store &store() {
    static Store *s = new Store; // lives past static destruction: threads may call at process end
    return *s;
}

int dir() {
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.Lock);
    return s.Dir;
}

std::string name(char kind, const std::string &partner, const std::string &uow) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out(1, kind);
    for (const std::string *part : {&partner, &uow}) {
        out += part == &uow ? "-" : "";
        for (const char c : *part) {
            out += kDigits[uint8_t(c) >> 4];
            out += kDigits[uint8_t(c) & 15];
        }
    }
    return out;
}

bool exists(int d, const std::string &file) {
    struct stat st;
    return fstatat(d, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The record's file made: 1, 0 when it was there, -1 when it could not be.
int create(int d, const std::string &file) {
    int fd;
    do
        fd = openat(d, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == EEXIST ? 0 : -1;
    close(fd);
    return 1;
}

// A new file's inode costs this disk as much as a flush while another process's flush is under way, and
// from one start of the region to the next its making took up to half a millisecond, so a record's file is
// never made on a unit of work's path: it takes one of the process's spare files (a rename), and a record
// whose end comes is renamed back into a free spare's place instead of removed. With three spares the one
// taken is back before the next is needed, also where one process is both ends (its "K" kept until the next
// commit beside its "U"), and spareAhead makes one off the path only when none is there. Their names are no
// record's.
std::string spareName(int slot) {
    return ".spare" + std::to_string(getpid()) + (slot == 0 ? "" : "." + std::to_string(slot));
}

// A slot in state from, marked Moving (-1 when none is).
int claimSlot(Store &s, Slot from) {
    for (int i = 0; i < SPARES; ++i)
        if (s.Spares[i] == from) {
            s.Spares[i] = Slot::Moving;
            return i;
        }
    return -1;
}

int takeSlot(Slot from) {
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.Lock);
    return claimSlot(s, from);
}

void settleSlot(int d, int slot, Slot to) {
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.Lock);
    if (s.Dir == d) s.Spares[slot] = to;
}

// The record's file made from a spare when there is one, with the time of now: as create.
int place(int d, const std::string &file) {
    if (const int slot = takeSlot(Slot::Full); slot >= 0) {
        if (renameat2(d, spareName(slot).c_str(), d, file.c_str(), RENAME_NOREPLACE) == 0) {
            settleSlot(d, slot, Slot::Empty);
            utimensat(d, file.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
            return 1;
        }
        const bool there = errno == EEXIST; // the record was made already
        settleSlot(d, slot, there ? Slot::Full : Slot::Empty);
        if (there) return 0;
    }
    return create(d, file);
}

// The record's file removed, into a free spare's place when there is one: true when it was there.
bool retire(int d, const std::string &file) {
    if (const int slot = takeSlot(Slot::Empty); slot >= 0) {
        if (renameat2(d, file.c_str(), d, spareName(slot).c_str(), RENAME_NOREPLACE) == 0) {
            settleSlot(d, slot, Slot::Full);
            return true;
        }
        const int e = errno;
        // A spare there already (an earlier process's of this number) is the process's own.
        settleSlot(d, slot, e == EEXIST ? Slot::Full : Slot::Empty);
        if (e == ENOENT) return false;
    }
    return unlinkat(d, file.c_str(), 0) == 0;
}

bool make(int d, const std::string &file, bool durable = true) {
    return create(d, file) >= 0 && (!durable || fsync(d) == 0);
}

// The spare files of processes gone (a process's own from an earlier one of its number is its spare).
void dropSpares(int d) {
    const int fd = openat(d, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *list = fd >= 0 ? fdopendir(fd) : nullptr;
    if (list == nullptr) {
        if (fd >= 0) close(fd);
        return;
    }
    std::vector<std::string> gone;
    constexpr size_t kPrefix = sizeof ".spare" - 1;
    while (const dirent *e = readdir(list)) {
        if (std::strncmp(e->d_name, ".spare", kPrefix) != 0) continue;
        char *end = nullptr;
        const long pid = std::strtol(e->d_name + kPrefix, &end, 10);
        if (end != e->d_name + kPrefix &&
            (*end == '\0' || (end[0] == '.' && end[1] > '0' && end[1] < '0' + SPARES && end[2] == '\0')) &&
            pid > 0 && pid != getpid() && kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            gone.emplace_back(e->d_name);
    }
    closedir(list);
    for (const std::string &n : gone)
        unlinkat(d, n.c_str(), 0);
}

// Which of a commit's and a backout's record of the kinds given is kept: 1, 0, -1 neither.
int outcomeOf(char commit, char backout, const std::string &partner, const std::string &uow) {
    const int d = dir();
    if (d < 0) return -1;
    if (exists(d, name(commit, partner, uow))) return 1;
    return exists(d, name(backout, partner, uow)) ? 0 : -1;
}

enum class Hold { Claimed, Busy, Gone };

// The record's file locked for the calling process (*fd), waiting up to waitMs while another process holds
// it. One removed meanwhile is gone even when its lock came after the removal: whoever removed it acted on
// it.
Hold claimFile(int d, const std::string &file, int waitMs, int *fd) {
    *fd = openat(d, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (*fd < 0) return Hold::Gone;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (flock(*fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= until) {
            close(*fd);
            *fd = -1;
            return Hold::Busy;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Its name may have gone to a spare meanwhile, which keeps the inode: the name must still be this file.
    struct stat st, named;
    if (fstat(*fd, &st) != 0 || st.st_nlink == 0 ||
        fstatat(d, file.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != st.st_ino ||
        named.st_dev != st.st_dev) {
        close(*fd);
        *fd = -1;
        return Hold::Gone;
    }
    return Hold::Claimed;
}

int digit(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

bool unhex(const char *from, const char *to, std::string *out) {
    if ((to - from) % 2 != 0) return false;
    for (; from < to; from += 2) {
        const int hi = digit(from[0]), lo = digit(from[1]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(char(hi << 4 | lo));
    }
    return true;
}

// A record's kind and what its name holds; 0 when the name is not one of a record.
char parse(const char *n, std::string *partner, std::string *uow) {
    const char *dash = std::strchr(n, '-');
    if (std::strchr("BCDHKNRTUY", n[0]) == nullptr || n[0] == '\0' || dash == nullptr ||
        !unhex(n + 1, dash, partner) || !unhex(dash + 1, n + std::strlen(n), uow) || partner->empty() ||
        uow->empty() || partner->size() > WEXA_FRAME_MAX_LU || uow->size() > WEXA_FRAME_MAX_UOW)
        return 0;
    return n[0];
}

} // namespace

namespace wexaoutcome {

bool setDirectory(const char *parent) {
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.Lock);
    if (parent == nullptr) {
        if (s.Dir >= 0) close(s.Dir);
        s.Dir = -1;
        return true;
    }
    if (s.Dir >= 0) return true;
    if (parent[0] == '\0') return false;
    const std::string path = std::string(parent) + "/wexa_outcomes";
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    const int d = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (d < 0) return false;
    struct stat st;
    // Only a directory of the region's user that nobody else can write.
    if (fstat(d, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        close(d);
        return false;
    }
    s.Dir = d;
    for (Slot &slot : s.Spares)
        slot = Slot::Empty;
    dropSpares(d);
    return true;
}

void spareAhead() {
    Store &s = store();
    std::unique_lock<std::mutex> hold(s.Lock);
    if (s.Dir < 0) return;
    for (const Slot slot : s.Spares)
        if (slot != Slot::Empty) return;
    const int d = s.Dir, slot = claimSlot(s, Slot::Empty);
    hold.unlock();
    const int fd =
        openat(d, spareName(slot).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
    // One there already is an earlier process's of this number.
    settleSlot(d, slot, fd >= 0 || errno == EEXIST ? Slot::Full : Slot::Empty);
}

bool kept() {
    return dir() >= 0;
}

bool undecided(const std::string &partner, const std::string &uow) {
    const int d = dir();
    return d >= 0 && place(d, name('U', partner, uow)) >= 0;
}

bool forceUndecided() {
    const int d = dir();
    const bool forced = d >= 0 && fsync(d) == 0;
    spareAhead(); // while the partner prepares
    return forced;
}

bool committed(const std::string &partner, const std::string &uow) {
    const int d = dir();
    if (d < 0) return false;
    const std::string u = name('U', partner, uow), c = name('C', partner, uow);
    // A lost rename leaves "undecided", which a replay of the logged commit makes "committed" again. Neither
    // is left once the partner acknowledged: a replay after that keeps nothing. The commit's age counts from
    // here, not from the prepare (a rename keeps the file's time): it is told once its acknowledgement is
    // overdue.
    if (renameat(d, u.c_str(), d, c.c_str()) != 0) return false;
    utimensat(d, c.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
    return true;
}

bool forget(const std::string &partner, const std::string &uow, bool onlyCommitted) {
    const int d = dir();
    if (d < 0) return false;
    if (!onlyCommitted) retire(d, name('U', partner, uow));
    return retire(d, name('C', partner, uow));
}

Claim::~Claim() {
    if (Fd >= 0) close(Fd);
}

void claimCommitted(const std::string &partner, const std::string &uow, Claim *c) {
    // A process that found the record old enough may be telling it now: that tell is short.
    if (const int d = dir(); d >= 0 && c->Fd < 0) claimFile(d, name('C', partner, uow), 1000, &c->Fd);
}

void inDoubt(const std::string &coordinator, const std::string &uow) {
    if (const int d = dir(); d >= 0) make(d, name('D', coordinator, uow), false);
}

bool asking(const std::string &coordinator, const std::string &uow) {
    const int d = dir();
    return d >= 0 && exists(d, name('D', coordinator, uow));
}

void decided(const std::string &coordinator, const std::string &uow) {
    if (const int d = dir(); d >= 0) {
        unlinkat(d, name('D', coordinator, uow).c_str(), 0);
        unlinkat(d, name('T', coordinator, uow).c_str(), 0);
    }
}

void tell(const std::string &coordinator, const std::string &uow) {
    // Not forced: lost only with the machine, and then the coordinator tells again or is asked.
    if (const int d = dir(); d >= 0) make(d, name('T', coordinator, uow), false);
}

bool told(const std::string &coordinator, const std::string &uow) {
    const int d = dir();
    return d >= 0 && exists(d, name('T', coordinator, uow));
}

void taken(const std::string &coordinator, const std::string &uow) {
    if (const int d = dir(); d >= 0) unlinkat(d, name('T', coordinator, uow).c_str(), 0);
}

bool owed(const std::string &coordinator, const std::string &uow) {
    const int d = dir();
    // Not forced to disk: lost only with the machine, and then the coordinator keeps a commit it is not
    // asked about (which the operator sees), never a wrong outcome.
    return d >= 0 && place(d, name('K', coordinator, uow)) >= 0;
}

bool owing(const std::string &coordinator, const std::string &uow) {
    const int d = dir();
    return d >= 0 && exists(d, name('K', coordinator, uow));
}

bool owedForced(const std::string &coordinator, const std::string &uow, bool commit) {
    const int d = dir();
    return d >= 0 && make(d, name(commit ? 'Y' : 'N', coordinator, uow));
}

int owingForced(const std::string &coordinator, const std::string &uow) {
    return outcomeOf('Y', 'N', coordinator, uow);
}

void paid(const std::string &coordinator, const std::string &uow) {
    if (const int d = dir(); d >= 0)
        for (const char kind : {'K', 'Y', 'N'})
            retire(d, name(kind, coordinator, uow));
}

void acknowledgementRead(const std::string &coordinator, const std::string &uow) {
    const int d = dir();
    if (d < 0) return;
    const std::string k = name('K', coordinator, uow);
    // Claimed as a question claims it, without waiting: one that claims it after the removal finds it gone.
    int fd = -1;
    if (claimFile(d, k, 0, &fd) != Hold::Claimed) return;
    retire(d, k);
    close(fd);
}

} // namespace wexaoutcome

namespace {

struct Found {
    char Kind;
    std::string Partner, Uow;
};

// The records of those kinds at least minAge seconds old, read before any is acted on.
std::vector<Found> records(const char *kinds, long minAge) {
    std::vector<Found> found;
    const int d = dir();
    if (d < 0) return found;
    const int fd = openat(d, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *list = fd >= 0 ? fdopendir(fd) : nullptr;
    if (list == nullptr) {
        if (fd >= 0) close(fd);
        return found;
    }
    const time_t now = time(nullptr);
    struct stat st;
    while (const dirent *e = readdir(list)) {
        std::string partner, uow;
        const char kind = parse(e->d_name, &partner, &uow);
        // Any age is no look at the file: its time may be a tick ahead of the clock read here.
        if (kind != 0 && std::strchr(kinds, kind) != nullptr &&
            (minAge <= 0 ||
             (fstatat(d, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && now - st.st_mtime >= minAge)))
            found.push_back({kind, std::move(partner), std::move(uow)});
    }
    closedir(list);
    return found;
}

// Each record of those kinds at least minAge seconds old that no other process has claimed, claimed for
// the call. A record gone meanwhile is passed over.
template <typename Each> void eachClaimed(const char *kinds, long minAge, Each each) {
    for (const Found &f : records(kinds, minAge)) {
        const int d = dir();
        if (d < 0) return;
        int fd = -1;
        if (claimFile(d, name(f.Kind, f.Partner, f.Uow), 0, &fd) != Hold::Claimed) continue;
        each(f);
        close(fd);
    }
}

} // namespace

namespace wexaoutcome {

void eachOwed(long minAge, void (*each)(const std::string &coordinator, const std::string &uow, int forced)) {
    eachClaimed("KYN", minAge, [&](const Found &f) {
        each(f.Partner, f.Uow, f.Kind == 'Y' ? 1 : f.Kind == 'N' ? 0 : -1);
    });
}

void eachCommitted(long minAge, void (*each)(const std::string &partner, const std::string &uow)) {
    eachClaimed("C", minAge, [&](const Found &f) { each(f.Partner, f.Uow); });
}

bool forced(const std::string &coordinator, const std::string &uow, bool commit) {
    const int d = dir();
    return d >= 0 && make(d, name(commit ? 'H' : 'B', coordinator, uow));
}

int forcedOutcome(const std::string &coordinator, const std::string &uow) {
    const int forced = outcomeOf('H', 'B', coordinator, uow);
    return forced >= 0 ? forced : owingForced(coordinator, uow);
}

int claimForced(const std::string &coordinator, const std::string &uow, int waitMs, Claim *c) {
    const int d = dir();
    if (d < 0 || c->Fd >= 0) return -1;
    for (const char kind : {'H', 'B'})
        switch (claimFile(d, name(kind, coordinator, uow), waitMs, &c->Fd)) {
        case Hold::Claimed:
            // Reported before its acknowledgement was owed: a process lost before the forced record went
            // left both (forgotten now).
            if (owingForced(coordinator, uow) >= 0) {
                reported(coordinator, uow);
                close(c->Fd);
                c->Fd = -1;
                return -1;
            }
            return kind == 'H' ? 1 : 0;
        case Hold::Busy:
            return -2;
        case Hold::Gone:
            break;
        }
    return -1;
}

void reported(const std::string &coordinator, const std::string &uow) {
    if (const int d = dir(); d >= 0) {
        unlinkat(d, name('H', coordinator, uow).c_str(), 0);
        unlinkat(d, name('B', coordinator, uow).c_str(), 0);
    }
}

void eachForced(long minAge,
                void (*each)(const std::string &coordinator, const std::string &uow, bool commit)) {
    eachClaimed("HB", minAge, [&](const Found &f) {
        if (owingForced(f.Partner, f.Uow) >= 0)
            reported(f.Partner, f.Uow); // as claimForced: reported already
        else
            each(f.Partner, f.Uow, f.Kind == 'H');
    });
}

uint8_t answer(const std::string &partner, const std::string &uow) {
    const int d = dir();
    if (d < 0) return WEXA_COMMIT_UNKNOWN;
    // "U" before "C": a record goes from the one to the other, never back.
    if (exists(d, name('U', partner, uow))) return WEXA_COMMIT_UNKNOWN;
    if (exists(d, name('C', partner, uow))) return WEXA_COMMIT_COMMIT;
    return WEXA_COMMIT_BACKOUT;
}

bool backoutMetForcedCommit(const std::string &partner, const std::string &uow) {
    const int d = dir();
    const int made = d >= 0 ? create(d, name('R', partner, uow)) : -1;
    if (made > 0) fsync(d);
    return made != 0;
}

void backoutHeard(const std::string &partner, const std::string &uow) {
    if (const int d = dir(); d >= 0) unlinkat(d, name('R', partner, uow).c_str(), 0);
}

void dropUndecided(bool (*presumedAborted)(const std::string &uow)) {
    const int d = dir();
    for (const Found &f : records("U", 0))
        if (presumedAborted(f.Uow)) unlinkat(d, name('U', f.Partner, f.Uow).c_str(), 0);
}

void dropBackoutsHeard(long minAge) {
    for (const Found &f : records("R", minAge))
        backoutHeard(f.Partner, f.Uow);
}

} // namespace wexaoutcome

WEXA_EXPORT bool WexaNet_KeepOutcomes(const char *Directory) {
    return wexaoutcome::setDirectory(Directory);
}

WEXA_EXPORT void WexaNet_ListOutcomes(const char *Directory, WexaOutcomeFn Each, void *Context) {
    if (Directory == nullptr) return;
    const int d = open((std::string(Directory) + "/wexa_outcomes").c_str(),
                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (d < 0) return;
    struct stat st;
    DIR *list = fstat(d, &st) == 0 && st.st_uid == geteuid() ? fdopendir(d) : nullptr;
    if (list == nullptr) {
        close(d);
        return;
    }
    const time_t now = time(nullptr);
    while (const dirent *e = readdir(list)) {
        const char *n = e->d_name;
        std::string partner, uow;
        const char kind = parse(n, &partner, &uow);
        if (kind == 0 || std::strchr("KNRTY", kind) != nullptr ||
            fstatat(d, n, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        Each(Context, kind, partner.c_str(), reinterpret_cast<const uint8_t *>(uow.data()),
             uint32_t(uow.size()), now > st.st_mtime ? long(now - st.st_mtime) : 0L);
    }
    closedir(list);
}
