// The conversations' part in a unit of work's end, on the task's transaction thread: function shipping, DTP
// and routing called in their order, the task's handles ended at its final syncpoint or backout, and the
// peer-to-peer executive's commit or backout, which ends the toolkit transaction itself.
#include "com/su/comsu.h"

#include "com/dp/comdp.h"
#include "com/dl/comdl.h"
#include "com/fs/comfs_syncpoint.h"
#include "com/su/comsu_bet.h"
#include "com/tr/comtr.h"
#include "platform/toolkit/ombrix.h"
#include "platform/toolkit/ombrix_tran.h"
#include "platform/wexa/wexa.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_mutex.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_inregion.h"
#include "msg/msgids.h"

namespace {

// Runs the intersystem steps around a unit of work's commit or backout. ComSU_PreSyncpoint readies
// the conversations, ComSU_Syncpoint or ComSU_Backout has the executive end the transaction, and
// ComSU_PostSyncpoint takes the commit's result as Outcome and tells function shipping how it
// went. WantNewTid runs through them all: nonzero keeps the conversations for a following unit of
// work, 0 ends them. These four abend the task unless they run on its own transaction thread. A
// final commit that leaves the transaction open is turned into a cleanup and backout.
constexpr uint32_t COMPONENT = 30;
enum : uint32_t {
    RC_ROLLED_BACK = 0x0F200001u,
    RC_FINAL_FAILED = 0x0F200002u,
    RC_EXEC_FAILED = 0x0F20000Fu,
    WEXA_NOT_ENDED_1 = 0x7601A017u,
    WEXA_NOT_ENDED_2 = 0x7601A018u,
    WEXA_STATE = 0x7601A032u,
    WEXA_FAILED = 0x7601A045u,
};

// A thread without a TCA abends just like a wrong thread, so callers use the returned pointer
// without a null test.
TCA *onTranThread() {
    TCA *tca = TasTA_MyTCA();
    if (tca == nullptr || tca->TaskThread != drav_ThreadSelf())
        SUPER_ABEND_TASK("TASTA_IS_TRAN_THREAD", COMPONENT, 1301,
                         "COMSU Syncpoint or Backout requested outside of TRAN thread.");
    return tca;
}

// The executive's call with the task's in-region claim let go: it may wait for the partner.
uint32_t outsideTask(TCA *tca, uint32_t (*call)(int32_t), int32_t flag) {
    TasTA_ReleaseRegionCode(tca);
    const uint32_t status = call(flag);
    TasTA_ClaimRegionCode(tca);
    return status;
}

// The unit of work the messages name: the thread's toolkit transaction as the hook found it.
class UnitName {
  public:
    UnitName() : text_(tran_TidToString(threadTid_Lookup())) {}
    ~UnitName() {
        if (text_ != nullptr) tran_StringDestroy(text_);
    }
    UnitName(const UnitName &) = delete;
    UnitName &operator=(const UnitName &) = delete;
    const char *get() const { return text_ != nullptr ? text_ : ""; }

  private:
    char *text_;
};

[[noreturn]] void unexpected(uint32_t status) {
    SupER_FormatDiag("Unexpected return code <%#x> from APPC", unsigned(status));
    SUPER_ABEND_TASK("status is a known APPC return code", COMPONENT, 1302, SUPER_DIAG_FORMATTED);
    __builtin_unreachable();
}

enum : int32_t { BET_ROUTED = 1, BET_MIRROR = 2 };

// The routing conversation of a routed back end bound to its attaching conversation at sync level
// syncpoint, or 0.
ComDL_Handle_t syncpointRouting(const TCA *tca) {
    const ComSU_BET &bet = tca->Task.TCA_ComSUBET;
    if (bet.BackEnd != 1 || bet.Kind != BET_ROUTED) return 0;
    const ComDL_Handle_t h = ComTR_RoutingHandle();
    return h != 0 && ComDL_HCB(h)->SyncLevel == COMDL_SYNCLEVEL_SYNCPOINT ? h : 0;
}

} // namespace

KOVA_EXPORT void ComSU_PreSyncpoint(uint32_t WantNewTid, uint32_t Rollback) {
    onTranThread();
    ComFS_PreSyncpoint(Rollback);
    if (WantNewTid != 0) {
        if (Rollback == 0)
            ComDP_Syncpoint();
        else
            ComDP_Rollback();
        ComTR_PreSyncpoint();
        return;
    }
    // Final unit of work: the last data goes out before DTP finishes. On a commit the handles
    // stay, as ComSU_PostSyncpoint ends them once the outcome is known; on a backout they go here,
    // because ComSU_PostSyncpoint does nothing for a final rollback.
    ComTR_APPCSendLast();
    ComDP_Finish(int32_t(Rollback));
    if (Rollback == 1) {
        ComFS_TranAbend();
        ComDL_DestroyAllHandles();
    }
}

KOVA_EXPORT uint32_t ComSU_Syncpoint(uint32_t WantNewTid) {
    TCA *tca = onTranThread();
    const char *tran = tca->Task.TranId;
    // Built before the executive's call, which may end the transaction; looked up afterwards, the
    // thread might have no identifier left to name in the messages.
    const UnitName unit;
    const uint32_t status = outsideTask(tca, wexa_Syncpoint, int32_t(WantNewTid));
    uint32_t result = QMV_OK;
    switch (status) {
    case 0:
        break;
    case WEXA_ROLLED_BACK:
        SupER_Log(SUPER_CSMT, kova::msg::QMV030010W, 2, tran, unit.get());
        ComDP_AfterRollback();
        result = RC_ROLLED_BACK;
        break;
    case WEXA_NOT_ENDED_1:
    case WEXA_NOT_ENDED_2:
        SupER_Log(SUPER_CSMT, kova::msg::QMV030011W, 3, tran, unit.get());
        SupER_StoreAbend(SupER_StrToAb("A30A", 0x800000u));
        // A final unit that did not end gives RC_FINAL_FAILED, but only if the thread has no
        // transaction left; otherwise the check below the switch answers QMV_ABEND instead.
        result = WantNewTid != 0 ? QMV_ABEND : RC_FINAL_FAILED;
        break;
    case WEXA_STATE:
        SupER_Log(SUPER_CSMT, kova::msg::QMV030013W, 4, tran, unit.get(), SupER_OmbrixStatusToString(status));
        SupER_StoreAbend(SupER_StrToAb("A30A", 0x800000u));
        result = WantNewTid != 0 ? QMV_ABEND : RC_EXEC_FAILED;
        break;
    case WEXA_FAILED:
        SupER_Log(SUPER_CSMT, kova::msg::QMV030013W, 5, tran, unit.get(), SupER_OmbrixStatusToString(status));
        result = RC_EXEC_FAILED;
        break;
    default:
        unexpected(status);
    }
    // Tested whatever the status was: even status 0 with WantNewTid 0 leads to a backout and
    // QMV_ABEND when the thread still has a transaction.
    if (WantNewTid == 0 && threadTid_Lookup() != 0) {
        // The executive left the unit of work open: it is backed out here.
        SupER_StoreAbend(SupER_StrToAb("A30E", 0x800000u));
        ComSU_CommsCleanup();
        const uint32_t rc = ComSU_Backout(0);
        if (rc != QMV_OK) {
            SupER_FormatDiag("Uxepected error returned (%#x) from Backout function", unsigned(rc));
            SUPER_ABEND_TASK("(InternalRet == QMV_OK)", COMPONENT, 1303, SUPER_DIAG_FORMATTED);
        }
        return QMV_ABEND;
    }
    return result;
}

KOVA_EXPORT uint32_t ComSU_Backout(uint32_t WantNewTid) {
    TCA *tca = onTranThread();
    const char *tran = tca->Task.TranId;
    const UnitName unit;
    // A routed back end bound at sync level syncpoint passes 1 even for a final backout:
    // ComSU_Backout(0) then calls wexa_Backout(1), as if another unit of work followed.
    const int32_t flag = syncpointRouting(tca) != 0 ? 1 : int32_t(WantNewTid);
    const uint32_t status = outsideTask(tca, wexa_Backout, flag);
    switch (status) {
    case 0:
        return QMV_OK;
    case WEXA_NOT_ENDED_1:
    case WEXA_NOT_ENDED_2:
        SupER_Log(SUPER_CSMT, kova::msg::QMV030011W, 9, tran, unit.get());
        SupER_StoreAbend(SupER_StrToAb("A30A", 0x800000u));
        return QMV_ABEND;
    case WEXA_STATE:
        SupER_Log(SUPER_CSMT, kova::msg::QMV030013W, 10, tran, unit.get(),
                  SupER_OmbrixStatusToString(status));
        SupER_StoreAbend(SupER_StrToAb("A30A", 0x800000u));
        return QMV_ABEND;
    case WEXA_FAILED:
        SupER_Log(SUPER_CSMT, kova::msg::QMV030013W, 11, tran, unit.get(),
                  SupER_OmbrixStatusToString(status));
        return RC_EXEC_FAILED;
    default:
        // For a force-purged task already ending abnormally, any unlisted status counts as
        // success, so that it is not abended once more.
        if (tca->Task.TCA_ForcePurge != 0 && tca->EndState == TASTA_ENDSTATE_ENDING_ABNORMALLY) return QMV_OK;
        unexpected(status);
    }
}

KOVA_EXPORT uint32_t ComSU_PostSyncpoint(uint32_t WantNewTid, uint32_t Rollback, uint32_t Outcome) {
    TCA *tca = onTranThread();
    if (Rollback != 0) {
        // Function shipping hears of a rollback here only if the task goes on; its result is
        // dropped and the caller gets QMV_OK either way.
        if (WantNewTid != 0) (void)ComFS_PostSyncpoint(1);
        return QMV_OK;
    }
    if (Outcome == RC_ROLLED_BACK) return ComFS_PostSyncpoint(1) != 0 ? QMV_ABEND : QMV_OK;
    // Any other failure was already reported by ComSU_Syncpoint, so nothing is done and no second
    // error is raised.
    if (Outcome != QMV_OK) return QMV_OK;
    const uint32_t result = ComFS_PostSyncpoint(0) != 0 ? QMV_ABEND : QMV_OK;
    if (WantNewTid == 0) {
        ComDP_Finish(1);
        ComDL_DestroyAllHandles();
        const ComSU_BET &bet = tca->Task.TCA_ComSUBET;
        if (bet.BackEnd == 1 && bet.Kind == BET_MIRROR) ComFS_CleanUp();
        if (const ComDL_Handle_t routing = syncpointRouting(tca); routing != 0) {
            ComDL_DestroyHandle(routing);
            ComTR_ForgetRoutingHandle();
        }
    }
    return result;
}

// Ends the task's conversations without a thread check of its own. The handles go last, since the
// steps before may still work through them.
KOVA_EXPORT void ComSU_CommsCleanup(void) {
    ComDP_Finish(1);
    ComTR_APPCSendLast();
    ComFS_TranAbend();
    ComDL_DestroyAllHandles();
}
