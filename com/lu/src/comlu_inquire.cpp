// FEPI INQUIRE CONNECTION, NODE, POOL, PROPERTYSET and TARGET: one named resource, or a browse of all of a
// kind with START, NEXT and END whose position is the task's own (TCA_Task.TasFE_Cursors).
#include "com/lu/comlu.h"
#include "com/lu/src/comlu_spi.h"

#include "com/lu/comlu_tmn.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>

namespace {

enum : uint32_t {
    RESP_END = KOVA_RESP_END,
    RESP_ILLOGIC = KOVA_RESP_ILLOGIC,
    REASON_ILLOGIC = 1,
    REASON_END = 2,
    REASON_NO_PROPERTYSET = 171,
};
constexpr char ANY_TARGET[8] = {};

bool has(const PincaOptions *o, uint32_t bit) {
    return (o->OpMask & (1u << bit)) != 0;
}

// An output option's value, written only when the program gave the option.
void returnLong(const PincaOptions *o, uint32_t bit, void *dest, int32_t value) {
    if (has(o, bit) && dest != nullptr) std::memcpy(dest, &value, sizeof value);
}
void returnChar(const PincaOptions *o, uint32_t bit, void *dest, const void *source, uint32_t length) {
    if (has(o, bit) && dest != nullptr) std::memcpy(dest, source, length);
}

// A name option given in the options record, blank-padded; eight blanks when it is absent.
const char *inputName(const PincaOptions *o, uint32_t bit, char *str9) {
    if (has(o, bit))
        ComLU_PadString(str9, 9);
    else
        std::memcpy(str9, "        ", 9);
    return str9;
}

bool allBytes(const char *p, uint32_t n, char value) {
    for (uint32_t i = 0; i < n; ++i)
        if (p[i] != value) return false;
    return true;
}

FEPIBrowseCursors &cursors() {
    return TasTA_MyTCA()->Task.TasFE_Cursors;
}

// One kind's browse: its cursor and the option bits of START, NEXT and END.
struct Browse {
    char *Cursor;
    uint32_t Width;
};

void browseStart(const Browse &b) {
    if (!allBytes(b.Cursor, b.Width, 0)) {
        ComLU_SetResp(RESP_ILLOGIC, REASON_ILLOGIC);
        return;
    }
    std::memset(b.Cursor, ' ', b.Width);
}

void browseEnd(const Browse &b) {
    if (allBytes(b.Cursor, b.Width, 0)) {
        ComLU_SetResp(RESP_ILLOGIC, REASON_ILLOGIC);
        return;
    }
    std::memset(b.Cursor, 0, b.Width);
}

// The record after the cursor on key 0 of table (the cursor receives its key); false at the end, which
// the cursor then marks.
bool browseNext(const Browse &b, uint32_t table, void *record, uint32_t recordLen) {
    if (allBytes(b.Cursor, b.Width, 0)) {
        ComLU_SetResp(RESP_ILLOGIC, REASON_ILLOGIC);
        return false;
    }
    uint32_t len = recordLen;
    if (ComLU_FaaTmnGetRecord(table, 0, b.Cursor, record, &len, FAATMN_MODE_COPY, FAATMN_GT_GREATER, 0) !=
        0) {
        std::memset(b.Cursor, 0xFF, b.Width);
        ComLU_SetResp(RESP_END, REASON_END);
        return false;
    }
    return true;
}

// What a browse or a single look-up does with the options: a template over each kind's record.
template <class Record> struct Kind {
    uint32_t Table;
    uint32_t NameBit, StartBit, NextBit, EndBit;
    char *Cursor;
    char *InputStr;  // the name option's input field
    void *OutputPtr; // the name option's output area with NEXT
    uint32_t NotFound;
    void (*Detail)(TCA *, const PincaOptions *, const Record &);
};

template <class Record> uint32_t inquire(PincaOptions *o, const Kind<Record> &k) {
    TCA *tca = TasTA_MyTCA();
    const char *name = inputName(o, k.NameBit, k.InputStr);
    ComLU_SetResp(0, 0);
    if (ComLU_FEPIInstalled(tca, o) == 0) return ComLU_CommandResult();
    ComLU_SpiHold hold(tca);
    const Browse b = {k.Cursor, 8};
    if (has(o, k.StartBit)) {
        browseStart(b);
    } else if (has(o, k.NextBit)) {
        Record r;
        if (browseNext(b, k.Table, &r, sizeof r)) {
            returnChar(o, k.NameBit, k.OutputPtr, &r, 8); // every record begins with its name
            k.Detail(tca, o, r);
        }
    } else if (has(o, k.EndBit)) {
        browseEnd(b);
    } else {
        Record r;
        if (ComLU_GetByKey0(k.Table, name, 8, &r, sizeof r) == 0)
            k.Detail(tca, o, r);
        else
            ComLU_SetResp(KOVA_RESP_INVREQ, k.NotFound);
    }
    return ComLU_CommandResult();
}

// ---- the values of one record ----

void nodeDetail(TCA *, const PincaOptions *o, const FEPINode &r) {
    const PincaValues &v = o->Values;
    returnLong(o, KOVA_BIT_FEPI_INQUIRE_NODE_ACQNUM, v.ACQNUM.Ptr, int32_t(r.AcqNum));
    returnLong(o, KOVA_BIT_FEPI_INQUIRE_NODE_ACQSTATUS, v.ACQSTATUS_2.Ptr,
               ComLU_EffectiveAcqStatus(r.AcqStatus, r.RequiredState));
    returnLong(o, KOVA_BIT_FEPI_INQUIRE_NODE_INSTLSTATUS, v.INSTLSTATUS.Ptr,
               ComLU_InstallStatus(r.RequiredState));
    returnLong(o, KOVA_BIT_FEPI_INQUIRE_NODE_LASTACQCODE, v.LASTACQCODE.Ptr, int32_t(r.LastAcqCode));
    returnLong(o, KOVA_BIT_FEPI_INQUIRE_NODE_SERVSTATUS, v.SERVSTATUS_2.Ptr, r.ServStatus);
    returnChar(o, KOVA_BIT_FEPI_INQUIRE_NODE_USERDATA, v.USERDATA_2.Ptr, r.UserData, sizeof r.UserData);
}

void targetDetail(TCA *, const PincaOptions *o, const FEPITarget &r) {
    const PincaValues &v = o->Values;
    returnChar(o, KOVA_BIT_FEPI_INQUIRE_TARGET_APPL, v.APPL.Ptr, r.ApplName, 8);
    returnLong(o, KOVA_BIT_FEPI_INQUIRE_TARGET_INSTLSTATUS, v.INSTLSTATUS.Ptr,
               ComLU_InstallStatus(r.RequiredState));
    returnLong(o, KOVA_BIT_FEPI_INQUIRE_TARGET_SERVSTATUS, v.SERVSTATUS_2.Ptr, r.ServStatus);
    returnChar(o, KOVA_BIT_FEPI_INQUIRE_TARGET_USERDATA, v.USERDATA_2.Ptr, r.UserData, sizeof r.UserData);
}

// The property set's values, whose option numbers the two commands share from BEGINSESSION to MAXFLENGTH
// (POOL numbers its later ones one higher).
struct PropertyBits {
    uint32_t MaxFLength, MsgJrnl, Stsn, UnsolData, UnsolDataCk;
};
void propertyValues(const PincaOptions *o, const FEPIPropertySet &p, const PropertyBits &bits) {
    const PincaValues &v = o->Values;
    returnChar(o, KOVA_BIT_FEPI_INQUIRE_PROPERTYSET_BEGINSESSION, v.BEGINSESSION_2.Ptr, p.BeginSession, 4);
    returnLong(o, KOVA_BIT_FEPI_INQUIRE_PROPERTYSET_CONTENTION, v.CONTENTION_2.Ptr, p.Contention);
    returnLong(o, KOVA_BIT_FEPI_INQUIRE_PROPERTYSET_DEVICE, v.DEVICE_2.Ptr, p.Device);
    returnChar(o, KOVA_BIT_FEPI_INQUIRE_PROPERTYSET_ENDSESSION, v.ENDSESSION_2.Ptr, p.EndSession, 4);
    returnChar(o, KOVA_BIT_FEPI_INQUIRE_PROPERTYSET_EXCEPTIONQ, v.EXCEPTIONQ_2.Ptr, p.ExceptionQ, 4);
    returnLong(o, KOVA_BIT_FEPI_INQUIRE_PROPERTYSET_FJOURNALNUM, v.FJOURNALNUM_2.Ptr, p.FJournalNum);
    returnChar(o, KOVA_BIT_FEPI_INQUIRE_PROPERTYSET_FJOURNALNAME, v.FJOURNALNAME_2.Ptr, p.FJournalName, 8);
    returnLong(o, KOVA_BIT_FEPI_INQUIRE_PROPERTYSET_FORMAT, v.FORMAT_2.Ptr, p.Format);
    returnLong(o, KOVA_BIT_FEPI_INQUIRE_PROPERTYSET_INITIALDATA, v.INITIALDATA_2.Ptr, p.InitialData);
    returnLong(o, bits.MaxFLength, v.MAXFLENGTH_2.Ptr, p.MaxFLength);
    returnLong(o, bits.MsgJrnl, v.MSGJRNL_2.Ptr, p.MsgJrnl);
    returnChar(o, bits.Stsn, v.STSN_2.Ptr, p.Stsn, 4);
    returnChar(o, bits.UnsolData, v.UNSOLDATA_2.Ptr, p.UnsolData, 4);
    returnLong(o, bits.UnsolDataCk, v.UNSOLDATACK_2.Ptr, p.UnsolDataCk);
}

void propertySetDetail(TCA *, const PincaOptions *o, const FEPIPropertySet &r) {
    propertyValues(o, r,
                   {KOVA_BIT_FEPI_INQUIRE_PROPERTYSET_MAXFLENGTH, KOVA_BIT_FEPI_INQUIRE_PROPERTYSET_MSGJRNL,
                    KOVA_BIT_FEPI_INQUIRE_PROPERTYSET_STSN, KOVA_BIT_FEPI_INQUIRE_PROPERTYSET_UNSOLDATA,
                    KOVA_BIT_FEPI_INQUIRE_PROPERTYSET_UNSOLDATACK});
}

void poolDetail(TCA *tca, const PincaOptions *o, const FEPIPool &r) {
    static_assert(KOVA_BIT_FEPI_INQUIRE_POOL_BEGINSESSION == KOVA_BIT_FEPI_INQUIRE_PROPERTYSET_BEGINSESSION &&
                      KOVA_BIT_FEPI_INQUIRE_POOL_INITIALDATA == KOVA_BIT_FEPI_INQUIRE_PROPERTYSET_INITIALDATA,
                  "the two commands number the property set's first options alike");
    const PincaValues &v = o->Values;
    propertyValues(o, r.PropertySet,
                   {KOVA_BIT_FEPI_INQUIRE_POOL_MAXFLENGTH, KOVA_BIT_FEPI_INQUIRE_POOL_MSGJRNL,
                    KOVA_BIT_FEPI_INQUIRE_POOL_STSN, KOVA_BIT_FEPI_INQUIRE_POOL_UNSOLDATA,
                    KOVA_BIT_FEPI_INQUIRE_POOL_UNSOLDATACK});
    returnChar(o, KOVA_BIT_FEPI_INQUIRE_POOL_PROPERTYSET, v.PROPERTYSET_2.Ptr, r.PropertySet.PropertySetName,
               8);
    returnLong(o, KOVA_BIT_FEPI_INQUIRE_POOL_INSTLSTATUS, v.INSTLSTATUS.Ptr,
               ComLU_InstallStatus(r.RequiredState));
    returnLong(o, KOVA_BIT_FEPI_INQUIRE_POOL_SERVSTATUS, v.SERVSTATUS_2.Ptr, r.ServStatus);
    returnChar(o, KOVA_BIT_FEPI_INQUIRE_POOL_USERDATA, v.USERDATA_2.Ptr, r.UserData, sizeof r.UserData);
    if (has(o, KOVA_BIT_FEPI_INQUIRE_POOL_WAITCONVNUM))
        returnLong(o, KOVA_BIT_FEPI_INQUIRE_POOL_WAITCONVNUM, v.WAITCONVNUM.Ptr,
                   int32_t(ComLU_FEPIApiWaitConvNum(tca, r.PoolName, ANY_TARGET)));
}

void connectionDetail(TCA *tca, const PincaOptions *o, const FEPIConnection &r) {
    const PincaValues &v = o->Values;
    returnLong(o, KOVA_BIT_FEPI_INQUIRE_CONNECTION_ACQNUM, v.ACQNUM.Ptr, int32_t(r.AcqNum));
    returnLong(o, KOVA_BIT_FEPI_INQUIRE_CONNECTION_ACQSTATUS, v.ACQSTATUS_2.Ptr,
               ComLU_EffectiveAcqStatus(r.AcqStatus, r.RequiredState));
    returnLong(o, KOVA_BIT_FEPI_INQUIRE_CONNECTION_CONVNUM, v.CONVNUM.Ptr, int32_t(r.ConvNum));
    returnLong(o, KOVA_BIT_FEPI_INQUIRE_CONNECTION_INSTLSTATUS, v.INSTLSTATUS.Ptr,
               ComLU_InstallStatus(r.RequiredState));
    returnLong(o, KOVA_BIT_FEPI_INQUIRE_CONNECTION_LASTACQCODE, v.LASTACQCODE.Ptr, int32_t(r.LastAcqCode));
    returnChar(o, KOVA_BIT_FEPI_INQUIRE_CONNECTION_POOL, v.POOL_2.Ptr, r.PoolName, 8);
    returnLong(o, KOVA_BIT_FEPI_INQUIRE_CONNECTION_SERVSTATUS, v.SERVSTATUS_2.Ptr, r.ServStatus);
    returnLong(o, KOVA_BIT_FEPI_INQUIRE_CONNECTION_STATE, v.STATE.Ptr, r.ConvStatus);
    returnChar(o, KOVA_BIT_FEPI_INQUIRE_CONNECTION_USERDATA, v.USERDATA_2.Ptr, r.UserData, sizeof r.UserData);
    if (has(o, KOVA_BIT_FEPI_INQUIRE_CONNECTION_WAITCONVNUM))
        returnLong(o, KOVA_BIT_FEPI_INQUIRE_CONNECTION_WAITCONVNUM, v.WAITCONVNUM.Ptr,
                   int32_t(ComLU_FEPIApiWaitConvNum(tca, r.PoolName, r.TargetName)));
}

// The connection after the cursor: with NEXTNODE in the order of target, then node; with NEXTTARGET in
// the order of node, then target.
void connectionNext(TCA *tca, PincaOptions *o, char *cursor) {
    if (allBytes(cursor, 16, 0)) {
        ComLU_SetResp(RESP_ILLOGIC, REASON_ILLOGIC);
        return;
    }
    const bool byNode = has(o, KOVA_BIT_FEPI_INQUIRE_CONNECTION_NEXTNODE);
    char key[16];
    if (byNode) {
        std::memcpy(key, cursor + 8, 8);
        std::memcpy(key + 8, cursor, 8);
    } else {
        std::memcpy(key, cursor, 16);
    }
    FEPIConnection r;
    uint32_t len = sizeof r;
    if (ComLU_FaaTmnGetRecord(FEPI_TABLE_CONNECTION,
                              byNode ? FEPI_CONN_KEY_TARGET_NODE : FEPI_CONN_KEY_NODE_TARGET, key, &r, &len,
                              FAATMN_MODE_COPY, FAATMN_GT_GREATER, 0) != 0) {
        std::memset(cursor, 0xFF, 16);
        ComLU_SetResp(RESP_END, REASON_END);
        return;
    }
    std::memcpy(cursor, r.NodeName, 8);
    std::memcpy(cursor + 8, r.TargetName, 8);
    returnChar(o, KOVA_BIT_FEPI_INQUIRE_CONNECTION_NODE, o->Values.NODE_2.Ptr, r.NodeName, 8);
    returnChar(o, KOVA_BIT_FEPI_INQUIRE_CONNECTION_TARGET, o->Values.TARGET_2.Ptr, r.TargetName, 8);
    connectionDetail(tca, o, r);
}

} // namespace

KOVA_EXPORT uint32_t ComLU_FEPISpiInquireNode(PincaOptions *o) {
    return inquire<FEPINode>(o, {FEPI_TABLE_NODE, KOVA_BIT_FEPI_INQUIRE_NODE_NODE,
                                 KOVA_BIT_FEPI_INQUIRE_NODE_START, KOVA_BIT_FEPI_INQUIRE_NODE_NEXT,
                                 KOVA_BIT_FEPI_INQUIRE_NODE_END, cursors().Node, o->Values.NODE.Str,
                                 o->Values.NODE_2.Ptr, FEPI_RC_NO_NODE, nodeDetail});
}

KOVA_EXPORT uint32_t ComLU_FEPISpiInquireTarget(PincaOptions *o) {
    return inquire<FEPITarget>(o, {FEPI_TABLE_TARGET, KOVA_BIT_FEPI_INQUIRE_TARGET_TARGET,
                                   KOVA_BIT_FEPI_INQUIRE_TARGET_START, KOVA_BIT_FEPI_INQUIRE_TARGET_NEXT,
                                   KOVA_BIT_FEPI_INQUIRE_TARGET_END, cursors().Target, o->Values.TARGET.Str,
                                   o->Values.TARGET_2.Ptr, FEPI_RC_NO_TARGET, targetDetail});
}

KOVA_EXPORT uint32_t ComLU_FEPISpiInquirePool(PincaOptions *o) {
    return inquire<FEPIPool>(o, {FEPI_TABLE_POOL, KOVA_BIT_FEPI_INQUIRE_POOL_POOL,
                                 KOVA_BIT_FEPI_INQUIRE_POOL_START, KOVA_BIT_FEPI_INQUIRE_POOL_NEXT,
                                 KOVA_BIT_FEPI_INQUIRE_POOL_END, cursors().Pool, o->Values.POOL.Str,
                                 o->Values.POOL_2.Ptr, FEPI_RC_NO_POOL, poolDetail});
}

KOVA_EXPORT uint32_t ComLU_FEPISpiInquirePropertySet(PincaOptions *o) {
    return inquire<FEPIPropertySet>(
        o, {FEPI_TABLE_PROPERTYSET, KOVA_BIT_FEPI_INQUIRE_PROPERTYSET_PROPERTYSET,
            KOVA_BIT_FEPI_INQUIRE_PROPERTYSET_START, KOVA_BIT_FEPI_INQUIRE_PROPERTYSET_NEXT,
            KOVA_BIT_FEPI_INQUIRE_PROPERTYSET_END, cursors().PropertySet, o->Values.PROPERTYSET.Str,
            o->Values.PROPERTYSET_2.Ptr, REASON_NO_PROPERTYSET, propertySetDetail});
}

KOVA_EXPORT uint32_t ComLU_FEPISpiInquireConnection(PincaOptions *o) {
    TCA *tca = TasTA_MyTCA();
    const char *node = inputName(o, KOVA_BIT_FEPI_INQUIRE_CONNECTION_NODE, o->Values.NODE.Str);
    const char *target = inputName(o, KOVA_BIT_FEPI_INQUIRE_CONNECTION_TARGET, o->Values.TARGET.Str);
    ComLU_SetResp(0, 0);
    if (ComLU_FEPIInstalled(tca, o) == 0) return ComLU_CommandResult();
    ComLU_SpiHold hold(tca);
    const Browse b = {cursors().Connection, 16};
    if (has(o, KOVA_BIT_FEPI_INQUIRE_CONNECTION_START)) {
        browseStart(b);
    } else if (has(o, KOVA_BIT_FEPI_INQUIRE_CONNECTION_NEXTNODE) ||
               has(o, KOVA_BIT_FEPI_INQUIRE_CONNECTION_NEXTTARGET)) {
        connectionNext(tca, o, b.Cursor);
    } else if (has(o, KOVA_BIT_FEPI_INQUIRE_CONNECTION_END)) {
        browseEnd(b);
    } else {
        FEPIConnection r;
        if (ComLU_ReturnConn(&r, node, target) == 0)
            connectionDetail(tca, o, r);
        else
            ComLU_SetResp(KOVA_RESP_INVREQ, ComLU_NodeExists(node) == 0       ? FEPI_RC_NO_NODE
                                            : ComLU_TargetExists(target) == 0 ? FEPI_RC_NO_TARGET
                                                                              : FEPI_RC_NO_CONNECTION);
    }
    return ComLU_CommandResult();
}
