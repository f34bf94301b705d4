// The mirror program: an external call on a client terminal goes to the external-call server; a task that a
// partner's attach started runs the partner's shipped requests one by one on its principal conversation and
// answers each, until the requester ends the conversation.
#include "com/fs/comfs.h"
#include "com/fs/comfs_mirror.h"
#include "com/fs/comfs_xform.h"

#include "com/fs/src/comfs_stats.h"
#include "com/fs/src/comfs_wire.h"
#include "com/ip/comip_conv.h"
#include "com/su/comsu.h"
#include "com/su/comsu_bet.h"
#include "pin/ca/pinca.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/co/tasco.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "ter/ec/terec.h"

#include <cstring>

namespace {

constexpr uint32_t COMPONENT = 27;
constexpr int32_t START_TERMINAL = 2;
constexpr uint32_t MSG_NOT_A_MIRROR = 0x06C0D035u; // QMV027013E
constexpr uint32_t MSG_CONVERSATION = 0x06C1B079u; // QMV027030E
constexpr uint32_t DATA_TYPE = 2;
constexpr uint32_t FIRST_ROOM = 4096;
// What came with a message.
enum : uint32_t {
    IND_SYNC = 0x01,
    IND_BACKOUT = 0x02,
    IND_ENDING = 0x04,
    IND_FAILED = 0x08,
    IND_SEND = 0x20
};

using comfs::abend;

using comfs::onTcpip;
uint32_t convOf(ComDL_Handle_t handle) {
    return comfs::providerConv(handle);
}

void indicate(uint32_t status, uint32_t *indications) {
    if (status == COMIP_WC_SEND || status == 8) *indications |= IND_SEND;
    if (status == COMIP_WC_DEALLOCATED || status == 9 || status == 12) *indications |= IND_ENDING;
}

// The next message of the requester into task storage (*Buffer, null when none came), what came with it
// in *Indications. QMV_OK, or QMV_ABEND when the storage ran out.
uint32_t nextMessage(ComDL_Handle_t handle, uint8_t **Buffer, uint32_t *Length, uint32_t *Indications) {
    *Buffer = nullptr;
    *Length = 0;
    *Indications = 0;
    if (!onTcpip(handle)) {
        KOVA_NOT_BUILT("a mirror conversation over another provider than kova_tcp");
        *Indications = IND_FAILED | IND_ENDING;
        return QMV_OK;
    }
    uint32_t room = FIRST_ROOM;
    void *block = nullptr;
    if (StoTA_TaskPrivateAllocate(nullptr, room, 0, 0, &block, 0, COMPONENT) != QMV_OK) return abend("A27F");
    auto *buffer = static_cast<uint8_t *>(block);
    for (;;) {
        uint32_t got = 0, rts = 0, what = 0, status = 0;
        uint32_t raw;
        {
            ComDL_Decertified outside;
            raw = ComIP_Receive(convOf(handle), room - *Length, 0, buffer + *Length, &got, &rts, &what,
                                &status);
        }
        if (raw != 0) {
            uint32_t sub = raw;
            const uint32_t primary = ComDL_IntProtToDL(handle, &sub);
            *Indications |= primary == COMDL_DEALLOCATED  ? IND_ENDING
                            : primary == COMDL_BACKED_OUT ? IND_BACKOUT | IND_ENDING
                                                          : IND_FAILED | IND_ENDING;
            break;
        }
        *Length += got;
        indicate(status, Indications);
        if (what == COMIP_WD_DATA_INCOMPLETE || what == COMIP_WD_OTHER_INCOMPLETE) {
            // A request is at most 32763 bytes: more than a partner may send is a failed conversation.
            if (room >= COMFS_REPLY_MAX) {
                *Indications |= IND_FAILED | IND_ENDING;
                break;
            }
            void *grown = buffer;
            if (StoTA_Reallocate(&grown, room + FIRST_ROOM) != QMV_OK) {
                (void)StoTA_Deallocate(buffer);
                return abend("A27F");
            }
            buffer = static_cast<uint8_t *>(grown);
            room += FIRST_ROOM;
            continue;
        }
        if (status != COMIP_WC_NONE) break;
        if (what == COMIP_WD_DATA_COMPLETE && *Length > 0) {
            // The turn comes in a record of its own: the status alone is fetched.
            uint8_t none = 0;
            while (status == COMIP_WC_NONE) {
                got = 0;
                {
                    ComDL_Decertified outside;
                    raw = ComIP_Receive(convOf(handle), 0, 0, &none, &got, &rts, &what, &status);
                }
                if (raw != 0) {
                    *Indications |= IND_FAILED | IND_ENDING;
                    break;
                }
                indicate(status, Indications);
            }
            break;
        }
    }
    if (*Length == 0) {
        (void)StoTA_Deallocate(buffer);
        return QMV_OK;
    }
    *Buffer = buffer;
    return QMV_OK;
}

void freeArea(void *area) {
    if (area == nullptr) return;
    if (const uint32_t rc = StoTA_Deallocate(area))
        SUPER_ABEND_TASK("(rc == QMV_OK)", COMPONENT, 1,
                         "Task private deallocation failure, RC=%x, Address=%#x", unsigned(rc),
                         unsigned(reinterpret_cast<uintptr_t>(area)));
}

// Sends the reply: 0, or the indications a failed send adds (A27D stored for any other failure).
uint32_t sendReply(ComDL_Handle_t handle, const uint8_t *reply, uint32_t length, const PincaOptions &o,
                   const char *sysId, bool *fatal) {
    uint32_t rts = 0, raw;
    {
        ComDL_Decertified outside;
        raw = ComIP_SendData(convOf(handle), length, reply, DATA_TYPE, &rts);
    }
    if (raw == 0) return 0;
    uint32_t sub = raw;
    const uint32_t primary = ComDL_IntProtToDL(handle, &sub);
    SupER_Log(SUPER_CSMT, MSG_CONVERSATION, 2, primary, sub, sysId, ComFS_PrintCommand(o.Function));
    if (primary == COMDL_BACKED_OUT) return IND_BACKOUT;
    if (primary == COMDL_CONV_FAILURE) return IND_FAILED;
    *fatal = true;
    abend("A27D");
    return IND_FAILED;
}

// The conversation mirror: QMV_OK, or QMV_ABEND with the abend that ended it stored.
uint32_t conversationMirror(ComDL_Handle_t handle) {
    TCA_Task &task = TasTA_MyTCA()->Task;
    ComSU_BET &bet = task.TCA_ComSUBET;
    (void)ComDL_GetAttributes(handle);
    if (ComFS_FSXform2PIP(handle) != QMV_OK) return QMV_ABEND;
    TasCO_Initialise();
    uint32_t result = QMV_OK, indications = 0;
    bool failed = false, backoutPending = false, syncOnReturn = false;
    while ((indications & IND_ENDING) == 0 && !failed) {
        PincaOptions options;
        std::memset(static_cast<void *>(&options), 0, sizeof options);
        options.Language = 4;
        options.OpMask = 1u << KOVA_BIT_NOHANDLE;
        // The mirror's own receiving areas of a command's LENGTH, ITEM, NUMITEMS and SET.
        struct {
            int16_t Length, Item, NumItems;
            void *Set;
        } cells{};
        options.Values.LENGTH_2.Ptr = &cells.Length;
        options.Values.ITEM_2.Ptr = &cells.Item;
        options.Values.NUMITEMS.Ptr = &cells.NumItems;
        options.Values.SET.Ptr = &cells.Set;
        bet.Flags &= ~(COMSU_BET_DPL_TARGET | COMSU_BET_DPL_SYNCPOINT);
        uint8_t *message = nullptr;
        uint32_t length = 0;
        if (nextMessage(handle, &message, &length, &indications) != QMV_OK) {
            failed = true;
            result = QMV_ABEND;
            break;
        }
        if ((indications & IND_FAILED) != 0) failed = true;
        if (message == nullptr) continue;
        int32_t noReply = 0, requestClass = 0;
        const uint32_t decoded = ComFS_FSXform2(1, message, length, &options, &noReply, &requestClass);
        freeArea(message);
        if (decoded != QMV_OK) {
            if (decoded == COMFS_REFUSED_FAMILY || decoded == COMFS_EUNSUPPORTED) {
                comfs::countOn(bet.SysId, 0x30020, 1);
                comfs::countRegion(0x30020, 1);
            }
            result = abend(decoded == COMFS_EUNKNOWN || decoded == COMFS_REFUSED_FAMILY ? "A27E" : "A27B");
            failed = true;
            break;
        }
        comfs::countOn(bet.SysId, comfs::statItem(requestClass, comfs::STAT_RECEIVED), 1);
        comfs::countRegion(comfs::statItem(requestClass, comfs::STAT_RECEIVED), 1);
        const bool link = requestClass == COMFS_CLASS_LINK;
        syncOnReturn = link && (options.OpMask & (1u << KOVA_BIT_LINK_SYNCONRETURN)) != 0;
        if (link) bet.Flags |= COMSU_BET_DPL_TARGET | (syncOnReturn ? COMSU_BET_DPL_SYNCPOINT : 0u);
        options.StatementNo = 0;
        uint32_t handled = PinCA_Route(&options);
        if (handled == PINCA_ROUTE_CANCELLED) handled = QMV_ABEND;
        if (handled == QMV_ABEND && !link) {
            result = QMV_ABEND;
            failed = true;
            break;
        }
        if (handled == QMV_ABEND && syncOnReturn) backoutPending = true;
        // A queue item or START data the request brought, and the area a READQ read into.
        const bool areas = requestClass == COMFS_CLASS_TD || requestClass == COMFS_CLASS_TS ||
                           requestClass == COMFS_CLASS_INTERVAL;
        if (noReply != 0) {
            if (areas) freeArea(options.Values.FROM.Ptr);
            continue;
        }
        uint8_t *reply = nullptr;
        uint32_t replyLength = 0;
        if (ComFS_FSXform3(1, &options, handled, &reply, &replyLength) != QMV_OK) {
            result = abend("A27A");
            failed = true;
            break;
        }
        bool fatal = false;
        indications |= sendReply(handle, reply, replyLength, options, bet.SysId, &fatal);
        freeArea(reply);
        if (areas) {
            freeArea(options.Values.FROM.Ptr);
            freeArea(options.Values.INTO.Ptr);
        }
        if (link) {
            freeArea(options.Values.COMMAREA.Ptr);
            freeArea(task.TCA_ComFS.SavedCommarea.get());
            task.TCA_ComFS.SavedCommarea = nullptr;
        }
        if (fatal) {
            result = QMV_ABEND;
            failed = true;
            break;
        }
        if ((indications & (IND_FAILED | IND_BACKOUT)) != 0) failed = true;
        // After a LINK with SYNCONRETURN the conversation ends with the reply; the task's end commits.
        if (syncOnReturn) {
            uint32_t sub = 0;
            (void)ComDL_Deallocate(handle, 6, &sub);
            indications |= IND_ENDING;
        }
    }
    bet.Flags &= ~(COMSU_BET_DPL_TARGET | COMSU_BET_DPL_SYNCPOINT);
    TasCO_Terminate();
    if (backoutPending && result == QMV_OK) result = QMV_ABEND;
    if (failed && result == QMV_OK) result = abend("A27D");
    return result;
}

} // namespace

KOVA_EXPORT uint32_t ComFS_APPCServ(void) {
    TCA_Task &t = TasTA_MyTCA()->Task;
    if (t.PrinFacility.get() == nullptr && t.TCA_ComSUBET.BackEnd != 0) {
        uint32_t handle = 0;
        ComSU_EIBToAPPC(t.EIBPtr->EIBTRMID, &handle);
        return conversationMirror(handle);
    }
    if (t.StartKind == START_TERMINAL && (std::strncmp(t.TranId, "CPMI", 4) == 0 || t.TranId[0] != 'C'))
        return TerEC_ServerECI();
    SupER_Log(SUPER_CSMT, MSG_NOT_A_MIRROR, 3, t.TranId);
    return abend("A27D");
}
