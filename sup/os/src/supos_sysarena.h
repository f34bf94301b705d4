// The shared arena behind the system mutexes: one POSIX shared-memory object per region (and one host-wide
// for named mutexes) holding a name directory and slots, each with a lock over a futex word
// (supos_syslock.h). It is mapped at different addresses in different processes, so it links by slot index
// only.
// Internal to the system mutex layer.
#pragma once

#include "base/kovabase.h"
#include "sup/os/supos_security.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <pthread.h>

namespace supos {

constexpr uint32_t kArenaClients = 256; // processes that may have the arena open at one time
constexpr uint32_t kArenaNameSize = 64;
// Every run-time definition takes two (its entry lock and its condition's mutex), and a region holds tens of
// thousands of definitions: as many as a handle token can name (15 bits of index + 1).
constexpr uint32_t kRegionSlots = 32767;
constexpr uint32_t kNamedSlots = 4096;
constexpr uint32_t kNoSlot = 0xFFFFFFFFu;

// A process's claim on the arena: while the process lives it holds an open-file-description lock on byte
// kClientLockBase + index of the object, which the kernel drops when the process ends.
struct ArenaClient {
    int32_t Pid;
    uint32_t State; // 1 claimed
};

struct ArenaHeader {
    char Magic[8]; // "KOVASYS1"
    uint32_t Version;
    uint32_t SlotCount;
    uint32_t BucketCount;
    uint32_t Ready;    // 1 once the creator has set everything up
    uint32_t FreeHead; // free slots, oldest first: index + 1, 0 at the end
    uint32_t FreeTail;
    uint32_t InUse;
    uint32_t Reserved;
    pthread_mutex_t DirLock; // robust: the directory, free list, holder bits and clients
    ArenaClient Clients[kArenaClients];
};
// Processes of different builds share the host-wide arena: its layout changes only with Version.
KOVA_LAYOUT_SIZE(ArenaClient, 8);
KOVA_LAYOUT_SIZE(ArenaHeader, 2128);
KOVA_LAYOUT_AT(ArenaHeader, Version, 8);
KOVA_LAYOUT_AT(ArenaHeader, DirLock, 40);
KOVA_LAYOUT_AT(ArenaHeader, Clients, 80);

// A slot's lock: all zero is free.
struct SlotLock {
    uint32_t Word;  // the holder's kernel thread id, bit 31 while others may sleep on it; 0 when free
    uint32_t Count; // the holder's recursion count
    uint32_t Reserved[8];
};
KOVA_LAYOUT_SIZE(SlotLock, 40);

struct ArenaSlot {
    SlotLock Lock;
    uint32_t Generation; // raised each time the slot is freed
    uint32_t State;      // 0 free, 1 in use
    uint32_t Link;       // next slot in the bucket chain or the free list: index + 1, 0 at the end
    uint32_t Holders;    // clients with their bit set
    uint64_t ClientBits[kArenaClients / 64];
    char Name[kArenaNameSize];
};
KOVA_LAYOUT_SIZE(ArenaSlot, 152);
KOVA_LAYOUT_AT(ArenaSlot, Generation, 40);
KOVA_LAYOUT_AT(ArenaSlot, ClientBits, 56);
KOVA_LAYOUT_AT(ArenaSlot, Name, 88);

// This process's view of one arena. Open guards the mapping, the local open counts and every directory
// change made from this process; lock order Open -> DirLock.
struct Arena {
    std::mutex Open;
    std::atomic<bool> Ready{false};
    bool CreatedHere = false;
    bool Named = false;
    int Fd = -1;
    uint32_t Client = kArenaClients;
    uint32_t SlotCount = 0; // the header's, read on every lock without going to shared memory
    char Object[320] = {};  // the object's name when it was opened
    ArenaHeader *Hdr = nullptr;
    uint32_t *Buckets = nullptr;
    ArenaSlot *Slots = nullptr;
    // Per slot: generation (low 16 bits) << 16 | handles this process has open; 0 when none.
    std::atomic<uint32_t> *Local = nullptr;
};

extern Arena Arenas[2]; // [0] the region's, [1] the host-wide one of named mutexes
inline Arena &ArenaOf(bool named) {
    return Arenas[named ? 1 : 0];
}
// Maps the arena, making it when it does not exist, and claims a client entry. Caller holds a.Open.
// Returns 0 or a system error number.
int EnsureOpen(Arena &a, const SupOS_SecurityAttributes &attributes);
// The directory lock; a dead holder's half-done change is repaired by rebuilding the lists. 0 or errno.
int LockDir(Arena &a);
void UnlockDir(Arena &a);
// With DirLock: the slot of name, or kNoSlot.
uint32_t FindName(Arena &a, const char *name);
// With DirLock: a free slot made in use under name (reclaiming dead clients when none is free), or kNoSlot.
uint32_t AllocSlot(Arena &a, const char *name);
// With DirLock: the slot becomes free; tokens naming it go invalid.
void FreeSlot(Arena &a, uint32_t index);
// The object name of an arena (region NULL: the host-wide one).
bool ArenaObjectName(const char *region, char *buffer, size_t size);
// Whether the arena is open but no longer the one this process would open now: its object was removed,
// or another object is to be used under the name of region (NULL: the host-wide arena).
bool ArenaOutdated(Arena &a, const char *region);
// Gives up this process's holds and client entry and unmaps the arena; the next use opens it again. Its
// tokens go invalid: no thread of the process may be using one.
void CloseArena(Arena &a);

// Tokens.
inline uint32_t MakeToken(bool named, uint32_t generation, uint32_t index) {
    return (named ? 0x80000000u : 0u) | ((generation & 0xFFFFu) << 15) | (index + 1);
}
inline bool TokenNamed(uint32_t token) {
    return (token & 0x80000000u) != 0;
}
inline uint32_t TokenGeneration(uint32_t token) {
    return (token >> 15) & 0xFFFFu;
}
inline uint32_t TokenIndex(uint32_t token) {
    return (token & 0x7FFFu) - 1;
} // kNoSlot-like for 0

// The arena and slot a token names (valid or not), or null. Inline: every lock and unlock comes here.
inline Arena *ArenaOfToken(uint32_t token, uint32_t *index) {
    Arena &a = ArenaOf(TokenNamed(token));
    if (!a.Ready.load(std::memory_order_acquire)) return nullptr;
    *index = TokenIndex(token);
    return *index < a.SlotCount ? &a : nullptr;
}

} // namespace supos
