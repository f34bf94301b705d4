// READNEXT and READPREV: the next or previous record of a browse into INTO or the request id's SET buffer.
// The backend is positioned again only when the program moved RIDFLD or changed the key length since the
// last record; READPREV reads full keys only and refuses a generic browse.
#include "dam/fi/src/damfi_cmd.h"

#include "dam/fs/damfs.h"
#include "pin/ca/kova_api.h"

#include <cstring>

using damfi::has;

namespace {

// The FRTE's Key or Position holds where the browse last stood. Comparing it with RIDFLD decides
// between reading straight on and positioning the backend first, so each delivered record must be
// stored back there.
uint32_t readBrowse(PincaOptions *Opts, bool forward) {
    damfi::countRequest(INFEV_COUNT_FILE_BROWSES);
    const bool set = has(Opts, DAMFI_OPT_SET);
    // The program's pointer is cleared before any other check, so a command refused early leaves
    // null in it, not the address of an earlier record.
    if (set) {
        if (!SupOS_AreaUsable(Opts->Values.SET.Ptr, sizeof(void *), 1)) return damfi::abend("ASRA");
        const void *none = nullptr;
        std::memcpy(Opts->Values.SET.Ptr, &none, sizeof none);
    } else if (has(Opts, DAMFI_OPT_INTO) && !SupOS_AreaUsable(Opts->Values.INTO.Ptr, 1, 1)) {
        return damfi::abend("ASRA");
    }
    damfi::Command c(Opts, damfi::Command::Opens::No);
    if (!c.local()) return c.result();
    FRTE *const f = c.browse();
    if (f == nullptr) return c.result();
    if ((!forward && f->Generic) || !damfi::ridKindFits(Opts, f->BrowseOrg))
        return c.refuse(KOVA_RESP_INVREQ);
    uint32_t rc = c.checkLength();
    if (rc != QMV_OK) return rc;
    damfi::count(c.entry(), DAMFI_STAT_BROWSE);
    void *buffer = nullptr;
    rc = DamFI_GetSetMem(Opts, c.entry(), c.taskFile(), &buffer);
    if (rc != QMV_OK) return c.fail(rc);

    TCA_Task *const t = c.task();
    const DamFS_FileInfo &fi = damfi::info(c.entry());
    const int16_t full = int16_t(fi.KeyLen);
    const bool hasK = has(Opts, DAMFI_OPT_KEYLENGTH);
    const int16_t k = Opts->Values.KEYLENGTH.Half;
    // A generic browse takes a shorter KEYLENGTH as its new generic length; READPREV only the full key.
    const bool newGeneric = forward && f->Generic && hasK && k != full;
    if (forward) {
        // With a full key of 10, a generic browse accepts KEYLENGTH 0 to 10 here and refuses 11 or
        // -1; a non-generic one accepts only 10.
        if ((hasK && (k > full || k < 0)) || (!f->Generic && hasK && k != full))
            return c.refuse(KOVA_RESP_INVREQ);
        if (f->Generic && hasK && k == 0 && !f->Gteq) return c.refuse(KOVA_RESP_NOTFND);
    } else if (hasK && k != full) {
        return c.refuse(KOVA_RESP_INVREQ);
    }
    // Example with a full key of 10 and a generic length of 4: READNEXT without KEYLENGTH gives 4,
    // KEYLENGTH 6 gives 6, and KEYLENGTH 10 keeps 4, since the full length is not a new generic
    // length.
    const int16_t l = forward && f->Generic ? (newGeneric ? k : f->KeyLength) : (hasK ? k : full);
    const uint32_t org = c.org();
    int32_t bufferLength =
        has(Opts, DAMFI_OPT_LENGTH) && !set ? Opts->Values.LENGTH.Half : fi.MaxRecordLength;
    // A negative LENGTH must become 0 here, because the later casts to uint32_t would turn it into
    // a huge size.
    if (bufferLength < 0) bufferLength = 0;
    // The entry is given up before the backend calls. From here on only the locals copied above
    // and the FRTE are used; fi refers into the entry and must not be read any more.
    c.end();

    // Every area the backend reads or fills, whole, before it is called.
    void *ridfld = has(Opts, DAMFI_OPT_RIDFLD) ? Opts->Values.RIDFLD.Ptr : nullptr;
    const bool hasLength = has(Opts, DAMFI_OPT_LENGTH);
    void *lengthOut = hasLength ? Opts->Values.LENGTH_2.Ptr : nullptr;
    // The whole key area is needed even for a generic browse, because the read puts the found
    // record's full key into RIDFLD.
    const uint32_t ridSize = org == DAMFI_ORG_KSDS ? uint32_t(full > 0 ? full : 1) : 4u;
    if (ridfld == nullptr || !SupOS_AreaUsable(ridfld, ridSize, 1) ||
        !SupOS_AreaUsable(buffer, uint32_t(bufferLength), 1) ||
        (hasLength && !SupOS_AreaUsable(lengthOut, 2, 1))) {
        DamFI_ReleaseFRTE(f);
        return damfi::abend("ASRA");
    }

    const TasLU_SwitchTable *s = damfi::sw();
    DamFS_Handle *h = f->Handle.get();
    uint32_t at = 0;
    std::memcpy(&at, ridfld, 4);
    bool move = forward ? l != f->KeyLength : hasK && k != f->KeyLength;
    // If the last position was 400 and RIDFLD still holds 400, the browse reads on; 800 positions
    // it anew.
    if (!move && org != DAMFI_ORG_KSDS) move = at != f->Position;
    // A shorter KEYLENGTH on a generic READNEXT positions again even when it equals the current
    // generic length.
    if (!move && org == DAMFI_ORG_KSDS) move = newGeneric;
    if (!move && org == DAMFI_ORG_KSDS) {
        uint32_t equal = 0;
        const uint16_t own = uint16_t(f->KeyLength);
        // Going forward, l equals f->KeyLength here. With a generic length of 4 only the first 4
        // bytes are compared, so the rest of the found key in RIDFLD does not cause a new
        // positioning.
        const uint32_t cmp = s->KeyCompare(h, forward ? uint16_t(l) : own, 1, ridfld, own, 1, f->Key, &equal);
        if (cmp != 0) {
            rc = damfi::mapped(cmp, t);
            return damfi::failBrowse(rc, f, t);
        }
        move = equal == 0;
    }
    if (move) {
        uint32_t positioned = 0;
        if (org == DAMFI_ORG_ESDS) {
            f->Position = at;
            positioned = damfi::timed([&] { return s->SetBrowseByRBA(h, DAMFS_NOLOCK, at); });
        } else if (org == DAMFI_ORG_RRDS) {
            f->Position = at;
            positioned = damfi::timed([&] { return s->SetBrowseByRRN(h, f->Gteq, DAMFS_NOLOCK, at); });
        } else if (org == DAMFI_ORG_KSDS) {
            if (l > 0) std::memcpy(f->Key, ridfld, size_t(l));
            positioned = damfi::timed([&] {
                return forward && f->Generic
                           ? s->SetBrowseGeneric(h, uint16_t(l), ridfld, DAMFS_NOLOCK, f->Gteq)
                           : s->SetBrowseByKey(h, uint16_t(l), ridfld, DAMFS_NOLOCK, f->Gteq);
            });
        }
        if (positioned != 0) return damfi::failBrowse(damfi::mapped(positioned, t), f, t);
    }

    uint32_t length = 0;
    // The backend's own code is kept beside the mapped one, as the end-of-file test below needs
    // it.
    const uint32_t raw = damfi::timed([&] {
        return (forward ? s->ReadNext : s->ReadPrevious)(h, uint32_t(bufferLength), DAMFS_NOLOCK, buffer,
                                                         &length, ridfld);
    });
    rc = damfi::mapped(raw, t);
    if (damfi::delivered(rc, t, lengthOut, length)) {
        if (org == DAMFI_ORG_KSDS) {
            // RIDFLD now holds the key just read. Storing it lets the next command with an
            // untouched RIDFLD compare equal and read on.
            if (l > 0) std::memcpy(f->Key, ridfld, size_t(l));
            if (!forward || !f->Generic)
                f->KeyLength = l;
            else if (newGeneric)
                f->KeyLength = k;
        } else {
            std::memcpy(&f->Position, ridfld, 4);
        }
        // A delivered record can still carry a response; the position has moved on in that case
        // too.
        return damfi::resp(t) != 0 ? QMV_CONDITION : QMV_OK;
    }
    if (raw == DAMFS_WENDFILE) { // end of file: RIDFLD shows the last position again
        if (org == DAMFI_ORG_KSDS) {
            if (l > 0) std::memcpy(ridfld, f->Key, size_t(l));
        } else {
            std::memcpy(ridfld, &f->Position, 4);
        }
    }
    return damfi::failBrowse(rc, f, t);
}

} // namespace

KOVA_EXPORT uint32_t DamFI_ReadNext(PincaOptions *Opts) {
    return readBrowse(Opts, true);
}

KOVA_EXPORT uint32_t DamFI_ReadPrev(PincaOptions *Opts) {
    return readBrowse(Opts, false);
}
