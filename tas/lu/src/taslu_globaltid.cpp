// Global transaction ids as hexadecimal text blocks (made on demand, freed with the structure; the shared
// "Unknown" block stands for every id that is not available), the process's security key, and the
// toolkit's heuristic-damage callback.
#include "platform/toolkit/ombrix_tran.h"
#include "sto/re/store.h"
#include "tas/lu/src/taslu_int.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>

namespace {

// Turns a toolkit transaction's global identifier into printable hexadecimal text in a region
// storage block, and manages the life of that block. A caller gets a block, reads its text past
// the 8-byte prefix and hands the block back; the shared block may pass through the same calls,
// because freeing recognises it by address. The heuristic-damage callback takes this path for its
// message, while the security key is filled from the clock.
RegionAddr unknownBlock() {
    const TasLU_Control *c = TasLU_TheControl();
    return c != nullptr ? c->UnknownGlobalTid : RegionAddr();
}

} // namespace

void TasLU_GetGlobalTid(uint32_t tranTid, RegionAddr *globalTid) {
    if (taslu::tca()->ProcessType == SUPPR_PROCESSTYPE_RECMAN) {
        *globalTid = unknownBlock();
        return;
    }
    tran_propertyValueArray_t *values = nullptr;
    const tran_status_t status = tran_PropertyRetrieve(tranTid, TRAN_PROPERTY_KEY_GLOBAL_IDENTIFIER, &values);
    if (status == 0 && values->count != 1) {
        tran_PropertyValueArrayDestroy(values);
        SUPER_ABEND_TASK("(count == 1)", KOVA_COMP_LU, 0x80, "Too many Global Tids retrieved!");
    }
    // The array is read only after a successful retrieve, so a failure and an empty identifier
    // both end with length 0 and take the shared block.
    const uint32_t length = status == 0 ? tran_PropertyValueLength(values->values[0]) : 0;
    if (status != 0 || length == 0) {
        if (status == 0) tran_PropertyValueArrayDestroy(values);
        *globalTid = unknownBlock();
        return;
    }
    uint8_t bytes[64];
    // An identifier longer than 64 bytes is cut to its first 64.
    const uint32_t copied = length < sizeof bytes ? length : uint32_t(sizeof bytes);
    std::memcpy(bytes, tran_PropertyValueData(values->values[0]), copied);
    tran_PropertyValueArrayDestroy(values);
    // Two digits and at most one space for each byte, plus the 8-byte prefix and the terminator:
    // 20 bytes give 69, of which the text uses 40 digits, 5 spaces and the NUL.
    const uint32_t size = 3 * copied + 9;
    void *block = nullptr;
    if (StoRE_RegionAllocate(size, "QMV16GTD", KOVA_COMP_LU, &block) != QMV_OK)
        SupER_AssertFail("StoRE_RegionAllocate(size, \"QMV16GTD\") == QMV_OK", __func__, __LINE__, __FILE__,
                         KOVA_COMP_LU, 0x81, "A164", taslu::kAbendFlag, SUPER_HALT_TASK, 99, SUPER_CSMT,
                         KOVA_SERVICE_LEVEL, "Failed to alloc GlobalTid buffer");
    char *text = static_cast<char *>(block) + 8;
    size_t at = 0;
    for (uint32_t i = 0; i < copied; ++i) {
        at += size_t(std::snprintf(text + at, size - 8 - at, "%2.2X", bytes[i]));
        // Bytes 01 AB 00 FF 10 become "01AB00FF 10"; a count divisible by 4 leaves a trailing
        // space.
        if (i % 4 == 3) text[at++] = ' ';
    }
    text[at] = '\0';
    *globalTid = block;
}

void TasLU_FreeGlobalTid(RegionAddr *globalTid) {
    // The shared block must outlive every caller, so it is left allocated and the caller's pointer
    // to it unchanged. An owned block's pointer is cleared below, which makes a second call
    // harmless.
    if (!*globalTid || globalTid->get() == unknownBlock().get()) return;
    if (StoRE_RegionDeallocate(*globalTid, 0) != QMV_OK)
        TASLU_FATAL(kova::msg::QMV016014E, 0x39, "U1614", SUPER_HALT_REGION, 0, SUPER_CONSOLE,
                    "Failed to free GlobalTid buffer");
    *globalTid = nullptr;
}

const char *TasLU_GlobalTidText(RegionAddr block) {
    return block ? static_cast<const char *>(block.get()) + 8 : "Unknown";
}

void TasLU_InitSecurityKey(TasLU_TCAPerm *perm) {
    drav_Time now = {};
    drav_GetTime(&now);
    // Seconds 0x12345678 give the words 0x5678 and 0x1234; the third word keeps the low 16 bits of
    // the microseconds.
    perm->SecurityKey[0] = uint16_t(uint32_t(now.tv_sec) & 0xFFFF);
    perm->SecurityKey[1] = uint16_t(uint32_t(now.tv_sec) >> 16);
    perm->SecurityKey[2] = uint16_t(uint32_t(now.tv_usec) & 0xFFFF);
}

// The damage flag and A16H are set for whichever transaction is reported; the message is written
// only when it is the task's current one.
void TasLU_ReportHeuristicDamage(uint32_t tranTid, void *, void *) {
    TasLU_TCATask &tk = taslu::task();
    bool current = false;
    {
        taslu::DravLock hold(&taslu::perm().LUWMutex);
        current = tk.CurrentTidValid && tk.CurrentTid.TranTid == tranTid;
    }
    if (current) {
        RegionAddr block;
        TasLU_GetGlobalTid(tranTid, &block);
        const TCA *t = taslu::tca();
        // The fifth byte stays zero and terminates the four copied characters.
        char terminal[5] = {};
        std::memcpy(terminal, t->Task.FacilityId, 4);
        SupER_Log(SUPER_CSMT, kova::msg::QMV016056W, 0xE9, TasLU_TidToString(&tk.CurrentTid),
                  TasLU_GlobalTidText(block), "Unknown", t->Task.TranId, terminal, t->Task.UserId);
        TasLU_FreeGlobalTid(&block);
    }
    tk.HeuristicDamage = 1;
    taslu::storeAbend("A16H");
}
