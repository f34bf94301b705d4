// The test switch: scripted answers, recorded calls and small record files in process memory behind the
// 50 switch operations. Blocks that region records link to (handles, master blocks) come from a pool mapped
// below 4 GiB. Only what file control's tests drive does work; the other operations answer 0.
#include "test/support/kovaswtest.h"

#include "reg/fi/regfi.h"
#include "base/procwords.h"
#include "tas/ta/tasta_tca.h"

#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

// One scripted file, found by base name in State. A key-sequenced file's records are filed under
// their key bytes, the others' under the four bytes that number() makes of a record number or RBA.
struct File {
    int32_t accessOrg = DAMFS_ACCESSORG_KSDS;
    int32_t recordFormat = DAMFS_RECORD_FORMAT_FIXED;
    uint16_t maxLength = 0;
    uint16_t keyLength = 0;
    std::map<std::string, std::string> records;
    bool described = false; // info replaces the description made from the fields above
    DamFS_FileInfo info{};
    int32_t lastOpen[7] = {}; // the last open's consistency .. operation force
};

// The master block that tGetHandleByName hands out. low() returns it zeroed, so a name cut to 39
// bytes still ends in a zero byte.
struct Master {
    char Tag[8];
    char Base[40];
};

// The file is found by the base name of the definition it was made for: the master block may be another
// server's.
struct Handle {
    // Callers hold this block as a DamFS_Handle pointer and handleOf casts it back, so the head
    // has to stay first.
    DamFS_HandleHead Head;
    char Base[40];
    char Held[64]; // the key of the record read for update
    uint32_t HeldLength;
    uint32_t Mode; // the browse: one of the Browse* below
    char At[64];   // its position, as an ordering key (ordered())
    uint32_t AtLength;
    char Low[64]; // a backward browse of a range (SetEndOfRange) ends below this key
    uint32_t LowLength;
};
// A browse: none; positioned at At (its first read takes At itself); after the last record; after a
// forward or backward read of the record At.
enum : uint32_t { BrowseNone = 0, BrowseStart, BrowseEnd, BrowseNext, BrowsePrev };

// What the operations and the test's controls share, all of it guarded by mutex. The mutex is not
// recursive: a function that locks it must not call another that does, such as scripted, readKey,
// insert or setBrowse. live counts the handles duplicated and not yet freed.
struct State {
    std::mutex mutex;
    std::map<std::string, File> files;
    std::map<std::string, std::deque<uint32_t>> scripts;
    std::map<std::string, uint32_t> calls;
    uint32_t live = 0;
};
// Built on first use, so nothing depends on the order in which static objects are initialised.
State &state() {
    static State s;
    return s;
}
// Kept outside State's mutex so that a test can release a waiting open without contending for that
// lock.
std::atomic<int32_t> holdOpen{0};

// Blocks below 4 GiB for region links (never given back: a test process makes few).
void *low(size_t size) {
    // A lock of its own, because tGetHandleByName calls this while it already holds State's mutex.
    static std::mutex m;
    static uint8_t *pool = nullptr;
    static size_t left = 0;
    std::lock_guard<std::mutex> g(m);
    // Rounds up to a multiple of 16, which keeps each block aligned: 50 becomes 64, and 48 stays
    // 48.
    size = (size + 15) & ~size_t(15);
    // What is left of the old chunk is dropped. A request has to fit in one chunk of 1 MiB, as
    // single handles and master blocks easily do.
    if (left < size) {
        const size_t chunk = 1 << 20;
        // MAP_32BIT is what keeps the address low enough for a 32-bit link; an ordinary mapping
        // could lie anywhere in the address space.
        void *p =
            mmap(nullptr, chunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        if (p == MAP_FAILED) return nullptr;
        pool = static_cast<uint8_t *>(p);
        left = chunk;
    }
    void *r = pool;
    pool += size;
    left -= size;
    std::memset(r, 0, size);
    return r;
}

// The call is recorded; true with *code set when a scripted answer stands in for it.
bool scripted(const char *op, uint32_t *code) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    // Counted before the script is looked at, so calls answered by a script count too.
    ++s.calls[op];
    auto it = s.scripts.find(op);
    if (it == s.scripts.end() || it->second.empty()) return false;
    *code = it->second.front();
    it->second.pop_front();
    // A scripted 0 uses up its turn but lets the operation do its real work. With 0 and then
    // 0x0CA00002 queued, the first call works, the second answers 0x0CA00002 and the third works
    // again.
    return *code != 0;
}
// Returns from the operation that uses it. It belongs ahead of that operation's own lock, since
// scripted() takes the same mutex, and ahead of any change, so that a scripted answer leaves file,
// handle and output parameters untouched.
#define SCRIPTED(op)                                                                                         \
    do {                                                                                                     \
        uint32_t scriptedCode = 0;                                                                           \
        if (scripted(op, &scriptedCode)) return scriptedCode;                                                \
    } while (0)

Handle *handleOf(DamFS_Handle *h) {
    return reinterpret_cast<Handle *>(h);
}
// Looks the name up afresh each time instead of keeping a pointer in the handle, so a handle that
// outlives a reset finds no file, or the one defined since. Null when there is none.
File *fileOf(DamFS_Handle *h) {
    auto it = state().files.find(handleOf(h)->Base);
    return it == state().files.end() ? nullptr : &it->second;
}
// Four bytes in machine order. On a little-endian machine 1 is 01 00 00 00 and 256 is 00 01 00 00,
// so these keys do not sort by number; ordered() makes up for that.
std::string number(uint32_t n) {
    return std::string(reinterpret_cast<const char *>(&n), 4);
}

// Copies what fits but reports the full length: a record of 100 bytes read into 80 copies 80, sets
// *length to 100 and answers 0x0CC00003.
uint32_t deliver(const std::string &record, uint32_t bufferLength, void *buffer, uint32_t *length) {
    const uint32_t n = uint32_t(record.size()) < bufferLength ? uint32_t(record.size()) : bufferLength;
    std::memcpy(buffer, record.data(), n);
    *length = uint32_t(record.size());
    return record.size() > bufferLength ? 0x0CC00003u : 0u;
}

uint32_t readKey(DamFS_Handle *h, const std::string &key, bool gteq, bool generic, uint32_t lock,
                 uint32_t bufferLength, void *buffer, uint32_t *length) {
    std::lock_guard<std::mutex> g(state().mutex);
    File *f = fileOf(h);
    if (f == nullptr) return 0x0CA00004u;
    // With keys AB1 and AC1, a generic read of AA lands on AB1. The prefix test below then refuses
    // it, unless gteq is set, in which case AB1 is the answer.
    auto it = gteq || generic ? f->records.lower_bound(key) : f->records.find(key);
    if (it == f->records.end()) return gteq ? 0x0C800005u : 0x0CA00002u;
    if (generic && !gteq && it->first.compare(0, key.size(), key) != 0) return 0x0CA00002u;
    // Done before the record is delivered, so a read for update whose record was cut short still
    // holds it for tRewrite or tDelete. The key kept is the one found, which may differ from the
    // one asked for.
    if (lock == DAMFS_WRITELOCK) {
        handleOf(h)->Head.State = DAMFS_STATE_READUPDATE;
        std::memcpy(handleOf(h)->Held, it->first.data(), it->first.size());
        handleOf(h)->HeldLength = uint32_t(it->first.size());
    }
    return deliver(it->second, bufferLength, buffer, length);
}

// A record as the file keeps it: a fixed-format record padded with zeros to the record length.
std::string stored(const File &f, const void *record, uint32_t length) {
    std::string r(static_cast<const char *>(record), length);
    if (f.recordFormat == DAMFS_RECORD_FORMAT_FIXED && r.size() < f.maxLength) r.resize(f.maxLength, '\0');
    return r;
}

// Adds a new record and never replaces one: a key already present answers 0x0CA0000A and leaves
// both the old record and the handle's state alone. Takes the mutex itself.
uint32_t insert(DamFS_Handle *h, const std::string &key, const void *record, uint32_t length,
                uint32_t massInsert) {
    std::lock_guard<std::mutex> g(state().mutex);
    File *f = fileOf(h);
    if (f == nullptr) return 0x0CA00004u;
    if (f->records.count(key)) return 0x0CA0000Au;
    f->records[key] = stored(*f, record, length);
    if (massInsert) handleOf(h)->Head.State = DAMFS_STATE_MASSINSERT;
    return 0;
}

// The records in browse order: a key-sequenced file's by key, the others' by their number (kept in the
// machine's byte order), each ordering key to the record's key. A key longer than the file's key length
// orders duplicates of a non-unique index: the extra bytes are never shown.
std::map<std::string, std::string> ordered(const File &f) {
    // Built anew for each positioning and each browse read, so a browse keeps no iterator and sees
    // records added or erased between its reads.
    std::map<std::string, std::string> r;
    for (const auto &[key, data] : f.records) {
        if (f.accessOrg == DAMFS_ACCESSORG_KSDS) {
            r.emplace(key, key);
            continue;
        }
        uint32_t n = 0;
        std::memcpy(&n, key.data(), 4);
        // Most significant byte first makes byte order agree with numeric order on a little-endian
        // machine: 1 becomes 00 00 00 01 and sorts before 256, which is 00 00 01 00.
        const uint32_t big = __builtin_bswap32(n);
        r.emplace(std::string(reinterpret_cast<const char *>(&big), 4), key);
    }
    return r;
}
// Gives a record number the same form as the keys of ordered(), so that setBrowse can compare the
// two.
std::string orderKey(const File &f, uint32_t n) {
    if (f.accessOrg == DAMFS_ACCESSORG_KSDS) return number(n);
    const uint32_t big = __builtin_bswap32(n);
    return std::string(reinterpret_cast<const char *>(&big), 4);
}
// Records where the browse stands. Head.State says only whether a browse is active, and is the
// same for both directions; Mode is what browseRead goes by.
void browseAt(DamFS_Handle *h, uint32_t mode, const std::string &at) {
    Handle *b = handleOf(h);
    b->Mode = mode;
    b->AtLength = uint32_t(at.size() < sizeof b->At ? at.size() : sizeof b->At);
    std::memcpy(b->At, at.data(), b->AtLength);
    b->Head.State = mode == BrowseNone ? DAMFS_STATE_FREE : DAMFS_STATE_BROWSE_NEXT;
}
std::string browsePos(DamFS_Handle *h) {
    return std::string(handleOf(h)->At, handleOf(h)->AtLength);
}
// Positions a browse at the first record not below key (gteq) or at key itself, its first prefix bytes
// for a generic key: 0, or the not-found (EQUAL) or end-of-file (GTEQ) code with no browse left.
uint32_t setBrowse(DamFS_Handle *h, const std::string &key, bool gteq, size_t prefix) {
    std::lock_guard<std::mutex> g(state().mutex);
    File *f = fileOf(h);
    if (f == nullptr) return 0x0CA00004u;
    // A new positioning drops the lower bound that an earlier tSetEndOfRange left, which would
    // otherwise end a backward read too early.
    handleOf(h)->LowLength = 0;
    const auto view = ordered(*f);
    auto it = view.lower_bound(key);
    // Compares only the first prefix bytes, so a stored key that is longer, such as one with extra
    // bytes for duplicates, still matches the key asked for.
    const bool match =
        it != view.end() && it->first.size() >= prefix && it->first.compare(0, prefix, key, 0, prefix) == 0;
    if (!gteq && !match) {
        browseAt(h, BrowseNone, "");
        return 0x0CA00002u;
    }
    if (it == view.end()) {
        browseAt(h, BrowseNone, "");
        return 0x0C800005u;
    }
    // Keeps the key asked for, not the record found. The first forward read looks for the nearest
    // record itself: positioned at AB with ABC and B in the file, it returns ABC.
    browseAt(h, BrowseStart, key);
    return 0;
}
// The next (forward) or previous record of the browse into buffer and its key, RBA or RRN into ridfld.
uint32_t browseRead(DamFS_Handle *h, bool forward, uint32_t bufferLength, void *buffer, uint32_t *length,
                    void *ridfld) {
    std::lock_guard<std::mutex> g(state().mutex);
    File *f = fileOf(h);
    if (f == nullptr) return 0x0CA00004u;
    Handle *b = handleOf(h);
    if (b->Mode == BrowseNone) return 0x0CA00002u; // no positioned browse
    const auto view = ordered(*f);
    const std::string at = browsePos(h);
    auto it = view.end();
    // With records A, B and C and a browse set at B, forward reads give B, then C, then end of
    // file. A backward read after B gives B once more, and the next one A.
    if (forward) {
        if (b->Mode == BrowseStart)
            it = view.lower_bound(at);
        else if (b->Mode != BrowseEnd)
            it = view.upper_bound(at);
    } else if (b->Mode == BrowseStart || b->Mode == BrowseNext) {
        it = view.find(at); // a change of direction gives the last record again
        // A backward read straight after positioning needs a record with exactly the key asked
        // for; the nearest higher one does not do.
        if (it == view.end() && b->Mode == BrowseStart) return 0x0CA00002u;
    } else {
        // The record just below the position, or the last one when the browse stands at the end.
        // When nothing lies below, it stays at end() and the read answers end of file.
        auto lower = b->Mode == BrowseEnd ? view.end() : view.lower_bound(at);
        if (lower != view.begin()) it = std::prev(lower);
    }
    // Returns before the position moves, so reading again at the end gives the same answer.
    if (it == view.end()) return 0x0C800005u;
    // LowLength is 0 when no range was set; the comparison is then equal and nothing is cut off.
    // Otherwise only as many bytes as the bound has are compared.
    if (!forward && it->first.compare(0, b->LowLength, b->Low, b->LowLength) < 0) return 0x0C800005u;
    const std::string &key = it->second;
    // ridfld needs room for the file's key length, or for 4 bytes of RBA or record number.
    const uint32_t shown = f->accessOrg == DAMFS_ACCESSORG_KSDS ? f->keyLength : 4u;
    std::memcpy(ridfld, key.data(), shown < key.size() ? shown : key.size());
    // Moves on before delivery, so a record that did not fit the buffer is not returned again by
    // the next read in the same direction.
    browseAt(h, forward ? BrowseNext : BrowsePrev, it->first);
    uint32_t rc = deliver(f->records[key], bufferLength, buffer, length);
    // Only a read that otherwise succeeded reports this, so a cut record keeps its own code. With
    // key length 3 and stored keys SMI1 and SMI2, reading SMI1 answers 0x0C800001 and reading SMI2
    // answers 0.
    if (rc == 0 && forward && f->accessOrg == DAMFS_ACCESSORG_KSDS) {
        auto after = std::next(it);
        if (after != view.end() && after->first.compare(0, f->keyLength, it->first, 0, f->keyLength) == 0)
            rc = 0x0C800001u; // the next record of a non-unique index has the same key
    }
    return rc;
}

std::string heldKey(DamFS_Handle *h) {
    return std::string(handleOf(h)->Held, handleOf(h)->HeldLength);
}

uint32_t tAppServExit() {
    SCRIPTED("AppServExit");
    return 0;
}
uint32_t updateRecord(DamFS_Handle *h, const void *key, uint32_t keyLen, const void *record, uint32_t length);
uint32_t writeRecord(DamFS_Handle *h, uint32_t length, const void *record, uint32_t massInsert);
// A batch is done at once, as the relational backends do it.
uint32_t tBatchUpdateByKey(DamFS_Handle *h, const void *key, uint32_t keyLen, const void *record,
                           uint32_t length) {
    SCRIPTED("BatchUpdateByKey");
    return updateRecord(h, key, keyLen, record, length);
}
uint32_t tBatchWriteByKey(DamFS_Handle *h, uint32_t length, const void *record) {
    SCRIPTED("BatchWriteByKey");
    return writeRecord(h, length, record, 0);
}
uint32_t tCloseMasterHandle(void *) {
    SCRIPTED("CloseMasterHandle");
    return 0;
}
uint32_t tDelete(DamFS_Handle *h) {
    SCRIPTED("Delete");
    std::lock_guard<std::mutex> g(state().mutex);
    File *f = fileOf(h);
    // Works on the key that a read for update left in the handle. The state is reset below, so a
    // second delete without a new read is refused.
    if (f == nullptr || handleOf(h)->Head.State != DAMFS_STATE_READUPDATE) return 0x0CA00006u;
    f->records.erase(heldKey(h));
    handleOf(h)->Head.State = DAMFS_STATE_NOTUSED;
    return 0;
}
uint32_t tDeleteByKey(DamFS_Handle *h, uint16_t keyLen, const void *key) {
    SCRIPTED("DeleteByKey");
    std::lock_guard<std::mutex> g(state().mutex);
    File *f = fileOf(h);
    return f != nullptr && f->records.erase(std::string(static_cast<const char *>(key), keyLen))
               ? 0u
               : 0x0CA00002u;
}
uint32_t tDeleteByRRN(DamFS_Handle *h, uint32_t rrn) {
    SCRIPTED("DeleteByRRN");
    std::lock_guard<std::mutex> g(state().mutex);
    File *f = fileOf(h);
    return f != nullptr && f->records.erase(number(rrn)) ? 0u : 0x0CA00002u;
}
uint32_t tDeleteGeneric(DamFS_Handle *h, uint16_t keyLen, const void *key, uint16_t *count) {
    SCRIPTED("DeleteGeneric");
    std::lock_guard<std::mutex> g(state().mutex);
    File *f = fileOf(h);
    const std::string prefix(static_cast<const char *>(key), keyLen);
    uint16_t n = 0;
    // Without a file the iterator is only a placeholder: the condition tests f first and never
    // compares it. erase returns the following record, which is why the loop has no step of its
    // own.
    for (auto it = f == nullptr ? decltype(f->records.begin())() : f->records.lower_bound(prefix);
         f != nullptr && it != f->records.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
        it = f->records.erase(it);
        ++n;
    }
    *count = n;
    return n != 0 ? 0u : 0x0CA00002u;
}
uint32_t tDeleteRange(DamFS_Handle *h, uint16_t keyLen, const void *lowKey, const void *highKey,
                      uint16_t *count) {
    SCRIPTED("DeleteRange");
    std::lock_guard<std::mutex> g(state().mutex);
    File *f = fileOf(h);
    const std::string from(static_cast<const char *>(lowKey), keyLen);
    const std::string to(static_cast<const char *>(highKey), keyLen);
    uint16_t n = 0;
    // Only the first keyLen bytes are held against the upper key, so the range takes in keys that
    // merely start with it: from B to C also deletes C9, which compares higher than C as a whole.
    for (auto it = f == nullptr ? decltype(f->records.begin())() : f->records.lower_bound(from);
         f != nullptr && it != f->records.end() && it->first.compare(0, keyLen, to) <= 0;) {
        it = f->records.erase(it);
        ++n;
    }
    if (count != nullptr) *count = n;
    return n != 0 ? 0u : 0x0CA00002u;
}
uint32_t tDump(uint32_t) {
    SCRIPTED("Dump");
    return 0;
}
uint32_t tDupHandle(void *master, void *ientry, DamFS_Handle **handle) {
    SCRIPTED("DupHandle");
    // Each call takes a new block, even for the same file, so handles have separate browse
    // positions and held keys.
    Handle *h = static_cast<Handle *>(low(sizeof(Handle)));
    if (h == nullptr) return 0x0CA00009u;
    std::memcpy(h->Head.Tag, "KOVASWTH", 8);
    h->Head.State = DAMFS_STATE_NOTUSED;
    // A caller without a file definition (transient data's queue files) finds the file by its master.
    const char *base = ientry != nullptr ? static_cast<const RegFI_IEntry *>(ientry)->BaseName
                                         : static_cast<const Master *>(master)->Base;
    // Copies one byte less than the field holds; the block came zeroed, so the name stays
    // terminated.
    std::memcpy(h->Base, base, strnlen(base, sizeof h->Base - 1));
    *handle = reinterpret_cast<DamFS_Handle *>(h);
    std::lock_guard<std::mutex> g(state().mutex);
    ++state().live;
    return 0;
}
uint32_t tEndBatch(uint32_t *) {
    SCRIPTED("EndBatch");
    return 0;
}
uint32_t tEndBrowse(DamFS_Handle *h) {
    SCRIPTED("EndBrowse");
    std::lock_guard<std::mutex> g(state().mutex);
    browseAt(h, BrowseNone, "");
    handleOf(h)->LowLength = 0;
    return 0;
}
uint32_t tEventHandler(void *, int32_t) {
    SCRIPTED("EventHandler");
    return 0;
}
uint32_t tFreeHandle(DamFS_Handle *h) {
    SCRIPTED("FreeHandle");
    // The block itself stays in the pool and only its state changes. Each handle must be freed
    // just once, or live no longer matches.
    handleOf(h)->Head.State = DAMFS_STATE_FREE;
    std::lock_guard<std::mutex> g(state().mutex);
    --state().live;
    return 0;
}
uint32_t tGetHandleByName(const char *, const char *baseName, const char *, int32_t consistency,
                          int32_t isolation, int32_t empty, int32_t prePages, int32_t protection,
                          int32_t errorIsolation, int32_t opForce, void *, void **master,
                          DamFS_FileInfo *info) {
    // Waits before the call is counted and without holding the mutex, so other threads can go on
    // using the switch while an open is held.
    while (holdOpen.load()) // a test's server dies here, or another server finds the open in progress
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    SCRIPTED("GetHandleByName");
    std::lock_guard<std::mutex> g(state().mutex);
    auto it = state().files.find(baseName);
    if (it == state().files.end()) return 0x0CA00004u; // no such table
    Master *m = static_cast<Master *>(low(sizeof(Master)));
    std::memcpy(m->Tag, "KOVASWTM", 8);
    std::strncpy(m->Base, baseName, sizeof m->Base - 1);
    File &f = it->second;
    // The order of these values is what KovaSwTest_LastOpen returns to a test, so a change here
    // changes the tests' indexes.
    const int32_t args[7] = {consistency, isolation, empty, prePages, protection, errorIsolation, opForce};
    std::memcpy(f.lastOpen, args, sizeof args);
    if (f.described) {
        if (empty) f.records.clear();
        *info = f.info;
        *master = m;
        return 0;
    }
    *info = DamFS_FileInfo{};
    info->AccessOrg = it->second.accessOrg;
    info->RecordFormat = it->second.recordFormat;
    info->MaxRecordLength = it->second.maxLength;
    info->KeyLen = it->second.keyLength;
    info->KeySpan = it->second.keyLength;
    *master = m;
    return 0;
}
uint32_t tInitialise() {
    SCRIPTED("Initialise");
    return 0;
}
uint32_t tInitialiseFileByName(const char *, const char *) {
    SCRIPTED("InitialiseFileByName");
    return 0;
}
uint32_t tIntrospect(uint32_t) {
    SCRIPTED("Introspect");
    return 0;
}
uint32_t tKeyCompare(DamFS_Handle *h, uint16_t len1, uint32_t packed1, const void *key1, uint16_t len2,
                     uint32_t packed2, const void *key2, uint32_t *equal) {
    SCRIPTED("KeyCompare");
    // A bare key (packed 1) counts over its length, a record (packed 0) over the file's key at its offset 0;
    // keys of different lengths never match.
    std::lock_guard<std::mutex> g(state().mutex);
    File *f = fileOf(h);
    if (f == nullptr) return 0x0CA00004u;
    // A record must at least contain the key, while a bare key may be shorter but not longer. With
    // key length 8, a bare key of 6 against a record of 80 answers 0 with *equal 0, and a bare key
    // of 10 answers 0x0CA00006.
    if ((!packed1 && len1 < f->keyLength) || (!packed2 && len2 < f->keyLength)) return 0x0CA00006u;
    const uint16_t l1 = packed1 ? len1 : f->keyLength, l2 = packed2 ? len2 : f->keyLength;
    if (l1 > f->keyLength || l2 > f->keyLength) return 0x0CA00006u;
    *equal = l1 == l2 && std::memcmp(key1, key2, l1) == 0 ? 1u : 0u;
    return 0;
}
uint32_t tReadByKey(DamFS_Handle *h, uint16_t keyLen, const void *key, uint32_t selector, uint32_t lock,
                    uint32_t bufferLength, void *buffer, uint32_t *length) {
    SCRIPTED("ReadByKey");
    // Selector 1 asks for the first record at or above the key; any other value asks for the key
    // itself.
    return readKey(h, std::string(static_cast<const char *>(key), keyLen), selector == 1, false, lock,
                   bufferLength, buffer, length);
}
uint32_t tReadByRBA(DamFS_Handle *h, uint32_t rba, uint32_t lock, uint32_t bufferLength, void *buffer,
                    uint32_t *length) {
    SCRIPTED("ReadByRBA");
    return readKey(h, number(rba), false, false, lock, bufferLength, buffer, length);
}
// Record number 0 (or below): as both backends refuse it, with EIBRCODE bytes 1-4 01 23 90 01.
uint32_t badRecordNumber() {
    TCA *t = TasTA_TheTCA;
    // Without a task or its EIB there is nowhere to put the detail, and the caller gets the code
    // alone. Byte 0 of EIBRCODE is left as it was.
    if (t != nullptr && t->Task.EIBPtr.get() != nullptr) {
        const uint8_t detail[4] = {0x01, 0x23, 0x90, 0x01};
        std::memcpy(t->Task.EIBPtr->EIBRCODE + 1, detail, 4);
    }
    return 0x0CA00005u;
}
uint32_t tReadByRRN(DamFS_Handle *h, uint32_t rrn, uint32_t lock, uint32_t bufferLength, void *buffer,
                    uint32_t *length) {
    SCRIPTED("ReadByRRN");
    if (rrn == 0) return badRecordNumber();
    return readKey(h, number(rrn), false, false, lock, bufferLength, buffer, length);
}
uint32_t tReadGeneric(DamFS_Handle *h, uint16_t keyLen, const void *key, uint32_t selector, uint32_t lock,
                      uint32_t bufferLength, void *buffer, uint32_t *length) {
    SCRIPTED("ReadGeneric");
    return readKey(h, std::string(static_cast<const char *>(key), keyLen), selector == 1, true, lock,
                   bufferLength, buffer, length);
}
uint32_t tReadNext(DamFS_Handle *h, uint32_t bufferLength, uint32_t, void *buffer, uint32_t *length,
                   void *ridfld) {
    SCRIPTED("ReadNext");
    return browseRead(h, true, bufferLength, buffer, length, ridfld);
}
uint32_t tReadPrevious(DamFS_Handle *h, uint32_t bufferLength, uint32_t, void *buffer, uint32_t *length,
                       void *ridfld) {
    SCRIPTED("ReadPrevious");
    return browseRead(h, false, bufferLength, buffer, length, ridfld);
}
uint32_t tRewrite(DamFS_Handle *h, const void *record, uint32_t length) {
    SCRIPTED("Rewrite");
    std::lock_guard<std::mutex> g(state().mutex);
    File *f = fileOf(h);
    if (f == nullptr || handleOf(h)->Head.State != DAMFS_STATE_READUPDATE) return 0x0CA00006u;
    // Reset before the key is checked, so a refused rewrite ends the update as well and needs a
    // new read for update.
    handleOf(h)->Head.State = DAMFS_STATE_NOTUSED;
    const std::string k = heldKey(h);
    if (f->accessOrg == DAMFS_ACCESSORG_KSDS &&
        (length < f->keyLength || std::memcmp(record, k.data(), f->keyLength)))
        return 0x0CA00006u; // the key may not change
    // Stored under the whole held key, including extra bytes that tell duplicates apart, so the
    // right one of several records with the same visible key is replaced.
    f->records[k] = stored(*f, record, length);
    return 0;
}
uint32_t tSetBrowseByKey(DamFS_Handle *h, uint16_t keyLen, const void *key, uint32_t, uint32_t selector) {
    SCRIPTED("SetBrowseByKey");
    return setBrowse(h, std::string(static_cast<const char *>(key), keyLen), selector == 1, keyLen);
}
uint32_t tSetBrowseByRBA(DamFS_Handle *h, uint32_t, uint32_t rba) {
    SCRIPTED("SetBrowseByRBA");
    File *f = nullptr;
    {
        // The lock has a block of its own because setBrowse takes the same mutex and would
        // otherwise block on it forever.
        std::lock_guard<std::mutex> g(state().mutex);
        f = fileOf(h);
    }
    if (f == nullptr) return 0x0CA00004u;
    return setBrowse(h, orderKey(*f, rba), false, 4);
}
uint32_t tSetBrowseByRRN(DamFS_Handle *h, uint32_t selector, uint32_t, uint32_t rrn) {
    SCRIPTED("SetBrowseByRRN");
    File *f = nullptr;
    {
        std::lock_guard<std::mutex> g(state().mutex);
        f = fileOf(h);
    }
    if (f == nullptr) return 0x0CA00004u;
    return setBrowse(h, orderKey(*f, rrn), selector == 1, 4);
}
uint32_t tSetBrowseFirst(DamFS_Handle *h, uint32_t) {
    SCRIPTED("SetBrowseFirst");
    // A file without records answers the end-of-file code and leaves no browse, as tSetBrowseLast
    // does.
    return setBrowse(h, "", true, 0);
}
uint32_t tSetBrowseGeneric(DamFS_Handle *h, uint16_t keyLen, const void *key, uint32_t, uint32_t selector) {
    SCRIPTED("SetBrowseGeneric");
    return setBrowse(h, std::string(static_cast<const char *>(key), keyLen), selector == 1, keyLen);
}
uint32_t tSetBrowseLast(DamFS_Handle *h, uint32_t) {
    SCRIPTED("SetBrowseLast");
    std::lock_guard<std::mutex> g(state().mutex);
    File *f = fileOf(h);
    if (f == nullptr) return 0x0CA00004u;
    handleOf(h)->LowLength = 0;
    if (f->records.empty()) {
        browseAt(h, BrowseNone, "");
        return 0x0C800005u;
    }
    // From here only a backward read finds a record, the last one; a forward read answers end of
    // file.
    browseAt(h, BrowseEnd, "");
    return 0;
}
// A key-sequenced browse backwards from the last record not above high (a shorter key: its last record
// with that prefix) down to low.
uint32_t tSetEndOfRange(DamFS_Handle *h, const void *low, const void *high, uint16_t keyLen) {
    SCRIPTED("SetEndOfRange");
    std::lock_guard<std::mutex> g(state().mutex);
    File *f = fileOf(h);
    if (f == nullptr) return 0x0CA00004u;
    Handle *b = handleOf(h);
    const uint16_t kept = keyLen < sizeof b->Low ? keyLen : uint16_t(sizeof b->Low);
    std::memcpy(b->Low, low, kept);
    b->LowLength = kept;
    const auto view = ordered(*f);
    auto after = view.end();
    if (high != nullptr) {
        std::string top(static_cast<const char *>(high), keyLen);
        // Padding with the highest byte value puts the bound behind the keys with that prefix: for
        // key length 4, AB becomes AB FF FF, which sorts after ABZZ.
        if (keyLen < f->keyLength) top.resize(f->keyLength, '\xFF');
        after = view.upper_bound(top);
    }
    // Stands on the first record above the range, since a backward read takes the one before it.
    // With records A to D, low B and high C, that is D; the reads give C, then B, then end of file
    // because A is below low.
    browseAt(h, after == view.end() ? BrowseEnd : BrowsePrev, after == view.end() ? "" : after->first);
    return 0;
}
uint32_t tShutdown() {
    SCRIPTED("Shutdown");
    return 0;
}
uint32_t tStartBatch() {
    SCRIPTED("StartBatch");
    return 0;
}
uint32_t tTaskExit(uint32_t) {
    SCRIPTED("TaskExit");
    return 0;
}
uint32_t tTaskInit(void *) {
    SCRIPTED("TaskInit");
    return 0;
}
uint32_t tUnlock(DamFS_Handle *h) {
    SCRIPTED("Unlock");
    // No lock is kept on the record itself: the handle's state is the only trace of a read for
    // update, so resetting it is the whole release.
    handleOf(h)->Head.State = DAMFS_STATE_NOTUSED;
    return 0;
}
uint32_t tUnlockAtSyncpoint(DamFS_Handle *h) {
    SCRIPTED("UnlockAtSyncpoint");
    handleOf(h)->Head.State = DAMFS_STATE_NOTUSED;
    return 0;
}
uint32_t updateRecord(DamFS_Handle *h, const void *key, uint32_t keyLen, const void *record,
                      uint32_t length) {
    std::lock_guard<std::mutex> g(state().mutex);
    File *f = fileOf(h);
    if (f == nullptr) return 0x0CA00004u;
    // Needs the exact key and ignores the handle's state, so no read for update has to come first.
    // A missing record is not added.
    auto it = f->records.find(std::string(static_cast<const char *>(key), keyLen));
    if (it == f->records.end()) return 0x0CA00002u;
    it->second = stored(*f, record, length);
    return 0;
}
uint32_t tUpdateByKey(DamFS_Handle *h, const void *key, uint32_t keyLen, const void *record,
                      uint32_t length) {
    SCRIPTED("UpdateByKey");
    return updateRecord(h, key, keyLen, record, length);
}
uint32_t writeRecord(DamFS_Handle *h, uint32_t length, const void *record, uint32_t massInsert) {
    const File *f = fileOf(h);
    // The key is taken from the start of the record, at offset 0. Without a file the length is 0,
    // the check below passes and insert gives the answer for a missing file.
    const uint16_t keyLength = f != nullptr ? f->keyLength : 0;
    if (length < keyLength) return 0x0CA00006u;
    return insert(h, std::string(static_cast<const char *>(record), keyLength), record, length, massInsert);
}
uint32_t tWriteByKey(DamFS_Handle *h, uint32_t length, const void *record, uint32_t massInsert, uint32_t) {
    SCRIPTED("WriteByKey");
    return writeRecord(h, length, record, massInsert);
}
uint32_t tWriteByRBA(DamFS_Handle *h, uint32_t length, const void *record, uint32_t massInsert,
                     uint32_t *rba) {
    SCRIPTED("WriteByRBA");
    uint32_t next = 0;
    {
        std::lock_guard<std::mutex> g(state().mutex);
        File *f = fileOf(h);
        if (f == nullptr) return 0x0CA00004u;
        // The record count stands in for the byte address: the first three writes into an empty
        // file get 0, 1 and 2.
        next = uint32_t(f->records.size());
    }
    const uint32_t r = insert(h, number(next), record, length, massInsert);
    // The caller's field is set only when the write succeeded; copying bytes asks no alignment of
    // rba.
    if (r == 0) std::memcpy(rba, &next, 4);
    return r;
}
uint32_t tWriteByRRN(DamFS_Handle *h, uint32_t length, const void *record, uint32_t massInsert, int32_t rrn) {
    SCRIPTED("WriteByRRN");
    // rrn is signed here, so a negative number is refused before the cast could turn it into a
    // large positive one.
    if (rrn < 1) return badRecordNumber();
    return insert(h, number(uint32_t(rrn)), record, length, massInsert);
}
uint32_t tReleaseMassInsert(DamFS_Handle *h) {
    SCRIPTED("ReleaseMassInsert");
    handleOf(h)->Head.State = DAMFS_STATE_NOTUSED;
    return 0;
}
uint32_t tSSTStart() {
    SCRIPTED("SSTStart");
    return 0;
}
uint32_t tSSTCommit() {
    SCRIPTED("SSTCommit");
    return 0;
}
uint32_t tSSTAbort() {
    SCRIPTED("SSTAbort");
    return 0;
}
uint32_t tDumpState() {
    SCRIPTED("DumpState");
    return 0;
}
uint32_t tCleanUpProcess(TCA *) {
    SCRIPTED("CleanUpProcess");
    return 0;
}

// Each row of the operation list becomes the function named t plus the operation, in the list's
// order. An operation added to the list therefore fails to compile until its function exists here.
const TasLU_SwitchTable kTable = {
#define KOVASWTEST_ROW(name, slot, params) t##name,
    TASLU_SWITCH_OPERATIONS(KOVASWTEST_ROW)
#undef KOVASWTEST_ROW
};

} // namespace

KOVA_EXPORT const TasLU_SwitchTable *kovaswld(void) {
    return &kTable;
}

// Returns to an empty switch between tests and releases an open that is being held. Blocks from
// low() stay allocated. Handles should be freed first, because live restarts at 0 and a later free
// would take it below that.
KOVA_EXPORT void KovaSwTest_Reset(void) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    s.files.clear();
    s.scripts.clear();
    s.calls.clear();
    s.live = 0;
    holdOpen = 0;
}

// Creates the file or changes the layout of an existing one, whose records and description stay.
KOVA_EXPORT void KovaSwTest_DefineFile(const char *base, int32_t accessOrg, int32_t recordFormat,
                                       uint16_t maxLength, uint16_t keyLength) {
    std::lock_guard<std::mutex> g(state().mutex);
    File &f = state().files[base];
    f.accessOrg = accessOrg;
    f.recordFormat = recordFormat;
    f.maxLength = maxLength;
    f.keyLength = keyLength;
}

// The description goes only to whoever opens the file. Reads, writes and browses still use the
// organisation and key length of KovaSwTest_DefineFile, so a file that is to hold records needs
// both calls.
KOVA_EXPORT void KovaSwTest_DescribeFile(const char *base, const DamFS_FileInfo *info) {
    std::lock_guard<std::mutex> g(state().mutex);
    File &f = state().files[base];
    f.described = true;
    f.info = *info;
}

// Answers 1 for a file that exists but was never opened; the values are then all 0.
KOVA_EXPORT int32_t KovaSwTest_LastOpen(const char *base, int32_t args[7]) {
    std::lock_guard<std::mutex> g(state().mutex);
    auto f = state().files.find(base);
    if (f == state().files.end()) return 0;
    std::memcpy(args, f->second.lastOpen, sizeof f->second.lastOpen);
    return 1;
}

KOVA_EXPORT uint32_t KovaSwTest_RecordCount(const char *base) {
    std::lock_guard<std::mutex> g(state().mutex);
    auto f = state().files.find(base);
    return f == state().files.end() ? 0 : uint32_t(f->second.records.size());
}

// Stores the bytes as given, without the padding or the duplicate check of a write, and creates
// the file if needed. For a file that is not key-sequenced, the key must be the 4 bytes of the
// number in machine order.
KOVA_EXPORT void KovaSwTest_PutRecord(const char *base, const void *key, uint32_t keyLength, const void *data,
                                      uint32_t length) {
    std::lock_guard<std::mutex> g(state().mutex);
    state().files[base].records[std::string(static_cast<const char *>(key), keyLength)] =
        std::string(static_cast<const char *>(data), length);
}

// op is the name the operation gives to SCRIPTED, such as "ReadByKey". Answers queue up, one for
// each call; a name that no operation uses is simply never consumed.
KOVA_EXPORT void KovaSwTest_Script(const char *op, uint32_t code) {
    std::lock_guard<std::mutex> g(state().mutex);
    state().scripts[op].push_back(code);
}

KOVA_EXPORT uint32_t KovaSwTest_Count(const char *op) {
    std::lock_guard<std::mutex> g(state().mutex);
    auto it = state().calls.find(op);
    return it == state().calls.end() ? 0 : it->second;
}

KOVA_EXPORT void KovaSwTest_HoldOpen(int32_t hold) {
    holdOpen = hold;
}

KOVA_EXPORT uint32_t KovaSwTest_LiveHandles(void) {
    std::lock_guard<std::mutex> g(state().mutex);
    return state().live;
}

KOVA_EXPORT int32_t KovaSwTest_GetRecord(const char *base, const void *key, uint32_t keyLength, char *out,
                                         uint32_t *length) {
    std::lock_guard<std::mutex> g(state().mutex);
    auto f = state().files.find(base);
    if (f == state().files.end()) return 0;
    auto it = f->second.records.find(std::string(static_cast<const char *>(key), keyLength));
    if (it == f->second.records.end()) return 0;
    // Copies the whole record without a bound, so out must have room for it; a fixed-format record
    // that was written through the switch comes back with its padding.
    std::memcpy(out, it->second.data(), it->second.size());
    *length = uint32_t(it->second.size());
    return 1;
}
