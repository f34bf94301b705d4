// Browse reads (slots 24 and 25) and the turn of a browse's direction: where the browse stands lives in the
// handle's State alone, the descriptor keeps the position on the server. A turn delivers once more the
// record the last read delivered; a record gone since the browse start is skipped.
#include "damfs_int.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"

#include <cstring>

namespace {

uint32_t select(DamFS_Handle *h, uint32_t selector, uint32_t lock, uint32_t bufferLength, void *keyBuffer,
                void *buffer, uint32_t *lengthOut) {
    return DamFS_RecSelect(h, selector, lock, 0, bufferLength, keyBuffer, buffer, lengthOut);
}

bool delivered(uint32_t rc) {
    return rc == 0 || rc == DAMFS_WLENGERR || rc == DAMFS_WDUPKEY;
}

// The state a selection in a direction leaves, and whether another record with its key follows.
uint32_t outcome(DamFS_Handle *h, bool forward, uint32_t rc) {
    if (rc == DAMFS_WENDFILE) {
        h->State = forward ? DAMFS_STATE_BROWSE_NEXT_END : DAMFS_STATE_BROWSE_PREV_END;
        return rc;
    }
    if (rc != 0 && rc != DAMFS_WLENGERR) return rc;
    h->State = forward ? DAMFS_STATE_BROWSE_NEXT : DAMFS_STATE_BROWSE_PREV;
    // A failed question only loses the warning.
    uint32_t duplicate = 0;
    if (damfs::timed(jorv_IsDuplicate, h->Ofd, &duplicate) == JORV_OK && duplicate != 0) return DAMFS_WDUPKEY;
    return rc;
}

// Key out of a delivered record: a keyed file's key in the program's fixed-width layout, else the record
// number or byte address as one 32-bit word.
void keyOutOf(DamFS_Handle *h, const uint8_t *read, void *keyOut) {
    if (keyOut == nullptr) return;
    const MasterBlock *m = damfs::masterOf(h);
    if (m->FileInfo.AccessOrg != DAMFS_ACCESSORG_KSDS) {
        std::memcpy(keyOut, read, 4);
        return;
    }
    if (m->StringKey == 0) {
        std::memcpy(keyOut, read, m->FileInfo.KeyLen);
        return;
    }
    uint8_t work[JORV_MAX_KEY_LENGTH + 1] = {};
    uint16_t length = 0;
    DamFS_UncompactStringKey(m, read, work, &length);
    std::memcpy(keyOut, work, length);
}

uint32_t browseRead(DamFS_Handle *h, bool forward, uint32_t bufferLength, uint32_t lock, void *buffer,
                    uint32_t *lengthOut, void *keyOut) {
    if (const uint32_t rc = damfs::refresh(h); rc != 0) return rc;
    // The identity lands here first: a keyed file's key as the server keeps it, or the 4-byte word.
    uint8_t read[JORV_MAX_KEY_LENGTH + 1] = {};
    const uint32_t toward = forward ? JORV_NEXT : JORV_PREVIOUS;
    const auto plain = [&](uint32_t selector) {
        return select(h, selector, lock, bufferLength, read, buffer, lengthOut);
    };
    // The record the start landed on; when it is gone since, the one after it.
    const auto landed = [&](uint32_t then) {
        const uint32_t rc = plain(JORV_CURRENT);
        return rc == DAMFS_ENOCURRENT ? plain(then) : rc;
    };
    uint32_t rc = 0;
    const uint32_t state = h->State;
    switch (state) {
    case DAMFS_STATE_FREE:
    case DAMFS_STATE_NOTUSED:
        return DAMFS_ENOTFND;
    case DAMFS_STATE_BROWSE_EQUAL:
        rc = outcome(h, forward, landed(toward));
        break;
    case DAMFS_STATE_BROWSE_GREATER:
        if (!forward) return DAMFS_ENOTFND;
        rc = outcome(h, forward, landed(JORV_NEXT));
        break;
    case DAMFS_STATE_BROWSE_LOWER:
        if (forward) return DAMFS_WENDFILE;
        rc = outcome(h, forward, landed(JORV_PREVIOUS));
        break;
    case DAMFS_STATE_BROWSE_NEXT:
        rc = forward ? outcome(h, forward, plain(JORV_NEXT))
                     : DamFS_ReverseBrowse(h, 0, bufferLength, lock, buffer, lengthOut, read);
        break;
    case DAMFS_STATE_BROWSE_PREV:
        rc = forward ? DamFS_ReverseBrowse(h, 1, bufferLength, lock, buffer, lengthOut, read)
                     : outcome(h, forward, plain(JORV_PREVIOUS));
        break;
    case DAMFS_STATE_BROWSE_NEXT_END:
    case DAMFS_STATE_BROWSE_PREV_END:
        rc = outcome(h, forward, plain(toward));
        break;
    default:
        SUPER_ABEND_TASK("state is a browse state", DAMFS_COMPONENT, 170, "Invalid Handle state %d",
                         int(state));
        return DAMFS_EILLOGIC;
    }
    if (delivered(rc)) keyOutOf(h, read, keyOut);
    return rc;
}

} // namespace

uint32_t DamFS_ReadNext(DamFS_Handle *handle, uint32_t bufferLength, uint32_t lock, void *buffer,
                        uint32_t *length, void *ridfld) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(Handle %d, BuffLen %d, Mode %s)", int(RegionWord(handle)),
                int(bufferLength), damfs::lockText(lock));
    INFTR_RETURN_RC(browseRead(handle, true, bufferLength, lock, buffer, length, ridfld));
}

uint32_t DamFS_ReadPrevious(DamFS_Handle *handle, uint32_t bufferLength, uint32_t lock, void *buffer,
                            uint32_t *length, void *ridfld) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(Handle %d, BuffLen %d, Mode %s)", int(RegionWord(handle)),
                int(bufferLength), damfs::lockText(lock));
    INFTR_RETURN_RC(browseRead(handle, false, bufferLength, lock, buffer, length, ridfld));
}

uint32_t DamFS_ReverseBrowse(DamFS_Handle *handle, uint32_t next, uint32_t bufferLength, uint32_t lock,
                             void *buffer, uint32_t *length, void *keyOut) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(Next %s, Currently %d)", next != 0 ? "TRUE" : "FALSE", int(handle->State));
    const uint32_t toward = next != 0 ? JORV_NEXT : JORV_PREVIOUS;
    const uint32_t back = next != 0 ? JORV_PREVIOUS : JORV_NEXT;
    const auto one = [&](uint32_t selector) {
        return select(handle, selector, lock, bufferLength, keyOut, buffer, length);
    };
    uint32_t rc = 0;
    if (damfs::masterOf(handle)->FileInfo.UniqueIndex == 0) {
        // Keys repeat: step off the record delivered last and back onto it; a step that meets the end of
        // the file still takes the second.
        rc = one(back);
        if (rc != DAMFS_EIOERR && rc != DAMFS_EILLOGIC) rc = one(toward);
    } else {
        rc = one(JORV_CURRENT);
        if (rc == DAMFS_ENOCURRENT) rc = one(toward);
    }
    INFTR_RETURN_RC(outcome(handle, next != 0, rc));
}
