// The requester: a command that names another system travels through the task's mirror session of that
// system, its reply applied to the command's options, EIB and areas, and the outcome counted.
#include "com/fs/comfs.h"
#include "com/fs/comfs_ati.h"
#include "com/fs/comfs_mirror.h"
#include "com/fs/comfs_xform.h"

#include "com/fs/src/comfs_stats.h"
#include "com/fs/src/comfs_wire.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "reg/re/regre.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "sup/os/supos_strings.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

constexpr uint32_t COMPONENT = 27;
constexpr uint32_t REQUEST_MAX = 32763;

EIB *eib() {
    return TasTA_MyTCA()->Task.EIBPtr.get();
}

// Sets the response in the EIB and returns QMV_CONDITION, so a caller can fail in one statement. A
// negative rcode1, the default, leaves EIBRCODE as it is, which lets 0 be stored as a real value.
// Without an EIB the return value alone carries the failure.
uint32_t condition(uint32_t resp, uint32_t resp2 = 0, int32_t rcode1 = -1) {
    if (EIB *e = eib()) {
        e->EIBRESP = resp;
        e->EIBRESP2 = resp2;
        if (rcode1 >= 0) e->EIBRCODE[1] = uint8_t(rcode1);
    }
    return QMV_CONDITION;
}

using comfs::abend;

// The argument is a bit position and not a mask: 3 tests 0x8. It must stay below 32.
bool isSet(const PincaOptions *o, uint32_t bit) {
    return (o->OpMask & (1u << bit)) != 0;
}

} // namespace

// Finds or makes the mirror session, encodes the command with ComFS_FSXform1, sends waiting starts
// ahead of it, converses, and lets ComFS_FSXform4 apply the reply to the caller's options. Exits
// before the final switch, and the abends in it, skip writeStats.
KOVA_EXPORT uint32_t ComFS_APPCIReq(const char *SysId, PincaOptions *Options, const char *UserId) {
    if (RegRE_IsRemoteSysId(SysId) == 0)
        SUPER_ABEND_TASK("(strcmp(SysId, LocalSysId) != 0)", COMPONENT, 1,
                         "Request to function ship to local system not handled as expected");
    PincaOptions *o = Options;
    // A START with NOCHECK leaves here, before a session is looked up, so it changes neither
    // LastFunction nor RequestCount in this function.
    if (o->Function == KOVA_FN_START && isSet(o, KOVA_BIT_START_NOCHECK))
        return ComFS_BufferNOCHECKs(SysId, 0, o);
    char mirrorTran[5] = "CPMI";
    const bool link = o->Function == KOVA_FN_LINK;
    const bool syncOnReturn = link && isSet(o, KOVA_BIT_LINK_SYNCONRETURN);
    const bool transId = link && isSet(o, KOVA_BIT_LINK_TRANSID);
    if (transId) SupOS_CopyText(mirrorTran, sizeof mirrorTran, o->Values.TRANSID.Str);

    ComFS_MirrorElem_t *m = ComFS_ReqGetMirror(SysId);
    if (m == nullptr) {
        const uint32_t rc = ComFS_ReqChainMirror(SysId, mirrorTran, 0, syncOnReturn ? 1 : 0, UserId, &m);
        // EIBRCODE byte 1 tells the SYSIDERR cases apart: 0x08 for a connection out of service,
        // 0x0C for other failures to make the session, and 0x04 further down for an unreachable
        // partner.
        if (rc != QMV_OK) return condition(KOVA_RESP_SYSIDERR, 0, rc == COMFS_EOUT_OF_SERVICE ? 0x08 : 0x0C);
    } else {
        // The session's attributes may change only in these two states. In any other, SYNCONRETURN
        // is refused with RESP2 14 and a different TRANSID with 15.
        const bool idle = m->ConvState == COMFS_CONV_NONE || m->ConvState == COMFS_CONV_ENDS_SYNC;
        if (syncOnReturn) {
            if (!idle) {
                SupER_Log(SUPER_CSMT, kova::msg::QMV027025E, 2);
                return condition(KOVA_RESP_INVREQ, 14);
            }
            // A new session gets this level through the SyncOnReturn argument; one found on the
            // chain has to be switched here.
            m->Attributes.SyncLevel = COMDL_SYNCLEVEL_CONFIRM;
        }
        if (transId) {
            if (idle) {
                SupOS_CopyText(m->Attributes.TransId, sizeof m->Attributes.TransId, mirrorTran);
            } else if (std::strcmp(mirrorTran, m->Attributes.TransId) != 0) {
                SupER_Log(SUPER_CSMT, kova::msg::QMV027026E, 3, mirrorTran, m->Attributes.TransId);
                return condition(KOVA_RESP_INVREQ, 15);
            }
        }
    }
    m->LastFunction = o->Function;
    ++m->RequestCount;
    // Must be worked out before flushAhead, which may change both the session and its queue. A
    // start waiting on ATIHead goes out before this command, so the command is then not the first.
    const bool first = m->ConvState == COMFS_CONV_NONE && m->ATIHead.get() == nullptr;

    uint8_t *buffer = nullptr;
    uint32_t length = 0;
    int32_t requestClass = 0;
    char resource[9] = {};
    if (ComFS_FSXform1(first ? 1 : 0, o, &buffer, &length, resource, &requestClass) != QMV_OK) {
        // The transform can fail after it has set the buffer, so the buffer is freed before the
        // abend.
        if (buffer != nullptr) (void)StoTA_Deallocate(buffer);
        return abend("A27A");
    }
    SupOS_CopyText(m->ResourceName, sizeof m->ResourceName, resource);
    if (first)
        (void)ComFS_SetDataConversionInfo(m->ResourceName, requestClass, &m->PIPWanted, m->Attributes.TransId,
                                          m->CodePage, &m->Platform);
    // A request of 32763 bytes still goes; 32764 gives LENGERR. This return comes before
    // flushAhead, so waiting starts stay queued.
    if (length > REQUEST_MAX) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV027011E, 4, SysId, length, REQUEST_MAX,
                  ComFS_PrintCommand(o->Function));
        (void)StoTA_Deallocate(buffer);
        return condition(KOVA_RESP_LENGERR);
    }
    uint32_t capacity = length, reply = 0, noCheckCount = 0;
    // The session is passed by address because it may be replaced by a copy, as ComFS_ReqNewMirror
    // does. Use m afresh after this call and keep no older pointer to it.
    uint32_t result = comfs::flushAhead(&m, &noCheckCount);
    if (result == QMV_OK) {
        // Buffer and capacity may be changed by the call, while length stays that of the request
        // for each repeat.
        do {
            result = ComFS_ConverseWithPartner(&m, &buffer, &capacity, length, &reply);
        } while (result == COMFS_ESEND_AGAIN);
    }
    if (result == QMV_OK && reply != 0) {
        result = ComFS_FSXform4(o, SysId, buffer, reply);
        const ComSU_BET &bet = TasTA_MyTCA()->Task.TCA_ComSUBET;
        if (bet.BackEnd != 0 && (m->ConvState == COMFS_CONV_ACTIVE || m->ConvState == COMFS_CONV_ENDS_SYNC))
            TasTA_MyTCA()->Task.TCA_ComFS.Area.Flag = 1;
    }
    // Freed ahead of the switch, since some of its cases return directly. By now buffer may differ
    // from the one the transform gave.
    if (const uint32_t rc = StoTA_Deallocate(buffer))
        SUPER_ABEND_TASK("(rc == QMV_OK)", COMPONENT, 5,
                         "Task private deallocation failure, RC=%x, Address=%#x", unsigned(rc),
                         unsigned(reinterpret_cast<uintptr_t>(buffer)));
    switch (result) {
    case QMV_OK:
    case QMV_CONDITION:
    case QMV_ABEND:
        break;
    case COMFS_ABEND_RECEIVED:
        result = QMV_ABEND;
        break;
    case COMFS_ENO_AREA:
        result = COMFS_EBADARGS;
        break;
    case COMFS_EUNREACHABLE:
        result = condition(KOVA_RESP_SYSIDERR, 0, 0x04);
        break;
    case COMFS_ESECURITY:
        result = condition(KOVA_RESP_NOTAUTH);
        break;
    case COMFS_ECONVERSATION:
        // Only a LINK reports a broken conversation as a condition, TERMERR with RESP2 17; other
        // commands abend the task.
        if (!link) return abend("ATNI");
        result = condition(KOVA_RESP_TERMERR, 17);
        break;
    default:
        return abend("A27B");
    }
    comfs::writeStats(SysId, requestClass, noCheckCount);
    return result;
}

KOVA_EXPORT uint32_t ComFS_APPCDPLReq(const char *SysId, PincaOptions *Options, const char *UserId) {
    return ComFS_APPCIReq(SysId, Options, UserId);
}

KOVA_EXPORT uint32_t ComFS_APPCReq(const char *SysId, PincaOptions *Options) {
    // With a null user id, a new session keeps the security that ComSU_SetSecurity chose from the
    // connection.
    return ComFS_APPCIReq(SysId, Options, nullptr);
}
