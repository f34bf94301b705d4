// The mirror program: an external call on a client terminal goes to the external-call server; a task that a
// partner's attach started runs the partner's shipped requests one by one on its principal conversation and
// answers each, until the requester ends the conversation.
#include "com/fs/comfs.h"
#include "com/fs/comfs_mirror.h"
#include "com/fs/comfs_syncpoint.h"
#include "com/fs/comfs_xform.h"

#include "com/fs/src/comfs_fc.h"
#include "com/fs/src/comfs_startids.h"
#include "com/fs/src/comfs_stats.h"
#include "com/fs/src/comfs_wire.h"
#include "com/su/comsu.h"
#include "com/su/comsu_bet.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/co/tasco.h"
#include "tas/ed/tased.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "ter/ec/terec.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

constexpr uint32_t COMPONENT = 27;
constexpr int32_t START_TERMINAL = 2;
// What came with a message (the receive's status bits).
enum : uint32_t {
    IND_SYNC = COMSU_RCV_SYNCPOINT,
    IND_BACKOUT = COMSU_RCV_ROLLBACK,
    IND_ENDING = COMSU_RCV_DEALLOCATED,
    IND_FAILED = COMSU_RCV_ABEND,
    IND_SEND = COMSU_RCV_SEND,
    INDICATIONS = IND_SYNC | IND_BACKOUT | IND_ENDING | IND_FAILED | IND_SEND,
};
// Diagnostic intercepts of the mirror.
constexpr int32_t ED_PROGRAM_START = 0, ED_NORMAL_END = 4, ED_ABNORMAL_END = 6;

using comfs::abend;

void freeArea(void *area) {
    if (area == nullptr) return;
    if (const uint32_t rc = StoTA_Deallocate(area))
        SUPER_ABEND_TASK("(rc == QMV_OK)", COMPONENT, 1,
                         "Task private deallocation failure, RC=%x, Address=%#x", unsigned(rc),
                         unsigned(reinterpret_cast<uintptr_t>(area)));
}

bool unitOfWorkAborted(TCA *tca) {
    drav_MutexLock(&tca->Perm.TCA_PermTasLU.LUWMutex);
    const bool aborted = tca->Task.TCA_TasLU.AsyncAborted != 0;
    drav_MutexUnlock(&tca->Perm.TCA_PermTasLU.LUWMutex);
    return aborted;
}

// One conversation mirror's run: its cycle of requests, then its ending.
class Mirror {
  public:
    explicit Mirror(ComDL_Handle_t handle)
        : tca_(TasTA_MyTCA()), task_(tca_->Task), bet_(task_.TCA_ComSUBET), handle_(handle) {}

    // QMV_OK, or QMV_ABEND with the abend that ended it stored.
    uint32_t run() {
        syncLevel_ = ComDL_GetAttributes(handle_)->SyncLevel;
        if (ComFS_FSXform2PIP(handle_) != QMV_OK) {
            (void)TasED_Interact(ED_ABNORMAL_END, 0, 0, nullptr);
            return QMV_ABEND;
        }
        TasCO_Initialise();
        comfs::keepRunStarts(bet_.SysId, false);
        while (!failed_ && !left_)
            cycle();
        bet_.Flags &= ~(COMSU_BET_DPL_TARGET | COMSU_BET_DPL_SYNCPOINT);
        TasCO_Terminate();
        return ending();
    }

  private:
    // The first failure leaves the cycle: code (or none) is stored at the end, result returned.
    void fail(const char *code, uint32_t result = QMV_ABEND) {
        if (failed_) return;
        failed_ = true;
        code_ = code;
        result_ = result;
    }

    // The principal conversation given up: no answer can follow on it.
    void destroyHandle() {
        ComDL_DestroyHandle(handle_);
        bet_.Flags &= ~COMSU_BET_PRINCIPAL_ACTIVE;
    }

    void cycle() {
        PincaOptions options;
        std::memset(static_cast<void *>(&options), 0, sizeof options);
        options.Language = 4;
        options.OpMask = 1u << KOVA_BIT_NOHANDLE;
        cells_ = {};
        comfs::presetMirrorCells(&options, &cells_);
        bet_.Flags &= ~(COMSU_BET_DPL_TARGET | COMSU_BET_DPL_SYNCPOINT);
        syncOnReturn_ = false;
        void *message = nullptr;
        uint32_t length = 0, status = 0, received;
        {
            ComDL_Decertified outside;
            received = ComSU_GetFMHMessage(handle_, &message, &length, &status);
        }
        if (received != QMV_OK) return fail("A27D");
        indications_ = status & INDICATIONS;
        if (length != 0 && !serve(options, static_cast<uint8_t *>(message), length)) return;
        actOnIndications();
    }

    // Decodes, runs and answers one request: false when the mirror failed.
    bool serve(PincaOptions &options, uint8_t *message, uint32_t length) {
        const uint32_t decoded = ComFS_FSXform2(1, message, length, &options, &noReply_, &requestClass_);
        comfs::StartId startId;
        const bool hasStartId = decoded == QMV_OK && noReply_ != 0 && options.Function == KOVA_FN_START &&
                                comfs::startIdOf(message, length, &startId);
        freeArea(message);
        if (decoded != QMV_OK) {
            if (decoded == COMFS_REFUSED_FAMILY || decoded == COMFS_EUNSUPPORTED) {
                comfs::countOn(bet_.SysId, 0x30020, 1);
                comfs::countRegion(0x30020, 1);
            }
            fail(decoded == COMFS_EUNKNOWN || decoded == COMFS_REFUSED_FAMILY ? "A27E" : "A27B");
            return false;
        }
        comfs::countOn(bet_.SysId, comfs::statItem(requestClass_, comfs::STAT_RECEIVED), 1);
        comfs::countRegion(comfs::statItem(requestClass_, comfs::STAT_RECEIVED), 1);
        const bool link = requestClass_ == COMFS_CLASS_LINK;
        syncOnReturn_ = link && (options.OpMask & (1u << KOVA_BIT_LINK_SYNCONRETURN)) != 0;
        if (link) bet_.Flags |= COMSU_BET_DPL_TARGET | (syncOnReturn_ ? COMSU_BET_DPL_SYNCPOINT : 0u);
        // A START that this region ran once already is not run again: its requester queued it after it
        // could not learn that it arrived.
        if (hasStartId && comfs::startIdRan(bet_.SysId, startId)) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV027040I, 4, bet_.SysId);
            freeRequestAreas(options);
            return true;
        }
        options.StatementNo = 0;
        uint32_t handled = PinCA_Route(&options);
        if (hasStartId && handled == QMV_OK) comfs::noteRunStart(startId);
        if (handled == PINCA_ROUTE_CANCELLED) handled = QMV_ABEND;
        bool ok = true;
        if (handled == QMV_ABEND && !link) {
            fail(nullptr);
            ok = false;
        } else if (handled == QMV_ABEND && syncOnReturn_) {
            backoutPending_ = true;
        }
        if (ok && noReply_ != 0) {
            if (handled == QMV_CONDITION) {
                SupER_Log(SUPER_CSMT, kova::msg::QMV027007W, 2, task_.EIBPtr->EIBRESP);
                fail("A27G");
                ok = false;
            }
        } else if (ok) {
            ok = mayReply() && (!link || afterLink(&handled)) && reply(options, handled);
        }
        freeRequestAreas(options);
        return ok;
    }

    // What stage 2 allocated for the request: one line per area a request family's reader allocates.
    void freeRequestAreas(PincaOptions &options) {
        freeArea(options.Values.COMMAREA.Ptr);
        freeArea(task_.TCA_ComFS.SavedCommarea.get());
        task_.TCA_ComFS.SavedCommarea = nullptr;
        if (requestClass_ == COMFS_CLASS_FILE) {
            comfs::releaseFileAreas(&options, &cells_);
        } else if (requestClass_ == COMFS_CLASS_TD || requestClass_ == COMFS_CLASS_TS ||
                   requestClass_ == COMFS_CLASS_INTERVAL) {
            // A queue item or START data the request brought, and the area a READQ read into.
            freeArea(options.Values.FROM.Ptr);
            freeArea(options.Values.INTO.Ptr);
        }
    }

    // Waits for the turn of the conversation when the message did not give it.
    bool mayReply() {
        if ((indications_ & IND_SEND) != 0) return true;
        uint32_t mask = IND_SEND, rc;
        {
            ComDL_Decertified outside;
            rc = ComSU_GetChangeState(handle_, &mask);
        }
        if (rc != QMV_OK || (mask & IND_SEND) == 0) {
            fail("A27D");
            return false;
        }
        indications_ |= mask;
        return true;
    }

    // A shipped LINK's own commit under SYNCONRETURN: false when the mirror must leave without a reply.
    bool afterLink(uint32_t *handled) {
        if (!syncOnReturn_ || *handled != QMV_OK) return true;
        switch (TasLU_ISyncpoint(0, 1)) {
        case QMV_OK:
            return true;
        case TASLU_RC_ROLLEDBACK:
            *handled = QMV_CONDITION;
            task_.EIBPtr->EIBRESP = KOVA_RESP_ROLLEDBACK;
            task_.EIBPtr->EIBRCODE[0] = 2;
            return true;
        default:
            *handled = QMV_ABEND;
            if (!unitOfWorkAborted(tca_)) return true;
            fail(nullptr);
            return false;
        }
    }

    bool reply(PincaOptions &options, uint32_t handled) {
        uint8_t *reply = nullptr;
        uint32_t replyLength = 0;
        if (ComFS_FSXform3(1, &options, handled, &reply, &replyLength) != QMV_OK) {
            fail("A27A");
            return false;
        }
        uint32_t sub = 0;
        const uint32_t primary = comfs::sendData(handle_, reply, replyLength, &sub);
        freeArea(reply);
        if (primary == 0) return true;
        SupER_Log(SUPER_CSMT, kova::msg::QMV027030E, 3, primary, sub, bet_.SysId,
                  ComFS_PrintCommand(options.Function));
        if (primary == COMDL_BACKED_OUT) {
            indications_ |= IND_BACKOUT;
        } else if (primary == COMDL_CONV_FAILURE) {
            indications_ |= IND_FAILED;
        } else {
            fail("A27D");
            return false;
        }
        return true;
    }

    void actOnIndications() {
        if ((indications_ & IND_FAILED) != 0) return fail("ATNI");
        if ((indications_ & IND_SYNC) != 0) {
            if ((indications_ & IND_ENDING) == 0 && syncLevel_ == COMDL_SYNCLEVEL_SYNCPOINT) {
                const uint32_t rc = TasLU_ISyncpoint(0, 1);
                if (rc == QMV_ABEND) return fail(nullptr);
                if (rc == TASLU_RC_ROLLEDBACK) return;
            } else if ((indications_ & IND_ENDING) != 0) {
                (void)TasED_Interact(ED_NORMAL_END, 0, 0, nullptr);
            }
            // The task's final syncpoint commits and answers the requester.
            if (syncLevel_ != COMDL_SYNCLEVEL_SYNCPOINT) return leave();
        }
        if ((indications_ & IND_BACKOUT) != 0) {
            // The backout's own end answers the requester.
            if (TasLU_ISyncpoint(1, 1) == QMV_ABEND) return fail(nullptr);
            if (syncLevel_ != COMDL_SYNCLEVEL_SYNCPOINT) {
                destroyHandle();
                return leave();
            }
        }
        if ((indications_ & IND_ENDING) != 0) return leave();
        if (noReply_ != 0) return;
        if (syncOnReturn_) {
            uint32_t sub = 0;
            if (ComDL_Deallocate(handle_, 6, &sub) == QMV_OK) destroyHandle();
            return leave();
        }
    }

    void leave() { left_ = true; }

    uint32_t ending() {
        if (failed_) {
            if (ComFS_CheckForBackout(handle_) == 0) {
                ComSU_CloseConv(handle_);
                destroyHandle();
            } else {
                backoutPending_ = true;
            }
            (void)TasED_Interact(ED_ABNORMAL_END, 0, 0, nullptr);
            if (unitOfWorkAborted(tca_)) return QMV_ABEND;
        }
        if (failed_ || backoutPending_) (void)TasED_Interact(ED_ABNORMAL_END, 0, 0, nullptr);
        if (backoutPending_) return QMV_ABEND;
        if (code_ != nullptr) return abend(code_);
        return failed_ ? result_ : QMV_OK;
    }

    TCA *tca_;
    TCA_Task &task_;
    ComSU_BET &bet_;
    ComDL_Handle_t handle_;
    int32_t syncLevel_ = 0;
    uint32_t indications_ = 0;
    comfs::MirrorCells cells_;               // the areas behind a rebuilt command
    int32_t noReply_ = 0, requestClass_ = 0; // of the last request: a message without one keeps them
    bool syncOnReturn_ = false;
    bool failed_ = false, left_ = false, backoutPending_ = false;
    const char *code_ = nullptr;
    uint32_t result_ = QMV_OK;
};

} // namespace

KOVA_EXPORT uint32_t ComFS_APPCServ(void) {
    TCA_Task &t = TasTA_MyTCA()->Task;
    (void)TasED_Interact(ED_PROGRAM_START, 0, 0, nullptr);
    if (t.PrinFacility.get() == nullptr && t.TCA_ComSUBET.BackEnd != 0) {
        uint32_t handle = 0;
        ComSU_EIBToAPPC(t.EIBPtr->EIBTRMID, &handle);
        return Mirror(handle).run();
    }
    uint32_t result;
    if (t.StartKind == START_TERMINAL && (std::strncmp(t.TranId, "CPMI", 4) == 0 || t.TranId[0] != 'C')) {
        result = TerEC_ServerECI();
    } else {
        SupER_Log(SUPER_CSMT, kova::msg::QMV027013E, 3, t.TranId);
        result = abend("A27D");
    }
    if (result != QMV_OK) (void)TasED_Interact(ED_ABNORMAL_END, 0, 0, nullptr);
    return result;
}
