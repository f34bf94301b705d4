// STARTBR, RESETBR and ENDBR: a browse is an FRTE of use 0 per unit of work, file and request id, whose
// backend handle holds the position. STARTBR makes (or, with "KOVA_BROWSE_FREE", takes over) and positions
// it, RESETBR positions it again, ENDBR ends it; the helpers the browse reads share live here too.
#include "dam/fi/src/damfi_cmd.h"
#include "pin/ca/kova_api.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

using damfi::has;

namespace {

bool browseFree() {
    return std::getenv("KOVA_BROWSE_FREE") != nullptr; // set at all, the empty string included
}

// The copy goes through memcpy because RIDFLD is the program's own area and need not be aligned
// for a 32-bit load.
int32_t word(const void *ridfld) {
    int32_t v = 0;
    std::memcpy(&v, ridfld, 4);
    return v;
}

// The RIDFLD area the positioning reads: the key's bytes, or the 32-bit RBA or RRN.
bool ridUsable(const void *ridfld, uint32_t org, int16_t keyLength) {
    // A zero or negative key length still has one byte tested, so a generic STARTBR with KEYLENGTH
    // 0 needs a usable RIDFLD although no key byte takes part in the positioning.
    return SupOS_AreaUsable(ridfld, org == DAMFI_ORG_KSDS ? uint32_t(keyLength > 0 ? keyLength : 1) : 4u, 0);
}

// The files whose browse was found no longer browsable, logged once each in this process since file
// control started in it. The installed entry has no spare field for a region-wide mark.
std::mutex notBrowsableMutex;
std::set<std::string> notBrowsable;

void noteNotBrowsable(const char *file) {
    {
        const std::lock_guard<std::mutex> hold(notBrowsableMutex);
        // A name may fill all 8 bytes without a terminator, hence strnlen. An insert that finds
        // the name already there returns before the logging, and the block gives the mutex back
        // before the symptom is written.
        if (!notBrowsable.insert(std::string(file, strnlen(file, 8))).second) return;
    }
    SupER_FormatDiag("File must be Browsable following a STARTBR (%.8s)", file);
    SupER_StoreSymptom(__func__, KOVA_SERVICE_LEVEL, __LINE__, 0, 2144, SUPER_SOURCE_ASSERT, 0, 0,
                       SUPER_DIAG_FORMATTED);
    SupER_FlushSymptom();
}

} // namespace

void damfi::forgetNotBrowsable() {
    const std::lock_guard<std::mutex> hold(notBrowsableMutex);
    notBrowsable.clear();
}

// An ESDS needs RBA, an RRDS needs RRN, and a KSDS takes neither: a KSDS request with RBA is
// refused, as is an RRDS request without RRN.
bool damfi::ridKindFits(const PincaOptions *o, uint32_t org) {
    const bool rba = has(o, DAMFI_OPT_RBA), rrn = has(o, DAMFI_OPT_RRN);
    return !((org == DAMFI_ORG_ESDS && !rba) || (org == DAMFI_ORG_KSDS && (rba || rrn)) ||
             (org == DAMFI_ORG_RRDS && !rrn));
}

// The backend's browse ends first because its handle is reached through the FRTE, which the caller
// must not touch afterwards.
void damfi::endBrowse(FRTE *f) {
    (void)sw()->EndBrowse(f->Handle.get());
    DamFI_ReleaseFRTE(f);
}

// Only ILLOGIC and IOERR end the browse; after NOTFND or ENDFILE it stays usable. The test reads
// the response already set in the task, so call this before changing that response, and treat f as
// gone when it was one of those two.
uint32_t damfi::failBrowse(uint32_t rc, FRTE *f, TCA_Task *t) {
    if (rc == QMV_CONDITION && (resp(t) == KOVA_RESP_ILLOGIC || resp(t) == KOVA_RESP_IOERR)) endBrowse(f);
    return rc;
}

// On null the refusal is already in rc_, and the caller just returns result(). A browse found on a
// file no longer browsable is ended here as well, so a repeated command no longer finds it.
FRTE *damfi::Command::browse(uint32_t closePendingResp) {
    RegFI_IEntry *const e = entry();
    FRTE *const f = DamFI_FindFRTE(e, DAMFI_FRTEUSE_BROWSE, reqId(o_));
    if (f == nullptr) {
        rc_ = refuse(e->EnableStatus == REGFI_ENABLESTATUS_CLOSE_PENDING ? closePendingResp
                                                                         : enableResp(e, KOVA_RESP_INVREQ));
        return nullptr;
    }
    if (e->BrowseOpt != REGFI_BROWSEOPT_BROWSABLE) { // SET FILE ... CLOSED NOWAIT can leave one
        noteNotBrowsable(o_->Values.FILE.Str);
        endBrowse(f);
        rc_ = refuse(KOVA_RESP_INVREQ);
        return nullptr;
    }
    return f;
}

// Returns the backend's raw code, which the caller still has to map to a response.
uint32_t damfi::positionBrowse(DamFS_Handle *h, uint32_t org, bool generic, int16_t keyLength,
                               uint32_t selector, const void *ridfld, bool retry) {
    const TasLU_SwitchTable *s = sw();
    const uint16_t l = uint16_t(keyLength);
    auto call = [&]() -> uint32_t {
        if (org == DAMFI_ORG_KSDS) {
            // The generic test comes first, so a generic key of FF FF is searched for as a prefix,
            // while a full key made only of FF bytes positions at the end of the file and one of
            // only 00 bytes at its start.
            if (generic)
                return l == 0 ? s->SetBrowseFirst(h, DAMFS_NOLOCK)
                              : s->SetBrowseGeneric(h, l, ridfld, DAMFS_NOLOCK, selector);
            if (DamFI_CheckRid(ridfld, 0x00, keyLength)) return s->SetBrowseFirst(h, DAMFS_NOLOCK);
            if (DamFI_CheckRid(ridfld, 0xFF, keyLength)) return s->SetBrowseLast(h, DAMFS_NOLOCK);
            return s->SetBrowseByKey(h, l, ridfld, DAMFS_NOLOCK, selector);
        }
        const int32_t v = word(ridfld);
        // All bits set means the last record for both RBA and RRN, so it is tested before the
        // value is cast to unsigned.
        if (v == -1) return s->SetBrowseLast(h, DAMFS_NOLOCK);
        if (org == DAMFI_ORG_ESDS)
            return v == 0 ? s->SetBrowseFirst(h, DAMFS_NOLOCK)
                          : s->SetBrowseByRBA(h, DAMFS_NOLOCK, uint32_t(v));
        // Relative records count from 1 where byte addresses count from 0: RRN 1 goes to the first
        // record, and RRN 0 is passed to the backend as it is.
        return v == 1 ? s->SetBrowseFirst(h, DAMFS_NOLOCK)
                      : s->SetBrowseByRRN(h, selector, DAMFS_NOLOCK, uint32_t(v));
    };
    // The clock runs around the tests of RIDFLD too.
    return timed([&] {
        const uint32_t first = call();
        // There is at most one repeat, and its code stands even if it fails again.
        return retry && retried(first) ? call() : first;
    });
}

KOVA_EXPORT uint32_t DamFI_StartBr(PincaOptions *Opts) {
    damfi::countRequest(0);
    damfi::Command c(Opts, damfi::Command::Opens::Yes);
    if (!c.local()) return c.result();

    const uint32_t org = c.org();
    if (c->BrowseOpt == REGFI_BROWSEOPT_NOTBROWSABLE || !c.ridKindFits()) return c.refuse(KOVA_RESP_INVREQ);
    const bool free = browseFree();
    const int16_t reqId = damfi::reqId(Opts);
    FRTE *f = DamFI_FindFRTE(c.entry(), DAMFI_FRTEUSE_BROWSE, reqId);
    // An ended browse of the request id is taken over only when its handle is idle.
    if (f != nullptr && (!free || DamFS_HandleState(f->Handle.get()) != DAMFS_STATE_FREE))
        return c.refuse(KOVA_RESP_INVREQ);
    // The key length and RIDFLD are tested before an FRTE is created, so a refusal here leaves no
    // new browse behind.
    uint32_t rc = c.checkKeyLength();
    if (rc != QMV_OK) return rc;
    const bool generic = has(Opts, DAMFI_OPT_GENERIC);
    const int16_t keyLength =
        has(Opts, DAMFI_OPT_KEYLENGTH) ? Opts->Values.KEYLENGTH.Half : int16_t(damfi::info(c.entry()).KeyLen);
    const void *ridfld = has(Opts, DAMFI_OPT_RIDFLD) ? Opts->Values.RIDFLD.Ptr : nullptr;
    if (ridfld == nullptr || !ridUsable(ridfld, org, keyLength)) return c.fail(damfi::abend("ASRA"));
    if (f == nullptr) {
        rc = DamFI_CreateFRTE(c.entry(), DAMFI_FRTEUSE_BROWSE, reqId, nullptr, &f);
        if (rc != QMV_OK) return c.fail(rc);
    }
    // A taken-over FRTE still carries the values of its earlier browse, so all four fields are
    // written again. Without EQUAL, Gteq is 1.
    f->Generic = generic ? 1u : 0u;
    f->BrowseOrg = org;
    f->KeyLength = keyLength;
    f->Gteq = has(Opts, DAMFI_OPT_EQUAL) ? 0u : 1u;
    c.end();

    TCA_Task *const t = c.task();
    if (org == DAMFI_ORG_KSDS && keyLength > 0) std::memcpy(f->Key, ridfld, size_t(keyLength));
    // The raw code is kept because the response alone cannot tell the cases below apart.
    const uint32_t raw =
        damfi::positionBrowse(f->Handle.get(), org, generic, keyLength, f->Gteq, ridfld, true);
    if (org != DAMFI_ORG_KSDS) f->Position = uint32_t(word(ridfld));
    rc = damfi::mapped(raw, t);
    if (rc == QMV_OK) return QMV_OK;
    // With KOVA_BROWSE_FREE set, a not-found keeps the FRTE for a later STARTBR. Code 0x0C800005
    // maps to ENDFILE and also ends as NOTFND below, yet its FRTE is released.
    if (!(raw == 0x0CA00002u && free)) DamFI_ReleaseFRTE(f);
    if (rc == QMV_CONDITION && damfi::resp(t) == KOVA_RESP_ENDFILE) damfi::setResp(t, KOVA_RESP_NOTFND);
    return rc;
}

KOVA_EXPORT uint32_t DamFI_ResetBr(PincaOptions *Opts) {
    damfi::countRequest(0);
    damfi::Command c(Opts, damfi::Command::Opens::No);
    if (!c.local()) return c.result();
    // Unlike the other browse commands, RESETBR answers a close waiting for its users with INVREQ.
    FRTE *const f = c.browse(KOVA_RESP_INVREQ);
    if (f == nullptr) return c.result();
    uint32_t rc = c.checkKeyLength();
    if (rc != QMV_OK) return rc;
    const uint32_t org = c.org();
    const int16_t keyLength =
        has(Opts, DAMFI_OPT_KEYLENGTH) ? Opts->Values.KEYLENGTH.Half : int16_t(damfi::info(c.entry()).KeyLen);
    // Taken while the command is still open; the refusal follows after end() and so sets the
    // response in the task directly. The browse keeps its position.
    const bool fits = c.ridKindFits();
    c.end();

    TCA_Task *const t = c.task();
    if (!fits) {
        damfi::setResp(t, KOVA_RESP_INVREQ);
        return QMV_CONDITION;
    }
    const void *ridfld = has(Opts, DAMFI_OPT_RIDFLD) ? Opts->Values.RIDFLD.Ptr : nullptr;
    if (ridfld == nullptr || !ridUsable(ridfld, org, keyLength)) {
        DamFI_ReleaseFRTE(f);
        return damfi::abend("ASRA");
    }
    const uint32_t selector = has(Opts, DAMFI_OPT_EQUAL) ? 0u : 1u;
    const bool generic = has(Opts, DAMFI_OPT_GENERIC);
    rc = damfi::mapped(
        damfi::positionBrowse(f->Handle.get(), org, generic, keyLength, selector, ridfld, false), t);
    // The FRTE changes only after success, so a failed RESETBR leaves the earlier key or position
    // recorded.
    if (rc == QMV_OK) {
        if (org == DAMFI_ORG_KSDS) {
            if (keyLength > 0) std::memcpy(f->Key, ridfld, size_t(keyLength));
            f->Generic = generic ? 1u : 0u;
            f->KeyLength = keyLength;
            f->Gteq = selector;
        } else {
            f->Position = uint32_t(word(ridfld));
            if (org == DAMFI_ORG_RRDS) f->Gteq = selector;
        }
        return QMV_OK;
    }
    // This must precede the change of ENDFILE to NOTFND, and f may no longer exist after it.
    damfi::failBrowse(rc, f, t);
    if (rc == QMV_CONDITION && damfi::resp(t) == KOVA_RESP_ENDFILE) damfi::setResp(t, KOVA_RESP_NOTFND);
    return rc;
}

KOVA_EXPORT uint32_t DamFI_EndBr(PincaOptions *Opts) {
    damfi::countRequest(0);
    damfi::Command c(Opts, damfi::Command::Opens::No);
    if (!c.local()) return c.result();
    FRTE *const f = c.browse();
    if (f == nullptr) return c.result();
    (void)damfi::sw()->EndBrowse(f->Handle.get());
    // With the variable set the FRTE outlives its browse, which is what lets STARTBR find it and
    // take it over.
    if (!browseFree()) DamFI_ReleaseFRTE(f);
    return QMV_OK;
}
