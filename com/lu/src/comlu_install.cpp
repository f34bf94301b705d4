// FEPI INSTALL and DISCARD of node lists, target lists, pools and property sets, and the handler of the
// commands not supported. Every list item is processed after an earlier one failed; each worker logs its
// outcome to CSZL, a failure with an event record (512 install, 513 discard).
#include "com/lu/comlu.h"
#include "com/lu/src/comlu_spi.h"

#include "com/lu/comlu_rca.h"
#include "com/lu/comlu_tmn.h"
#include "kon/co/conco_rca.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

#include <cstring>
#include <string>

namespace {

enum : uint32_t {
    EVENT_INSTALL_FAILED = 512,
    EVENT_DISCARD_FAILED = 513,
    RC_SOME_FAILED = 119,
    RC_UNSUPPORTED = 254,
    NOT_GIVEN = 1,
};

std::string decimal(uint32_t rc) {
    return std::to_string(int32_t(rc));
}

// The outcome of a worker on CSZL, with an event record of eventType for a failure.
void logOutcome(TCA *tca, uint32_t rc, uint32_t okMsg, uint32_t failMsg, const char *name, uint32_t eventType,
                const char *pool, const char *target, const char *node) {
    const std::string n = ComLU_Name8(name);
    if (rc == 0) {
        SupER_Log(SUPER_CSZL, okMsg, 1, n.c_str());
        return;
    }
    SupER_Log(SUPER_CSZL, failMsg, 1, n.c_str(), decimal(rc).c_str());
    ComLU_TDQRecord(tca, eventType, rc, 0, 0, pool, target, node, nullptr);
}

// ---- workers ----

uint32_t installNode(TCA *tca, const char *node, int32_t acq, int32_t serv) {
    uint32_t rc = 0;
    if (ComLU_ValidName(node) == 0) {
        rc = 163;
    } else {
        FEPINode r{};
        std::memcpy(r.NodeName, node, 8);
        r.ServStatus = serv;
        r.AcqStatus = FEPI_RELEASED;
        r.RequiredState = FEPI_REQUIRED_NONE;
        if (ComLU_FaaTmnPutRecord(FEPI_TABLE_NODE, &r, sizeof r) != 0)
            rc = 173;
        else if (acq == FEPI_ACQUIRED && ComLU_AcquireNode(tca, node) != 0)
            rc = 176;
    }
    logOutcome(tca, rc, kova::msg::QMV109010I, kova::msg::QMV109011E, node, EVENT_INSTALL_FAILED, nullptr,
               nullptr, node);
    return rc;
}

uint32_t installTarget(TCA *tca, const char *target, const char *appl, int32_t serv) {
    uint32_t rc = 0;
    if (ComLU_ValidName(target) == 0) {
        rc = 164;
    } else if (ComLU_ValidName(appl) == 0) {
        rc = 167;
    } else {
        FEPITarget r{};
        std::memcpy(r.TargetName, target, 8);
        std::memcpy(r.ApplName, appl, 8);
        r.ServStatus = serv;
        r.RequiredState = FEPI_REQUIRED_NONE;
        if (ComLU_FaaTmnPutRecord(FEPI_TABLE_TARGET, &r, sizeof r) != 0)
            rc = ComLU_TargetExists(target) ? 174 : 177;
    }
    logOutcome(tca, rc, kova::msg::QMV109012I, kova::msg::QMV109013E, target, EVENT_INSTALL_FAILED, nullptr,
               target, nullptr);
    return rc;
}

uint32_t installPool(TCA *tca, const char *pool, const char *propertySet, int32_t serv) {
    uint32_t rc = 0;
    FEPIPool r{};
    if (ComLU_GetByKey0(FEPI_TABLE_PROPERTYSET, propertySet, 8, &r.PropertySet, sizeof r.PropertySet) != 0) {
        rc = 171;
    } else {
        FEPIRegionSection &sec = ConCO_RCAptr->TasFE_RCA.Section;
        void *block = ComLU_FaaTmnAllocBlock(sec.WaitQueueSegment.get());
        if (block == nullptr) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV109046W, 1);
            rc = FEPI_RC_STORE_FAILED;
        } else {
            std::memset(block, 0, sizeof(FEPIWaitingTask));
            static_cast<FEPIWaitingTask *>(block)->TaskId = -1;
            std::memcpy(r.PoolName, pool, 8);
            r.ServStatus = serv;
            r.RequiredState = FEPI_REQUIRED_NONE;
            r.WaitQueue = block;
            if (ComLU_FaaTmnPutRecord(FEPI_TABLE_POOL, &r, sizeof r) != 0) {
                ComLU_FaaTmnFreeBlock(sec.WaitQueueSegment.get(), block);
                rc = 172;
            }
        }
    }
    logOutcome(tca, rc, kova::msg::QMV109016I, kova::msg::QMV109017E, pool, EVENT_INSTALL_FAILED, pool,
               nullptr, nullptr);
    return rc;
}

uint32_t discardPropertySet(TCA *tca, const char *name) {
    char key[8];
    std::memcpy(key, name, 8);
    uint32_t rc = 0;
    if (ComLU_FaaTmnDeleteRecord(FEPI_TABLE_PROPERTYSET, 0, key, -1) != 0) rc = 171;
    logOutcome(tca, rc, kova::msg::QMV109029I, kova::msg::QMV109030E, name, EVENT_DISCARD_FAILED, nullptr,
               nullptr, nullptr);
    return rc;
}

// A property set's option: taken when present and one of the values (1 keeps the default), else reason.
bool takeChoice(const PincaOptions *o, uint32_t bit, int32_t value, std::initializer_list<int32_t> allowed,
                uint32_t reason, int32_t *out) {
    if (ComLU_Resp() != 0 || !ComLU_Has(o, bit)) return ComLU_Resp() == 0;
    if (value == NOT_GIVEN) return true;
    for (int32_t a : allowed)
        if (value == a) {
            *out = value;
            return true;
        }
    ComLU_SetResp(KOVA_RESP_INVREQ, reason);
    return false;
}
// A 4-character option (transaction id or queue name), blank-padded, checked with valid.
void takeId(PincaOptions *o, uint32_t bit, char *str5, int32_t (*valid)(const char *), uint32_t reason,
            char *out) {
    if (ComLU_Resp() != 0 || !ComLU_Has(o, bit)) return;
    ComLU_PadString(str5, 5);
    if (valid(str5) == 0) {
        ComLU_SetResp(KOVA_RESP_INVREQ, reason);
        return;
    }
    std::memcpy(out, str5, 4);
}

} // namespace

// ---- the frame ----

const char *ComLU_ListOrBlanks(const void *list) {
    // A list the program did not give reads as names that are not valid, not as address 0.
    static const std::string blanks(8 * 256, ' ');
    return list != nullptr ? static_cast<const char *>(list) : blanks.data();
}

bool ComLU_TakeNames(TCA *tca, PincaOptions *o, uint32_t numBit, int32_t num, bool numAlways, void *list,
                     void (*check)(TCA *, int32_t, int32_t *), ComLU_Names *out) {
    out->First = ComLU_ListOrBlanks(list);
    out->Count = 0;
    if (ComLU_Resp() != 0) return false;
    if (!numAlways && !ComLU_Has(o, numBit)) return true;
    int32_t n = 0;
    check(tca, num, &n);
    if (ComLU_Resp() != 0) return false;
    out->Count = n;
    return true;
}

void ComLU_TakeStatus(TCA *tca, PincaOptions *o, int32_t acqBit, int32_t servBit, int32_t *acq,
                      int32_t *serv) {
    if (ComLU_Resp() == 0 && acqBit >= 0 && ComLU_Has(o, uint32_t(acqBit)))
        ComLU_CheckAcqStatus(tca, o->Values.ACQSTATUS.Full, acq);
    if (ComLU_Resp() == 0 && servBit >= 0 && ComLU_Has(o, uint32_t(servBit)))
        ComLU_CheckServStatus(tca, o->Values.SERVSTATUS.Full, serv);
}

void ComLU_NoteItem(uint32_t rc) {
    if (rc != 0) ComLU_SetResp(KOVA_RESP_INVREQ, rc);
}
void ComLU_NoteItems(int32_t count) {
    if (ComLU_Resp() != 0 && count > 1) ComLU_SetResp(KOVA_RESP_INVREQ, RC_SOME_FAILED);
}

// ---- handlers ----

KOVA_EXPORT uint32_t ComLU_FEPISpiInstallNodeList(PincaOptions *o) {
    TCA *tca = TasTA_MyTCA();
    ComLU_SetResp(0, 0);
    if (ComLU_FEPIInstalled(tca, o) == 0) return ComLU_CommandResult();
    ComLU_SpiHold hold(tca);
    int32_t acq = FEPI_ACQUIRED, serv = FEPI_INSERVICE;
    ComLU_TakeStatus(tca, o, KOVA_BIT_FEPI_INSTALL_NODELIST_ACQSTATUS,
                     KOVA_BIT_FEPI_INSTALL_NODELIST_SERVSTATUS, &acq, &serv);
    ComLU_Names nodes;
    if (!ComLU_TakeNames(tca, o, KOVA_BIT_FEPI_INSTALL_NODELIST_NODENUM, o->Values.NODENUM.Full, true,
                         o->Values.NODELIST.Ptr, ComLU_CheckNodeNum, &nodes))
        return ComLU_CommandResult();
    for (int32_t i = 0; i < nodes.Count; ++i)
        ComLU_NoteItem(installNode(tca, nodes.First + 8 * i, acq, serv));
    ComLU_NoteItems(nodes.Count);
    return ComLU_CommandResult();
}

KOVA_EXPORT uint32_t ComLU_FEPISpiInstallTargetList(PincaOptions *o) {
    TCA *tca = TasTA_MyTCA();
    ComLU_SetResp(0, 0);
    if (ComLU_FEPIInstalled(tca, o) == 0) return ComLU_CommandResult();
    ComLU_SpiHold hold(tca);
    int32_t acq = NOT_GIVEN, serv = FEPI_INSERVICE;
    ComLU_TakeStatus(tca, o, -1, KOVA_BIT_FEPI_INSTALL_TARGETLIST_SERVSTATUS, &acq, &serv);
    ComLU_Names targets;
    if (!ComLU_TakeNames(tca, o, KOVA_BIT_FEPI_INSTALL_TARGETLIST_TARGETNUM, o->Values.TARGETNUM.Full, true,
                         o->Values.TARGETLIST.Ptr, ComLU_CheckTargetNum, &targets))
        return ComLU_CommandResult();
    const char *appls = ComLU_ListOrBlanks(o->Values.APPLLIST.Ptr);
    for (int32_t i = 0; i < targets.Count; ++i)
        ComLU_NoteItem(installTarget(tca, targets.First + 8 * i, appls + 8 * i, serv));
    ComLU_NoteItems(targets.Count);
    return ComLU_CommandResult();
}

KOVA_EXPORT uint32_t ComLU_FEPISpiInstallPool(PincaOptions *o) {
    TCA *tca = TasTA_MyTCA();
    ComLU_SetResp(0, 0);
    char *pool = o->Values.POOL.Str;
    char *ps = o->Values.PROPERTYSET.Str;
    ComLU_PadString(pool, 9);
    ComLU_PadString(ps, 9);
    if (ComLU_FEPIInstalled(tca, o) == 0) return ComLU_CommandResult();
    ComLU_SpiHold hold(tca);
    int32_t acq = FEPI_ACQUIRED, serv = FEPI_INSERVICE;
    if (ComLU_ValidName(pool) == 0) ComLU_SetResp(KOVA_RESP_INVREQ, 162);
    ComLU_TakeStatus(tca, o, KOVA_BIT_FEPI_INSTALL_POOL_ACQSTATUS, KOVA_BIT_FEPI_INSTALL_POOL_SERVSTATUS,
                     &acq, &serv);
    ComLU_Names nodes, targets;
    if (!ComLU_TakeMembers(tca, o, KOVA_BIT_FEPI_INSTALL_POOL_NODENUM, KOVA_BIT_FEPI_INSTALL_POOL_TARGETNUM,
                           &nodes, &targets))
        return ComLU_CommandResult();
    const uint32_t rc = installPool(tca, pool, ps, serv);
    ComLU_NoteItem(rc);
    // A pool not installed tries none of its members: its own reason stands.
    if (rc == 0) {
        ComLU_AddMembers(tca, pool, targets, nodes, acq, serv);
        ComLU_NoteItems(nodes.Count + targets.Count);
    }
    return ComLU_CommandResult();
}

KOVA_EXPORT uint32_t ComLU_FEPISpiInstallPropertySet(PincaOptions *o) {
    TCA *tca = TasTA_MyTCA();
    ComLU_SetResp(0, 0);
    PincaValues &v = o->Values;
    ComLU_PadString(v.PROPERTYSET.Str, 9);
    if (ComLU_FEPIInstalled(tca, o) == 0) return ComLU_CommandResult();
    ComLU_SpiHold hold(tca);
    FEPIPropertySet r{};
    std::memcpy(r.PropertySetName, v.PROPERTYSET.Str, 8);
    for (char *id : {r.EndSession, r.BeginSession, r.UnsolData, r.Stsn})
        std::memcpy(id, "    ", 4);
    std::memcpy(r.ExceptionQ, "    ", 4);
    std::memcpy(r.FJournalName, "        ", 8);
    r.Contention = 544;
    r.Device = 541;
    r.Format = 1;
    r.InitialData = 546;
    r.MaxFLength = 4096;
    r.MsgJrnl = 531;
    r.UnsolDataCk = 530;
    if (ComLU_ValidName(r.PropertySetName) == 0) ComLU_SetResp(KOVA_RESP_INVREQ, 160);
    takeId(o, KOVA_BIT_FEPI_INSTALL_PROPERTYSET_BEGINSESSION, v.BEGINSESSION.Str, ComLU_ValidTransidB, 154,
           r.BeginSession);
    takeChoice(o, KOVA_BIT_FEPI_INSTALL_PROPERTYSET_CONTENTION, v.CONTENTION.Full, {544, 545}, 141,
               &r.Contention);
    takeChoice(o, KOVA_BIT_FEPI_INSTALL_PROPERTYSET_DEVICE, v.DEVICE.Full,
               {533, 534, 535, 536, 537, 538, 539, 540, 541, 552, 553, 554}, 140, &r.Device);
    takeId(o, KOVA_BIT_FEPI_INSTALL_PROPERTYSET_ENDSESSION, v.ENDSESSION.Str, ComLU_ValidTransidB, 159,
           r.EndSession);
    takeId(o, KOVA_BIT_FEPI_INSTALL_PROPERTYSET_EXCEPTIONQ, v.EXCEPTIONQ.Str, ComLU_ValidTDQB, 156,
           r.ExceptionQ);
    if (ComLU_Resp() == 0 && ComLU_Has(o, KOVA_BIT_FEPI_INSTALL_PROPERTYSET_FJOURNALNAME)) {
        ComLU_PadString(v.FJOURNALNAME.Str, 9);
        if (ComLU_ValidNameB(v.FJOURNALNAME.Str) == 0)
            ComLU_SetResp(KOVA_RESP_INVREQ, 178);
        else
            std::memcpy(r.FJournalName, v.FJOURNALNAME.Str, 8);
    }
    if (ComLU_Resp() == 0 && ComLU_Has(o, KOVA_BIT_FEPI_INSTALL_PROPERTYSET_FJOURNALNUM)) {
        const int32_t n = v.FJOURNALNUM.Full;
        if (n != 0 && (n < 2 || n > 99))
            ComLU_SetResp(KOVA_RESP_INVREQ, 157);
        else
            r.FJournalNum = n;
    }
    takeChoice(o, KOVA_BIT_FEPI_INSTALL_PROPERTYSET_FORMAT, v.FORMAT.Full, {542, 543}, 150, &r.Format);
    if (r.Device == 541) r.Format = 1; // a data stream has no other format
    takeChoice(o, KOVA_BIT_FEPI_INSTALL_PROPERTYSET_INITIALDATA, v.INITIALDATA.Full, {546, 547}, 142,
               &r.InitialData);
    if (ComLU_Resp() == 0 && ComLU_Has(o, KOVA_BIT_FEPI_INSTALL_PROPERTYSET_MAXFLENGTH)) {
        const int32_t n = v.MAXFLENGTH.Full;
        if (n < 128 || n > 1048576)
            ComLU_SetResp(KOVA_RESP_INVREQ, 158);
        else
            r.MaxFLength = n;
    }
    takeChoice(o, KOVA_BIT_FEPI_INSTALL_PROPERTYSET_MSGJRNL, v.MSGJRNL.Full, {531, 226, 227, 532}, 144,
               &r.MsgJrnl);
    takeId(o, KOVA_BIT_FEPI_INSTALL_PROPERTYSET_STSN, v.STSN.Str, ComLU_ValidTransidB, 153, r.Stsn);
    if (ComLU_Resp() == 0 && r.Device != 541 && std::memcmp(r.Stsn, "    ", 4) != 0)
        ComLU_SetResp(KOVA_RESP_INVREQ, 153);
    takeId(o, KOVA_BIT_FEPI_INSTALL_PROPERTYSET_UNSOLDATA, v.UNSOLDATA.Str, ComLU_ValidTransidB, 155,
           r.UnsolData);
    takeChoice(o, KOVA_BIT_FEPI_INSTALL_PROPERTYSET_UNSOLDATACK, v.UNSOLDATACK.Full, {530, 529}, 143,
               &r.UnsolDataCk);
    if (ComLU_Resp() == 0) {
        const uint32_t rc = ComLU_FaaTmnPutRecord(FEPI_TABLE_PROPERTYSET, &r, sizeof r) == 0 ? 0 : 170;
        logOutcome(tca, rc, kova::msg::QMV109014I, kova::msg::QMV109015E, r.PropertySetName,
                   EVENT_INSTALL_FAILED, nullptr, nullptr, nullptr);
        ComLU_NoteItem(rc);
    }
    return ComLU_CommandResult();
}

KOVA_EXPORT uint32_t ComLU_FEPISpiDiscardNodeList(PincaOptions *o) {
    TCA *tca = TasTA_MyTCA();
    ComLU_SetResp(0, 0);
    if (ComLU_FEPIInstalled(tca, o) == 0) return ComLU_CommandResult();
    ComLU_SpiHold hold(tca);
    ComLU_Names nodes;
    if (!ComLU_TakeNames(tca, o, KOVA_BIT_FEPI_DISCARD_NODELIST_NODENUM, o->Values.NODENUM.Full, true,
                         o->Values.NODELIST.Ptr, ComLU_CheckNodeNum, &nodes))
        return ComLU_CommandResult();
    for (int32_t i = 0; i < nodes.Count; ++i)
        ComLU_NoteItem(ComLU_DiscardNode(tca, nodes.First + 8 * i));
    ComLU_NoteItems(nodes.Count);
    return ComLU_CommandResult();
}

KOVA_EXPORT uint32_t ComLU_FEPISpiDiscardTargetList(PincaOptions *o) {
    TCA *tca = TasTA_MyTCA();
    ComLU_SetResp(0, 0);
    if (ComLU_FEPIInstalled(tca, o) == 0) return ComLU_CommandResult();
    ComLU_SpiHold hold(tca);
    ComLU_Names targets;
    if (!ComLU_TakeNames(tca, o, KOVA_BIT_FEPI_DISCARD_TARGETLIST_TARGETNUM, o->Values.TARGETNUM.Full, true,
                         o->Values.TARGETLIST.Ptr, ComLU_CheckTargetNum, &targets))
        return ComLU_CommandResult();
    for (int32_t i = 0; i < targets.Count; ++i)
        ComLU_NoteItem(ComLU_DiscardTarget(tca, targets.First + 8 * i));
    ComLU_NoteItems(targets.Count);
    return ComLU_CommandResult();
}

KOVA_EXPORT uint32_t ComLU_FEPISpiDiscardPool(PincaOptions *o) {
    TCA *tca = TasTA_MyTCA();
    ComLU_SetResp(0, 0);
    ComLU_PadString(o->Values.POOL.Str, 9);
    if (ComLU_FEPIInstalled(tca, o) == 0) return ComLU_CommandResult();
    ComLU_SpiHold hold(tca);
    ComLU_NoteItem(ComLU_DiscardPool(tca, o->Values.POOL.Str));
    return ComLU_CommandResult();
}

KOVA_EXPORT uint32_t ComLU_FEPISpiDiscardPropertySet(PincaOptions *o) {
    TCA *tca = TasTA_MyTCA();
    ComLU_SetResp(0, 0);
    ComLU_PadString(o->Values.PROPERTYSET.Str, 9);
    if (ComLU_FEPIInstalled(tca, o) == 0) return ComLU_CommandResult();
    ComLU_SpiHold hold(tca);
    ComLU_NoteItem(discardPropertySet(tca, o->Values.PROPERTYSET.Str));
    return ComLU_CommandResult();
}

KOVA_EXPORT uint32_t ComLU_FEPIUnsupported(PincaOptions *) {
    ComLU_SetResp(KOVA_RESP_INVREQ, RC_UNSUPPORTED);
    return QMV_CONDITION;
}
