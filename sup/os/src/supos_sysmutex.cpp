// System mutex handles: create-or-open by name, close, wait with the four outcomes of a named mutex, release.
// A handle is a token (arena, slot, generation). A slot lives while some process has a handle to it; a
// thread still waiting in a slot that was freed meanwhile only finds its handle invalid when it wakes.
#include "sup/os/src/supos_mutexint.h"

#include <cerrno>
#include <cstring>

namespace supos {
namespace {

// With a.Open and DirLock: one more handle of this process on the slot.
int openLocal(Arena &a, uint32_t index) {
    ArenaSlot &s = a.Slots[index];
    const uint32_t word = a.Local[index].load(std::memory_order_relaxed);
    const uint32_t opens = word & 0xFFFFu;
    if (opens == 0) {
        s.ClientBits[a.Client / 64] |= uint64_t(1) << (a.Client % 64);
        s.Holders++;
        a.Local[index].store(((s.Generation & 0xFFFFu) << 16) | 1u, std::memory_order_relaxed);
        return 0;
    }
    if (opens == 0xFFFFu) return EMFILE;
    a.Local[index].store(word + 1, std::memory_order_relaxed);
    return 0;
}

} // namespace

int SysCreate(const char *name, bool named, const SupOS_SecurityAttributes &attributes, uint32_t *handle,
              bool *existed) {
    *handle = 0;
    *existed = false;
    if (name == nullptr || std::strlen(name) >= kArenaNameSize) return ENAMETOOLONG;
    Arena &a = ArenaOf(named);
    std::lock_guard<std::mutex> guard(a.Open);
    int rc = EnsureOpen(a, attributes);
    if (rc != 0) return rc;
    if ((rc = LockDir(a)) != 0) return rc;
    uint32_t index = FindName(a, name);
    if (index != kNoSlot)
        *existed = true;
    else
        index = AllocSlot(a, name);
    if (index == kNoSlot)
        rc = ENOSPC;
    else
        rc = openLocal(a, index);
    if (rc == 0)
        *handle = MakeToken(named, a.Slots[index].Generation, index);
    else if (index != kNoSlot && !*existed)
        FreeSlot(a, index);
    UnlockDir(a);
    return rc;
}

int SysClose(uint32_t handle) {
    uint32_t index;
    Arena *a = ArenaOfToken(handle, &index);
    if (a == nullptr) return EBADF;
    std::lock_guard<std::mutex> guard(a->Open);
    const uint32_t word = a->Local[index].load(std::memory_order_relaxed);
    if ((word >> 16) != TokenGeneration(handle) || (word & 0xFFFFu) == 0) return EBADF;
    if ((word & 0xFFFFu) > 1) {
        a->Local[index].store(word - 1, std::memory_order_relaxed);
        return 0;
    }
    const int rc = LockDir(*a);
    if (rc != 0) return rc;
    ArenaSlot &s = a->Slots[index];
    s.ClientBits[a->Client / 64] &= ~(uint64_t(1) << (a->Client % 64));
    if (--s.Holders == 0) FreeSlot(*a, index);
    a->Local[index].store(0, std::memory_order_relaxed);
    UnlockDir(*a);
    return 0;
}

bool SysHoldIfFree(uint32_t handle) {
    if (!SysValid(handle)) return false;
    SlotLock &l = ArenaOf(TokenNamed(handle)).Slots[TokenIndex(handle)].Lock;
    const uint32_t self = SelfThread();
    const WaitResult r = LockAcquire(l, self, 0);
    // A dead holder's: its record still names the dead owner, and the next locker takes that over.
    if (r == WAIT_ABANDONED) return true;
    if (r != WAIT_OK) return false;
    if (LockCount(l).load(std::memory_order_relaxed) > 1) { // the caller held it already
        LockRelease(l, self);
        return false;
    }
    return true;
}

bool SysExists(const char *name, bool named) {
    Arena &a = ArenaOf(named);
    std::lock_guard<std::mutex> guard(a.Open);
    if (!a.Ready.load() || LockDir(a) != 0) return false;
    const bool found = FindName(a, name) != kNoSlot;
    UnlockDir(a);
    return found;
}

} // namespace supos
