// Units of work in the region's dumps and statistics: the system dump of the control block, recovery-server
// chain, id pools, statistics block and transaction table; the transaction dump of the process's and the
// task's unit-of-work parts; and the producer of the aborted-units-of-work statistic. The walks take no
// lock: every block is address-checked first and the walk runs under the dumps' exception guard.
#include "base/procwords.h"
#include "inf/du/infdu.h"
#include "inf/st/infst.h"
#include "sto/re/store.h"
#include "tas/lu/src/taslu_int.h"

#include <cstddef>
#include <cstring>

namespace {

using namespace taslu;

enum : uint16_t {
    REC_SYSTEM_START = 2385,
    REC_SYSTEM_END = 2386,
    REC_TASK_START = 2387,
    REC_TASK_END = 2388,
    REC_TRANSACTION = 2389,
    REC_STATS = 2390,
    REC_HTE = 2391,
    REC_REGISTRATION = 2392,
    REC_REGISTRATION_NAME1 = 2393, // to 2396, one per pair
    REC_HASHTABLE = 2397,
    REC_CONTROL = 2398,
    REC_SERVICE_ID = 2399,
    REC_PERM = 2400,
    REC_TASK = 2401,
    REC_GLOBAL_TID = 2403,
    REC_APPL_POOL = 2404,
    REC_AFTER_RSINFO = 2405,
    REC_RSINFO_START = 2406,
    REC_LISTENER_POOL = 51,
    REC_CONTROL_POOL = 62,
};
// TasLU_DumpTCA writes this many leading bytes of the task's part, not the whole structure.
constexpr uint32_t kTaskPartSize = 92;
// The table is checked and written by its head alone; walkSystem writes the entries after it, one
// record each.
constexpr uint32_t kHashTableHeadSize = 80;

// A write failure, or a block outside region storage, as units of work report it.
uint32_t check(const void *p, uint32_t length) {
    return StoRE_InRegionStorage(p, length) ? 0u : uint32_t(TASLU_DUMP_BAD_ADDRESS);
}
// A null pointer with length 0 writes a bare marker, which is how sections are set apart in the
// dump.
uint32_t record(uint16_t id, const void *p, uint32_t length) {
    return InfDU_Write(id, p, length) == 0 ? 0u : uint32_t(TASLU_DUMP_WRITE_FAILED);
}

// Goes from the control block through the recovery-server chain, pools and statistics to the
// table. A write failure ends the walk at once, while damage ends it only where nothing further
// could be reached.
uint32_t walkSystem(int32_t) {
    TasLU_Control *c = TasLU_TheControl();
    if (check(ConCO_RCAptr, sizeof *ConCO_RCAptr) != 0 || check(c, sizeof *c) != 0)
        return TASLU_DUMP_BAD_ADDRESS;
    // The record stops short of ControlIdPool; the pools are written below, each through its own
    // pointer.
    if (uint32_t rc = record(REC_CONTROL, c, offsetof(TasLU_Control, ControlIdPool)); rc != 0) return rc;
    // A damaged chain does not cost the rest of the dump: a bad address is passed over here, and
    // other failures end the walk.
    if (c->RSInfoChain)
        if (const uint32_t rc = TasLU_DumpRSInfo(c->RSInfoChain); rc != 0 && rc != TASLU_DUMP_BAD_ADDRESS)
            return rc;
    const struct {
        uint16_t marker;
        UniqIdPool *pool;
    } pools[] = {{REC_CONTROL_POOL, c->ControlIdPool},
                 {REC_APPL_POOL, c->ApplIdPool},
                 {REC_LISTENER_POOL, c->ListenerIdPool}};
    // Written even when the chain is empty or was cut short, so the end of that section can always
    // be found.
    if (uint32_t rc = record(REC_AFTER_RSINFO, nullptr, 0); rc != 0) return rc;
    for (const auto &p : pools) {
        if (uint32_t rc = record(p.marker, nullptr, 0); rc != 0) return rc;
        if (SupPR_DumpUniqIdPool(p.pool) != 0) return TASLU_DUMP_WRITE_FAILED;
    }
    if (uint32_t rc = record(REC_STATS, &c->Stats, sizeof c->Stats); rc != 0) return rc;
    TasLU_HashTable *table = c->HashTable;
    if (check(table, kHashTableHeadSize) != 0) return TASLU_DUMP_BAD_ADDRESS;
    if (uint32_t rc = record(REC_HASHTABLE, table, kHashTableHeadSize); rc != 0) return rc;
    uint32_t result = 0;
    for (uint32_t i = 0; i < table->HTECount; ++i) {
        TasLU_HTE &hte = table->HTE[i];
        if (uint32_t rc = record(REC_HTE, &hte, sizeof hte); rc != 0) return rc;
        for (TasLU_Transaction *t = hte.FirstTransaction; t != nullptr; t = t->Next) {
            const uint32_t rc = TasLU_DumpTransaction(t);
            // Without a working output nothing more can be dumped, so this leaves the whole walk
            // and not just the chain.
            if (rc == TASLU_DUMP_WRITE_FAILED) return rc;
            if (rc != 0) break; // a structure that fails its check ends its chain
        }
    }
    return result;
}

// After an exception in the table walk: every structure found by its storage tag.
uint32_t walkByTag(int32_t) {
    // This search does not follow the table or its chains, so structures behind a broken link are
    // still reached.
    StoRE_EnumCursor cursor{};
    cursor.Start = 1;
    while (void *block = StoRE_DoEnumSearch("QMV16TRN", &cursor)) {
        const uint32_t rc = TasLU_DumpTransaction(static_cast<TasLU_Transaction *>(block));
        // A block that fails its check is skipped and the search goes on with the next one.
        if (rc != 0 && rc != TASLU_DUMP_BAD_ADDRESS) return rc;
    }
    return 0;
}

uint32_t walkTask(int32_t) {
    return TasLU_DumpTCA();
}

} // namespace

// Other codes pass through unchanged, 0 among them. The callers rely on this when they map a
// result that may already be one of this module's own codes.
uint32_t MapInfDU_ErrorToTasLU_Error(uint32_t code) {
    if (code == INFDU_EWRITE) return TASLU_DUMP_WRITE_FAILED;
    if (code == INFDU_EDAMAGED) return TASLU_DUMP_BAD_ADDRESS;
    return code;
}

uint32_t MapTasLU_ErrorToInfDU_Error(uint32_t code) {
    if (code == TASLU_DUMP_WRITE_FAILED) return INFDU_EWRITE;
    if (code == TASLU_DUMP_BAD_ADDRESS) return INFDU_EDAMAGED;
    return code;
}

// Writes the structure, its global id if it has one, then each registration followed by its four
// upcall names. Records written before a bad address is met stay in the dump.
uint32_t TasLU_DumpTransaction(TasLU_Transaction *t) {
    if (check(t, sizeof *t) != 0) return TASLU_DUMP_BAD_ADDRESS;
    if (uint32_t rc = record(REC_TRANSACTION, t, sizeof *t); rc != 0) return rc;
    if (t->GlobalTid) {
        const char *block = static_cast<const char *>(t->GlobalTid.get());
        // Nine bytes are the least a global id can have: eight of head and the terminator of an
        // empty string.
        if (check(block, 9) != 0) return TASLU_DUMP_BAD_ADDRESS;
        // Head, string and terminator together: a string of 5 characters gives 9 + 5 = 14 bytes.
        // The second check covers this full length before it is written.
        const uint32_t length = 9 + uint32_t(std::strlen(block + 8));
        if (check(block, length) != 0) return TASLU_DUMP_BAD_ADDRESS;
        if (uint32_t rc = record(REC_GLOBAL_TID, block, length); rc != 0) return rc;
    }
    for (TasLU_Registration *r = t->Registrations; r != nullptr; r = r->Next) {
        if (check(r, sizeof *r) != 0) return TASLU_DUMP_BAD_ADDRESS;
        if (uint32_t rc = record(REC_REGISTRATION, r, sizeof *r); rc != 0) return rc;
        const uint32_t names[4] = {r->Upcalls.PrepareName, r->Upcalls.CommitName, r->Upcalls.AbortName,
                                   r->Upcalls.FinishedName};
        for (uint16_t i = 0; i < 4; ++i) {
            const char *name = TasLU_UpcallName(names[i]);
            // The pair's index picks the record id, so the order of names must match the ids: i =
            // 2, the abort name, gives 2395. The text goes out without its terminator.
            if (uint32_t rc = record(uint16_t(REC_REGISTRATION_NAME1 + i), name, uint32_t(std::strlen(name)));
                rc != 0)
                return rc;
        }
    }
    return 0;
}

uint32_t TasLU_DumpTCA(void) {
    TCA *me = tca();
    // A thread with no TCA has nothing to dump, and that counts as success.
    if (me == nullptr) return 0;
    TasLU_TCAPerm &p = me->Perm.TCA_PermTasLU;
    if (uint32_t rc = record(REC_SERVICE_ID, &p.RecoveryServiceId, sizeof p.RecoveryServiceId); rc != 0)
        return rc;
    if (uint32_t rc = record(REC_PERM, &p, sizeof p); rc != 0) return rc;
    if (uint32_t rc = MapInfDU_ErrorToTasLU_Error(TasLU_TMXADump()); rc != 0) return rc;
    TasLU_TCATask &tk = me->Task.TCA_TasLU;
    if (uint32_t rc = record(REC_TASK, &tk, kTaskPartSize); rc != 0) return rc;
    // The pointer is followed only while the current tid is marked valid; otherwise the dump ends
    // with the task's part.
    if (tk.CurrentTidValid && tk.CurrentTransaction) return TasLU_DumpTransaction(tk.CurrentTransaction);
    return 0;
}

uint32_t TasLU_DumpSystem(void) {
    if (uint32_t rc = record(REC_SYSTEM_START, nullptr, 0); rc != 0) return rc;
    // Before the region's control blocks exist the dump consists of the start marker alone, and
    // still succeeds.
    if (ConCO_RCAptr == nullptr || TasLU_TheControl() == nullptr) return 0;
    uint32_t rc = SupER_GuardedDump(walkSystem, 0);
    // The second walk runs only after an exception, not after a bad address that walkSystem
    // returned. Structures the first walk had already written can therefore appear twice.
    if (rc == SUPER_DUMP_EXCEPTION) rc = SupER_GuardedDump(walkByTag, 0);
    rc = MapInfDU_ErrorToTasLU_Error(rc);
    // Damage still gets the end marker and is returned after it; only a failed write leaves the
    // marker out.
    if (rc != TASLU_DUMP_WRITE_FAILED)
        if (record(REC_SYSTEM_END, nullptr, 0) != 0) return TASLU_DUMP_WRITE_FAILED;
    return rc;
}

// Kind 0 dumps the system, any other value the task. Results leave in InfDU's codes, so the direct
// InfDU_Write results need no mapping.
KOVA_EXPORT uint32_t TasLU_Dump(int32_t kind) {
    if (kind == 0) return MapTasLU_ErrorToInfDU_Error(TasLU_DumpSystem());
    if (uint32_t rc = InfDU_Write(REC_TASK_START, nullptr, 0); rc != 0) return rc;
    const uint32_t rc = SupER_GuardedDump(walkTask, 0);
    // The end marker is tried whatever the walk returned, and its failure takes precedence over
    // the walk's result.
    if (uint32_t end = InfDU_Write(REC_TASK_END, nullptr, 0); end != 0) return end;
    return rc == SUPER_DUMP_EXCEPTION ? INFDU_EDAMAGED : MapTasLU_ErrorToInfDU_Error(rc);
}

KOVA_EXPORT uint32_t TasLU_ProduceStats(uint32_t category, uint32_t format, uint32_t word, uint32_t type) {
    (void)word;
    // Each of the three arguments is checked before the statistics are touched, so a wrong one
    // resets nothing.
    if (format != INFST_FORMAT_SUMMARY)
        SUPER_ABEND_TASK("(Format == INFST_FORMAT_SUMMARY)", KOVA_COMP_LU, 0xF0,
                         "Invalid format for Logical Units of Work Control Module statistics");
    if (category != TASLU_STATCAT_LUWM)
        SUPER_ABEND_TASK("(Category == INFST_STATCAT_LUWM)", KOVA_COMP_LU, 0xF1,
                         "Invalid category for Logical Units of Work Control Module statistics");
    if (type != INFST_OUTPUTTYPE_REQUESTED && type != INFST_OUTPUTTYPE_INTERVAL)
        SUPER_ABEND_TASK("(Type is known)", KOVA_COMP_LU, 0xF2, "Unknown statistics type.");
    TasLU_Stats &s = TasLU_TheControl()->Stats;
    InfST_Record out{};
    out.Title = category;
    out.ItemCount = 1;
    {
        // Copy and reset share one hold, so a count added under this mutex cannot fall between
        // them and be lost. The hold ends before InfST_Write is called.
        const SupPR_MutexHold hold(&s.StatsMutex);
        out.Items[0] = {s.AbortItem[0], s.AbortItem[1], s.AbortItem[3]};
        // Only interval output starts the count anew, and only while AbortItem[2] is 0. With
        // AbortItem[3] at 7, an interval record carries 7 and leaves 0; a requested one carries 7
        // and leaves 7.
        if (type == INFST_OUTPUTTYPE_INTERVAL && s.AbortItem[2] == 0) s.AbortItem[3] = 0;
    }
    return InfST_Write(&out);
}
