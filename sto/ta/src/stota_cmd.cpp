// The GETMAIN and FREEMAIN commands over task storage: their length checks, conditions and abends, the
// task's monitoring counts and the storage-violation count of the transaction the task runs.
#include "sto/ta/src/stota_local.h"

#include "inf/ev/infev.h"
#include "pin/ca/pinca.h"
#include "reg/tr/regtr.h"
#include "sup/os/supos_area.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

// The BIT values are shift counts into OpMask, not masks: an OpMask of 0x24 has bits 2 and 5 set,
// so it asks for LENGTH and SHARED. The VIOLATION values go into the section's ViolationKind,
// which StoTA_Initialise clears to 0.
enum : uint32_t {
    GETMAIN_BIT_SET = 1,
    GETMAIN_BIT_LENGTH = 2,
    GETMAIN_BIT_FLENGTH = 3,
    GETMAIN_BIT_INITIMG = 4,
    GETMAIN_BIT_SHARED = 5,
    FREEMAIN_BIT_DATA = 0,
    VIOLATION_GETMAIN_ZERO = 1,
    VIOLATION_FREEMAIN = 2,
};

// Does nothing when there is no task control area or no EIB, so callers need not test for either.
void setResp(uint32_t resp) {
    if (TasTA_TheTCA != nullptr)
        if (EIB *eib = TasTA_TheTCA->Task.EIBPtr) eib->EIBRESP = resp;
}

// The storage-violation count of the transaction definition the task uses, for a task that runs one.
void countTranViolation() {
    TCA *tca = TasTA_TheTCA;
    if (tca == nullptr || !tca->Task.TranUse) return;
    auto *use = static_cast<RegDC_UseControl_t *>(tca->Task.TranUse.get());
    if (RegTR_LockUsedIEntry(use) == QMV_OK) {
        static_cast<RegTR_IEntry *>(static_cast<void *>(use->IEntry.get()))
            ->Stats[REGTR_STAT_VIOLATIONS]
            .Value += 1;
        // The message below is reached in two ways: the lock failed and nothing was counted, or
        // the unlock failed after the count was already raised.
        if (RegTR_UnlockUsedIEntry(use) == QMV_OK) return;
    }
    // Key is copied as four bytes without a terminator; the zeroed fifth byte ends the string.
    char tran[5] = {};
    std::memcpy(tran, use->Key, 4);
    SupER_Log(SUPER_CSMT, kova::msg::QMV047019W, 700, tran);
}

// Every abend raised through here counts once in the statistics and once against the transaction.
// A null code means the called storage function has already stored its own, which must not be
// replaced.
uint32_t commandAbend(const char *code) {
    StoTA_Count(STOTA_STAT_ABENDS, 1);
    countTranViolation();
    if (code != nullptr) SupER_StoreAbend(SupER_StrToAb(code, 0));
    return QMV_ABEND;
}

// The PDB of address on the current task's chain, or null.
const StoTA_PDB *pdbOnChain(const void *address) {
    const StoTA_TCA *section = StoTA_MySection();
    if (section == nullptr) return nullptr;
    const StoTA_PDB *pdb = section->Chain;
    // ChainCount bounds the walk, so a chain whose links form a loop still ends.
    for (uint32_t n = section->ChainCount; pdb != nullptr && n > 0; --n, pdb = pdb->Next)
        if (pdb->Block.get() == address) return pdb;
    return nullptr;
}

} // namespace

KOVA_EXPORT uint32_t StoTA_Acquire(PincaOptions *options) {
    INFTR_ENTRY(KOVA_COMP_STOTA, "(%p)", static_cast<void *>(options));
    TCA_Task *monitored = InfEV_MonitoredTask();
    // Counted before any check, so refused requests are included.
    if (monitored != nullptr) InfEV_AddCount(monitored, INFEV_COUNT_GETMAIN, 1);
    const uint32_t mask = options->OpMask;
    // FLENGTH is the fallback whenever the LENGTH bit is off, whether or not its own bit is set.
    const int32_t length = (mask >> GETMAIN_BIT_LENGTH) & 1 ? int32_t(options->Values.LENGTH.Half)
                                                            : options->Values.FLENGTH.Full;
    StoTA_TCA *section = StoTA_MySection();
    if (length == 0) {
        if (section != nullptr) {
            section->ViolationKind = VIOLATION_GETMAIN_ZERO;
            section->ViolationLength = 0;
        }
        INFTR_RETURN_RC(commandAbend("A47A"));
    }
    // Must come before the cast to uint32_t below: -1 would become 4294967295 and be answered as a
    // lack of storage instead of a length error.
    if (length < 0) {
        StoTA_Count(STOTA_STAT_FAILED, 1);
        setResp(KOVA_RESP_LENGERR);
        INFTR_RETURN_RC(QMV_CONDITION);
    }
    // The program's pointer, before the storage is taken.
    if ((mask >> GETMAIN_BIT_SET) & 1 &&
        SupOS_CheckReceiving(options->Values.SET.Ptr, sizeof(void *)) != QMV_OK)
        INFTR_RETURN_RC(QMV_ABEND);
    const bool initialise = (mask >> GETMAIN_BIT_INITIMG) & 1;
    const bool shared = (mask >> GETMAIN_BIT_SHARED) & 1;
    void *block = nullptr;
    // The null tag keeps the allocation from writing a name over the first eight bytes, so an
    // INITIMG fill reaches the program whole.
    const uint32_t rc =
        StoTA_TaskPrivateAllocate(nullptr, uint32_t(length), initialise ? 1 : 0, options->Values.INITIMG.Byte,
                                  &block, shared ? 1 : 0, KOVA_COMP_STOTA);
    if (rc == QMV_OK) {
        if ((mask >> GETMAIN_BIT_SET) & 1)
            if (void *to = options->Values.SET.Ptr) std::memcpy(to, &block, sizeof block);
        setResp(0);
        // The end tag is included to match pdb->Size, the figure StoTA_Release counts. Shared
        // blocks are left out on both sides.
        if (!shared && monitored != nullptr)
            InfEV_AddCount(monitored, INFEV_COUNT_GETMAIN_BYTES, uint32_t(length) + STOTA_END_TAG_SIZE);
        INFTR_RETURN_RC(QMV_OK);
    }
    if (rc == STOTA_ENOSTORAGE) {
        setResp(KOVA_RESP_NOSTG);
        INFTR_RETURN_RC(QMV_CONDITION);
    }
    INFTR_RETURN_RC(commandAbend(nullptr)); // the allocation stored A47D
}

KOVA_EXPORT uint32_t StoTA_Release(PincaOptions *options) {
    INFTR_ENTRY(KOVA_COMP_STOTA, "(%p)", static_cast<void *>(options));
    TCA_Task *monitored = InfEV_MonitoredTask();
    if (monitored != nullptr) InfEV_AddCount(monitored, INFEV_COUNT_FREEMAIN, 1);
    void *address = nullptr;
    // DATA is the address of the storage itself, while DATAPOINTER is the address of a pointer to
    // it. With a null DATAPOINTER the address stays null, which StoTA_Deallocate refuses, and the
    // command ends in A47B.
    if ((options->OpMask >> FREEMAIN_BIT_DATA) & 1)
        address = options->Values.DATA.Ptr;
    else if (void *pointer = options->Values.DATAPOINTER.Ptr)
        std::memcpy(&address, pointer, sizeof address);
    // Read before the release, because StoTA_Deallocate gives the PDB back. The starting value
    // SHARED makes an address not found on the chain count no bytes.
    uint32_t state = STOTA_PDB_SHARED, size = 0;
    if (monitored != nullptr)
        if (const StoTA_PDB *pdb = pdbOnChain(address)) state = pdb->State, size = pdb->Size;
    const uint32_t rc = StoTA_Deallocate(address);
    if (rc == QMV_OK) {
        setResp(0);
        if (state == STOTA_PDB_PRIVATE && monitored != nullptr)
            InfEV_AddCount(monitored, INFEV_COUNT_FREEMAIN_BYTES, size);
        INFTR_RETURN_RC(QMV_OK);
    }
    // After STOTA_EOVERWRITE the block has not been freed: it is still on its chain or the shared
    // list with its damaged end tag.
    if (rc == STOTA_EINVALIDADDR || rc == STOTA_EOVERWRITE) {
        if (StoTA_TCA *section = StoTA_MySection()) {
            section->ViolationKind = VIOLATION_FREEMAIN;
            // The record keeps 32 bits: a program's address above them (never storage it got) is kept as 0.
            const uintptr_t word = reinterpret_cast<uintptr_t>(address);
            section->ViolationAddress = word <= UINT32_MAX ? address : nullptr;
        }
        INFTR_RETURN_RC(commandAbend(rc == STOTA_EINVALIDADDR ? "A47B" : "A47C"));
    }
    INFTR_RETURN_RC(commandAbend(nullptr)); // the release stored A47D
}
