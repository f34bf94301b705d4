// Sending to and conversing with a client terminal: the exchange counted in the terminal's entry, the
// version-1 or version-2 operation by the terminal's protocol, the binding given back to the cache, a client
// message number logged, and a failed call turned into a check of the terminal and TERSH_ECOMMS. A converse
// waits at most TerSH_ConverseSeconds for its client, without the task mutex.
#include "ter/sh/tersh_client.h"

#include "base/procwords.h"
#include "inf/ev/infev.h"
#include "platform/toolkit/ombrix.h"
#include "platform/toolkit/ombrix_tran.h"
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_rca.h"
#include "reg/te/regte.h"
#include "reg/tr/regtr.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_mutex.h"
#include "tas/lu/taslu_cmd.h"
#include "tas/ta/tasta_inregion.h"
#include "tas/ta/tasta_tca.h"
#include "ter/bm/terbm.h"
#include "msg/msgids.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Finds the task that owns a terminal, chooses the identity and binding to call it with, and runs
// one RPC with the monitoring clocks running. Plain and last sends both go through TerSH_ISend.
// TerSH_Converse has its own path, because it needs a buffer for the reply, its own time-out and
// the region let go while it waits. On both paths a non-zero RPC status outranks the return code
// of the operation, and the binding is released before the result is passed on. The converse seam
// is shared between threads and is read and replaced under seamMutex.
constexpr uint32_t COMPONENT = 11;
// The monitoring clocks of a terminal exchange (fields 9, 15 and 16).
constexpr uint32_t CLOCKS[] = {9, 15, 16};

// Starts the clocks on construction and stops them in reverse order, 16, 15, 9, so that they nest.
// A null task makes the whole object idle.
struct Clocks {
    TCA_Task *task = InfEV_MonitoredTask();
    Clocks() {
        if (task != nullptr)
            for (uint32_t id : CLOCKS)
                InfEV_StartClock(task, InfEV_FieldTimer(task, id));
    }
    void stop() {
        if (task != nullptr)
            for (int i = 2; i >= 0; --i)
                InfEV_StopClock(task, InfEV_FieldTimer(task, CLOCKS[i]));
        // Clearing task makes a second stop do nothing, so the destructor may still run after an
        // explicit stop().
        task = nullptr;
    }
    ~Clocks() { stop(); }
};

// The facility of task whose terminal is termId (the principal facility; a second facility comes with the
// diagnostic facility), or null.
RegDC_UseControl_t *facilityOf(TCA_Task *task, const char *termId) {
    if (task == nullptr || termId[0] == '\0') return nullptr;
    auto *use = static_cast<RegDC_UseControl_t *>(task->PrinFacility.get());
    if (use == nullptr) return nullptr;
    // Only the first four characters are compared, so neither id needs a terminator when it fills
    // its field.
    return std::strncmp(use->Key, termId, 4) == 0 ? use : nullptr;
}

// Whether terminal termId's buffer is attached to task.
bool attachedBy(const TCA_Task *task, const char *termId) {
    if (task == nullptr || termId[0] == '\0') return false;
    // Four bytes are copied into five zeroed ones, so the key is terminated even for a full-length
    // id.
    char key[5] = {};
    std::memcpy(key, termId, 4);
    void *e = nullptr;
    if (RegDC_GetPtrRun(REGDC_CLASS_TE, key, &e, 0) != QMV_OK) return false;
    const auto *tioa = static_cast<const TerBM_TIOA *>(static_cast<RegTE_IEntry *>(e)->TIOA.get());
    const TCA *tca = TasTA_TheTCA;
    // Worked out before the entry is given back below, because tioa is reached through the pinned
    // entry.
    const bool mine = tioa != nullptr && tca != nullptr && tioa->Owner == uint32_t(tca->TaskNumber);
    RegDC_DeltaIEntry(REGDC_CLASS_TE, e, nullptr, REGDC_DELTAMODE_QUICK);
    return mine;
}

RegTE_IEntry *entryOf(RegDC_UseControl_t *use) {
    return reinterpret_cast<RegTE_IEntry *>(use->IEntry.get());
}

// The entry is locked around the additions so that counts made by other tasks are not lost. A send
// adds 0 and 1, a converse 1 and 1. A failed lock or unlock abends the task.
void count(RegDC_UseControl_t *use, uint32_t in, uint32_t out) {
    uint32_t rc = RegTE_LockUsedIEntry(use);
    if (rc != QMV_OK)
        SUPER_ABEND_TASK("(ReturnCode == QMV_OK)", COMPONENT, 1102,
                         "RegTE_LockUsedIEntry failed with return code %lx", static_cast<unsigned long>(rc));
    RegTE_IEntry *entry = entryOf(use);
    entry->InputMessages += in;
    entry->OutputMessages += out;
    rc = RegTE_UnlockUsedIEntry(use);
    if (rc != QMV_OK)
        SUPER_ABEND_TASK("(ReturnCode == QMV_OK)", COMPONENT, 1103,
                         "RegTE_UnlockUsedIEntry failed with return code %lx",
                         static_cast<unsigned long>(rc));
}

std::string termIdOf(const TerSH_Identity *id) {
    // The length is bounded by the field, since an id that fills it has no terminator.
    return std::string(id->TermId, strnlen(id->TermId, sizeof id->TermId));
}

void logMessage(uint32_t messageNo, const TerSH_Identity *id) {
    // Message number 0 means that the client reported nothing.
    if (messageNo != 0) SupER_Log(SUPER_CSMT, kova::msg::QMV011031E, 1, messageNo, termIdOf(id).c_str());
}

// Turns seconds into an RPC time-out level by rounding up to the next table entry: 60 gives level
// 6, 61 gives level 7 (120 seconds), and anything above 600 gives level 9.
unsigned32 levelFor(uint32_t seconds) {
    static const uint32_t levels[] = {1, 2, 3, 5, 10, 30, 60, 120, 300, 600};
    for (unsigned32 i = 0; i < 10; ++i)
        if (levels[i] >= seconds) return i;
    return 9;
}

// Lets go of the task mutex, and of the thread's certification, for the time of a converse.
class AwayFromRegion {
  public:
    explicit AwayFromRegion(TCA *tca) : tca_(tca) {
        const drav_Thread self = drav_ThreadSelf();
        // With no TCA both flags stay false and the destructor does nothing.
        if (tca_ == nullptr) return;
        if (tca_->ERTThread != self && TasTA_RegionCodeIsMine(tca_)) {
            TasTA_ReleaseRegionCode(tca_);
            released_ = true;
        }
        // Only the main thread is decertified, and only while no XA is registered; the flag is set
        // when the call reports success.
        if (threadTid_IsCertified() != 0 && tca_->MainThread == self && TasLU_TMXAGetXARegistered() == 0)
            decertified_ = threadTid_Decertify() == 0;
    }
    ~AwayFromRegion() {
        if (released_) TasTA_ClaimRegionCode(tca_);
        if (decertified_) threadTid_Certify();
    }
    // A copy would claim the region code and certify the thread a second time.
    AwayFromRegion(const AwayFromRegion &) = delete;
    AwayFromRegion &operator=(const AwayFromRegion &) = delete;

  private:
    TCA *tca_;
    bool released_ = false, decertified_ = false;
};

} // namespace

// Starts from 600 seconds, or from the environment value when that is 1 to 600; text that is not a
// number reads as 0 and is ignored. The transaction's time-out is in minutes and can only raise
// the result: 5 gives 360, which leaves 600, while 10 gives 660. With 30 in the environment, a
// time-out of 1 gives 120.
KOVA_EXPORT uint32_t TerSH_ConverseSeconds(uint16_t transactionTimeout) {
    uint32_t seconds = 600;
    if (const char *v = std::getenv("KOVA_TERMINAL_REPLY_SECONDS")) {
        const long n = std::strtol(v, nullptr, 10);
        if (n >= 1 && n <= 600) seconds = uint32_t(n);
    }
    // The client ends a wait for its user after the transaction's time-out and answers TERSH_ETIMEOUT.
    if (transactionTimeout != 0 && uint32_t(transactionTimeout) * 60 + 60 > seconds)
        seconds = uint32_t(transactionTimeout) * 60 + 60;
    return seconds;
}

KOVA_EXPORT uint32_t TerSH_ISend(int32_t last, const void *identity, const void *data, uint16_t length,
                                 int32_t syncpoint, const char *endText, const char *abendText) {
    const auto *given = static_cast<const TerSH_Identity *>(identity);
    // A task handed over for clean-up takes precedence over the region's current task.
    TCA_Task *task = TerSH_TakeCleanUpTask();
    if (task == nullptr && TasTA_TheTCA != nullptr) task = &TasTA_TheTCA->Task;
    RegDC_UseControl_t *use = facilityOf(task, given->TermId);
    const TerSH_Identity *details = given;
    TerSH_CacheEntry *cached = nullptr;
    rpc_binding_handle_t binding = nullptr;
    if (use != nullptr) {
        RegTE_IEntry *entry = entryOf(use);
        // For the principal facility the identity held in the entry is used for the call, not the
        // caller's copy; given still supplies the id for checks and messages.
        details = reinterpret_cast<const TerSH_Identity *>(entry->TerminalDetails);
        const bool abended = abendText != nullptr && abendText[0] != '\0';
        // A send that carries an abend text asks for a renewed handle; an empty text counts as
        // none.
        binding = TerSH_GetRPCHandle(details, abended ? uint32_t(TERSH_HANDLE_RENEW) : 0u, entry, &cached);
        // The handle has already been obtained here, so it must be released before leaving.
        if (entry->AcqState == TERSH_STATE_NOT_ANSWERING) {
            TerSH_ReleaseRPCHandle(binding, cached);
            return TERSH_ECOMMS;
        }
        count(use, 0, 1);
    } else {
        binding = TerSH_GetRPCHandle(given, 0, nullptr, &cached);
    }
    if (binding == nullptr) return TERSH_ECOMMS;
    // Started after the binding is known, so the search for a handle is not timed.
    Clocks clocks;
    uint32_t status = 0, messageNo = 0, rc;
    // Version 1 is addressed by terminal ids and takes the flags as they come. The version-2
    // operation takes byte flags, hence the comparisons with 0: a plain cast would turn 256 into
    // 0.
    if (TerSHRpc_IsVersion1(details->Protocol))
        rc = TerSHRpc_Send(binding, TerSHRpc_TermIds(details), length, data, endText, last, syncpoint,
                           abendText, &messageNo, &status);
    else
        rc = TerSHRpc_Send2(binding, details->Protocol, length, data, endText, uint8_t(last != 0),
                            uint8_t(syncpoint != 0), abendText, &messageNo, &status);
    TerSH_ReleaseRPCHandle(binding, cached);
    // status tells whether the RPC itself worked. When it did not, rc holds no answer from the
    // client and is replaced.
    if (status != 0) {
        TerSH_CheckTerminal(termIdOf(given).c_str());
        rc = TERSH_ECOMMS;
    }
    clocks.stop();
    logMessage(messageNo, given);
    return rc;
}

KOVA_EXPORT uint32_t TerSH_Send(const void *identity, const void *data, uint16_t length, int32_t syncpoint) {
    return TerSH_ISend(0, identity, data, length, syncpoint, nullptr, nullptr);
}

// Sends the final message with the last and syncpoint flags set. There is no return value, so a
// caller does not learn of a failure.
KOVA_EXPORT void TerSH_SendLast(void *identity, const void *data, uint32_t length, const char *nextTranId,
                                const char *abendCode) {
    if (identity == nullptr) return;
    // The length is capped, not cut to 16 bits: 70000 becomes 65535, where a bare cast would leave
    // 4464.
    TerSH_ISend(1, identity, data, uint16_t(length > 0xFFFF ? 0xFFFF : length), 1, nextTranId, abendCode);
}

namespace {
std::mutex seamMutex;
TerSH_ConverseSeam seam = {nullptr, nullptr};
} // namespace

// Hands back the previous seam so that the caller can put it back afterwards.
KOVA_EXPORT TerSH_ConverseSeam TerSH_SetConverseSeam(TerSH_ConverseSeam next) {
    std::lock_guard<std::mutex> hold(seamMutex);
    const TerSH_ConverseSeam before = seam;
    seam = next;
    return before;
}

// Returns a copy, so the function it names is called without seamMutex being held.
KOVA_EXPORT TerSH_ConverseSeam TerSH_ConverseSeamNow(void) {
    std::lock_guard<std::mutex> hold(seamMutex);
    return seam;
}

// On entry data and length describe the text to send; on a normal return they describe a new
// task-private buffer that passes to the caller. The returns before that leave *data as it was. A
// failed call still hands over the buffer, with TERSH_ECOMMS and the length that was sent.
KOVA_EXPORT uint32_t TerSH_Converse(void *identity, void **data, uint16_t *length) {
    if (const TerSH_ConverseSeam s = TerSH_ConverseSeamNow(); s.Converse != nullptr)
        return s.Converse(identity, data, length);
    const auto *given = static_cast<const TerSH_Identity *>(identity);
    TCA *tca = TasTA_TheTCA;
    TCA_Task *task = tca != nullptr ? &tca->Task : nullptr;
    RegDC_UseControl_t *use = facilityOf(task, given->TermId);
    // Besides its principal facility a task converses with a terminal it attached (the diagnostic
    // facility's display terminal, whose client forwards that terminal's next input here).
    if (use == nullptr && !attachedBy(task, given->TermId))
        SUPER_ABEND_TASK("use != NULL", COMPONENT, 1104, "TermId '%s' not PrinFac", termIdOf(given).c_str());
    // entry stays null for an attached terminal that is not the principal facility. Nothing is
    // counted then, and the caller's identity is used for the call.
    RegTE_IEntry *entry = use != nullptr ? entryOf(use) : nullptr;
    if (entry != nullptr && entry->AcqState == TERSH_STATE_NOT_ANSWERING) return TERSH_ECOMMS;
    if (use != nullptr) count(use, 1, 1);
    void *buffer = nullptr;
    if (StoTA_TaskPrivateAllocate(nullptr, TERSHRPC_BUFFER_MAX, 0, 0, &buffer, 0, COMPONENT) != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV011002E, 1);
        return TERSH_ENO_STORAGE;
    }
    if (*length > TERSHRPC_BUFFER_MAX) *length = TERSHRPC_BUFFER_MAX;
    // The RPC sends from and receives into the same buffer, so the text is copied into one with
    // room for the largest reply.
    if (*length > 0) std::memcpy(buffer, *data, *length);
    // task cannot be null here: a null task fails both lookups above and ends in the abend.
    const auto *tran = static_cast<const RegTR_IEntry *>(task->TranDef.get());
    const uint16_t timeout = tran != nullptr ? tran->Timeout : 0;
    Clocks clocks;
    const auto *details =
        entry != nullptr ? reinterpret_cast<const TerSH_Identity *>(entry->TerminalDetails) : given;
    TerSH_CacheEntry *cached = nullptr;
    rpc_binding_handle_t binding = TerSH_GetRPCHandle(details, 0, entry, &cached);
    // Preset to a failure, so that having no binding takes the same path below as a failed call.
    uint32_t status = rpc_s_invalid_binding, messageNo = 0, rc = 0;
    uint16_t got = *length;
    if (binding != nullptr) {
        unsigned32 st = 0;
        rpc_mgmt_set_com_timeout(binding, levelFor(TerSH_ConverseSeconds(timeout)), &st);
        {
            // The inner block ends right after the call, so the region code is held again before
            // the binding, the clocks or the storage are touched.
            AwayFromRegion away(tca);
            if (TerSHRpc_IsVersion1(details->Protocol))
                rc = TerSHRpc_Converse(binding, TerSHRpc_TermIds(details), &got, TERSHRPC_BUFFER_MAX, buffer,
                                       &messageNo, timeout, &status);
            else
                rc = TerSHRpc_Converse2(binding, details->Protocol, &got, TERSHRPC_BUFFER_MAX, buffer,
                                        &messageNo, timeout, &status);
        }
        // The binding goes back to the cache, so its usual time-out is restored for the next user.
        rpc_mgmt_set_com_timeout(binding, rpc_c_binding_default_timeout, &st);
    }
    if (status != 0) {
        TerSH_CheckTerminal(termIdOf(given).c_str());
        rc = TERSH_ECOMMS;
        // The call may have changed got; the length that was sent is put back.
        got = *length;
    }
    TerSH_ReleaseRPCHandle(binding, cached);
    clocks.stop();
    InfEV_ConversationMonitor();
    logMessage(messageNo, given);
    // Reached only when the RPC itself worked, since a failed one has set rc to TERSH_ECOMMS. The
    // buffer is freed here because the caller does not receive it.
    if (rc == TERSH_ETIMEOUT) {
        StoTA_Deallocate(buffer);
        SupER_StoreAbend(SupER_StrToAb("AKCT", 0));
        return QMV_ABEND;
    }
    // Shrinks the buffer to the reply. The extra byte keeps the size above zero for an empty
    // reply.
    if (StoTA_Reallocate(&buffer, uint32_t(got) + 1) != QMV_OK) {
        StoTA_Deallocate(buffer);
        SupER_Log(SUPER_CSMT, kova::msg::QMV011002E, 1);
        return TERSH_ENO_STORAGE;
    }
    *data = buffer;
    *length = got;
    return rc;
}
