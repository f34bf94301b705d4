// WRITEQ TD, READQ TD and DELETEQ TD: the queue found and checked, indirect queues followed, the option
// rules, the queue routine of the queue's kind, and its code turned into the command's response.
#include "dam/td/src/damtd_int.h"

#include "base/procwords.h"
#include "com/fs/comfs.h"
#include "pin/ca/pinca.h"
#include "pin/ca/pinca_out.h"
#include "reg/re/regre.h"
#include "reg/se/regse.h"
#include "sup/er/super.h"
#include "sup/os/supos_area.h"
#include "tas/ta/tasta_cmd.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

using namespace damtd;

enum Command { WRITEQ, READQ, DELETEQ };

// The bit argument is a position, not a mask: position 3 tests the value 8. Code that sets an
// option itself must shift in the same way, as the remote branch of command does for LENGTH.
bool has(const PincaOptions *o, uint32_t bit) {
    return (o->OpMask >> bit) & 1;
}

// Nothing here adds a terminator to the raw field, so the users bound their reads with strnlen and
// copy into a zeroed buffer or a blank-filled field.
const char *queueOf(const PincaOptions *o) {
    return reinterpret_cast<const char *>(o->Values.TDQUEUE.Raw);
}

// The field is blanked first and the name laid over it, so a short name leaves nothing of the
// previous one: ABCD ends up followed by four blanks. A task without an EIB is passed over.
void setResource(const PincaOptions *o) {
    EIB *eib = TasTA_MyTCA()->Task.EIBPtr;
    if (eib == nullptr) return;
    const char *name = queueOf(o);
    std::memset(eib->EIBRSRCE, ' ', 8);
    std::memcpy(eib->EIBRSRCE, name, strnlen(name, 8));
}

// For an entry that is still merely held. Once the hold has been turned into a use, endUse is the
// way to give it back.
void unpin(void *e) {
    RegTD_DeltaIEntry(e, nullptr, REGDC_DELTAMODE_QUICK);
}

// A response without a condition.
uint32_t normal() {
    TasTA_RaiseCondition(0);
    return QMV_OK;
}

// A condition when resp is not 0.
uint32_t condition(uint32_t resp) {
    return resp != 0 ? TasTA_RaiseCondition(resp) : normal();
}

// Stores the code and returns QMV_ABEND; control comes back here, so the caller must release what
// it holds and return this value itself. A message of 0 logs nothing, which is why the ASRA calls
// can pass a null insert.
uint32_t abend(const char *code, uint32_t message, uint16_t destination, uint32_t msn, const char *insert,
               const char *insert2 = nullptr) {
    SupER_StoreAbend(SupER_StrToAb(code, 0));
    if (message != 0) {
        if (insert2 != nullptr)
            SupER_Log(destination, message, msn, insert, insert2);
        else
            SupER_Log(destination, message, msn, insert);
    }
    return QMV_ABEND;
}

// The system name is cut at 4 characters and terminated in a local copy, so the source need not be
// terminated. The remote statistics move on QMV_OK alone, and a delete has none. A condition or
// abend code from the function shipper goes back unchanged, while a code outside the handled ones
// abends the task.
uint32_t ship(PincaOptions *o, const char *sysid, Command c) {
    char target[5] = {};
    std::memcpy(target, sysid, strnlen(sysid, 4));
    const uint32_t rc = ComFS_APPCReq(target, o);
    if (rc == QMV_OK) {
        if (c == WRITEQ) count(DAMTD_STAT_REMOTE_WRITES);
        if (c == READQ) count(DAMTD_STAT_REMOTE_READS);
        return rc;
    }
    if (rc == COMFS_EBADARGS) return TasTA_RaiseCondition(KOVA_RESP_ISCINVREQ);
    if (rc == QMV_CONDITION || rc == QMV_ABEND) return rc;
    SUPER_ABEND_TASK("rc is a code of ComFS_APPCReq", COMPONENT, 2300, "Illegal return from ComFS_APPCReq %d",
                     int(rc));
    return QMV_ABEND;
}

// The program's area of a write (FROM) or of a read INTO, probed whole for length bytes: QMV_OK, or QMV_ABEND
// with ASRA stored.
uint32_t programArea(const PincaOptions *o, Command c, uint16_t length) {
    if (c == WRITEQ) return SupOS_CheckArea(o->Values.FROM.Ptr, length, 0);
    if (c != READQ) return QMV_OK;
    // The length field is also an output of the read: command stores the resulting length there
    // afterwards, so it is probed before a record can be taken from the queue.
    if (has(o, KOVA_BIT_READQ_TD_LENGTH) && SupOS_CheckReceiving(o->Values.LENGTH_2.Ptr, 2) != QMV_OK)
        return QMV_ABEND;
    if (has(o, KOVA_BIT_READQ_TD_INTO)) return SupOS_CheckArea(o->Values.INTO.Ptr, length, 1);
    // With SET the program receives an address, not data, so just the room for one pointer is
    // probed and length plays no part.
    return SupOS_CheckReceiving(o->Values.SET.Ptr, sizeof(void *));
}

// Serves a command whose SYSID names another region. No local queue definition is looked up on
// this path, so neither a record length nor a remote name can come from one; the queue name is
// shipped as the program gave it.
uint32_t remote(PincaOptions *o, Command c, uint32_t sysidBit, uint32_t lengthBit) {
    if (c != DELETEQ) {
        if (!has(o, lengthBit))
            SUPER_ABEND_TASK("has(o, lengthBit)", COMPONENT, 2301,
                             c == WRITEQ ? "LENGTH not specified with remote write"
                                         : "LENGTH not specified with remote read");
        if (c == WRITEQ && o->Values.LENGTH.Half < 1) return TasTA_RaiseCondition(KOVA_RESP_LENGERR);
        // A negative read length counts as 0, so -5 becomes 0 in the options themselves and is
        // shipped that way.
        if (c == READQ && o->Values.LENGTH.Half < 0) o->Values.LENGTH.Half = 0;
        if (programArea(o, c, uint16_t(o->Values.LENGTH.Half)) != QMV_OK) return QMV_ABEND;
    }
    char queue[9] = {};
    std::memcpy(queue, queueOf(o), strnlen(queueOf(o), 8));
    int32_t allowed = 1;
    RegSE_IsAccessAllowed(queue, REGSE_CLASS_TDQUEUE, o->Values.SYSID.Str, &allowed);
    if (!allowed) return TasTA_RaiseCondition(KOVA_RESP_NOTAUTH);
    (void)sysidBit;
    return ship(o, o->Values.SYSID.Str, c);
}

// The queue routine's code as the command's response.
uint32_t mapResult(uint32_t rc, Command c, const char *name) {
    // Each code raises its condition just for the commands it applies to; for the others condition
    // receives 0 and the response is normal. For example DAMTD_EQZERO gives QZERO to a READQ. The
    // failures that abend store their code and log the final queue name.
    const char *tran = TasTA_MyTCA()->Task.TranId;
    switch (rc) {
    case QMV_OK:
        return normal();
    case QMV_ABEND:
        return c == DELETEQ ? normal() : QMV_ABEND;
    case DAMTD_EIOERR:
        return TasTA_RaiseCondition(KOVA_RESP_IOERR);
    case DAMTD_EWRITE_FAIL:
        return condition(c == WRITEQ ? KOVA_RESP_IOERR : 0);
    case DAMTD_ELENGERR:
        return condition(c != DELETEQ ? KOVA_RESP_LENGERR : 0);
    case DAMTD_ENOTOPEN:
        return condition(c != DELETEQ ? KOVA_RESP_NOTOPEN : 0);
    case DAMTD_ENOSPACE:
        return condition(c == WRITEQ ? KOVA_RESP_NOSPACE : 0);
    case DAMTD_EQZERO:
        return condition(c == READQ ? KOVA_RESP_QZERO : 0);
    case DAMTD_EQBUSY:
        return condition(c == READQ ? KOVA_RESP_QBUSY : 0);
    case DAMTD_EFAILED:
        return abend("A223",
                     c == WRITEQ  ? kova::msg::QMV022068E
                     : c == READQ ? kova::msg::QMV022033E
                                  : kova::msg::QMV022067E,
                     SUPER_CONSOLE, 2302, name);
    case DAMTD_EDUP_FAIL:
        return abend("A227", kova::msg::QMV022059E, SUPER_CONSOLE, 2303, name);
    case DAMTD_ERECORD_FAIL:
        return abend("A222", kova::msg::QMV022032E, SUPER_CONSOLE, 2304, name);
    case DAMTD_ESAVEPTR_FAIL:
        return abend("A228", kova::msg::QMV022060E, SUPER_CONSOLE, 2305, name);
    case DAMTD_ENOFILE:
        return abend("A22B", kova::msg::QMV022099E, SUPER_CONSOLE, 2306, name);
    // The one message here with two inserts: the transaction first, then the queue.
    case DAMTD_ETIMEOUT:
        return abend("AKCS", kova::msg::QMV022030E, SUPER_CSMT, 2307, tran, name);
    default:
        return normal();
    }
}

// Common path of the three commands. The order matters: remote SYSID, lookup, hold or use,
// authority, indirect chain, option rules, and then the queue routine. Until the use is taken or
// handed on, an early return has to go through letGo.
uint32_t command(PincaOptions *o, Command c) {
    setResource(o);
    const uint32_t sysidBit = c == WRITEQ  ? KOVA_BIT_WRITEQ_TD_SYSID
                              : c == READQ ? KOVA_BIT_READQ_TD_SYSID
                                           : KOVA_BIT_DELETEQ_TD_SYSID;
    const uint32_t lengthBit = c == WRITEQ ? KOVA_BIT_WRITEQ_TD_LENGTH : KOVA_BIT_READQ_TD_LENGTH;
    const bool sysid = has(o, sysidBit);
    // A SYSID that does not name a remote region falls through to the local definition, and is
    // looked at again if that definition turns out to be remote.
    if (sysid && RegRE_IsRemoteSysId(o->Values.SYSID.Str) != 0) return remote(o, c, sysidBit, lengthBit);

    char given[9] = {};
    std::memcpy(given, queueOf(o), strnlen(queueOf(o), 8));
    // Checked before the lookup, so a task without authority gets NOTAUTH for this queue even when
    // it is not defined, where the lookup would have given QIDERR.
    if (c == WRITEQ && std::strcmp(given, "CSMT") == 0) {
        int32_t allowed = 1;
        RegSE_IsAccessAllowed("CSMT", REGSE_CLASS_TDQUEUE, nullptr, &allowed);
        if (!allowed) return TasTA_RaiseCondition(KOVA_RESP_NOTAUTH);
    }
    void *pinned = nullptr;
    const uint32_t got = RegDC_PinRun(REGDC_CLASS_TD, given, &pinned);
    if (got == REGDC_WENTRY_NOTFOUND) return TasTA_RaiseCondition(KOVA_RESP_QIDERR);
    if (got != QMV_OK)
        SUPER_ABEND_TASK("got == QMV_OK", COMPONENT, 2308, "Illegal return value from RegTD_GetPtrRun");
    // A read or write of an extrapartition queue ends inside this call and reads only what no hold of the
    // entry changes (the definition's attributes; the flags and positions change under the queue lock): its
    // pin becomes a quick use at once, so that nothing that may wait or abend runs on the pin alone. Every
    // other queue is held, as its request may outlive the call.
    const bool quick = c != DELETEQ &&
                       DamTD_PrivateOf(static_cast<RegTD_IEntry *>(pinned))->DestType == DAMTD_DESTTYPE_EXTRA;
    // Holds the name of the queue finally reached, for messages. The quick path fills it from the
    // given name; otherwise DamTD_DereferenceQueue does.
    char name[5] = {};
    RegDC_UseControl_t *use = nullptr;
    if (quick) {
        std::memcpy(name, given, strnlen(given, 4));
        if (RegDC_UsePinnedIEntry(REGDC_CLASS_TD, pinned, &use) != QMV_OK)
            return abend("A221", kova::msg::QMV022058E, SUPER_CSMT, 2311, name);
    } else if (RegDC_HoldPinnedIEntry(REGDC_CLASS_TD, pinned, REGDC_DELTAMODE_QUICK) != QMV_OK) {
        SUPER_ABEND_TASK("RegDC_HoldPinnedIEntry(REGDC_CLASS_TD, pinned, REGDC_DELTAMODE_QUICK) == QMV_OK",
                         COMPONENT, 2308, "Illegal return value from RegTD_GetPtrRun");
    }
    // Captures use by reference, so it acts on the state at the time of the call: a use is ended,
    // a plain hold is dropped. The entry is a parameter because following an indirect queue can
    // replace the one first pinned.
    const auto letGo = [&use](void *entry) {
        if (use != nullptr)
            endUse(use);
        else
            unpin(entry);
    };
    int32_t allowed = 1;
    // The check is made for the name the program gave, before any indirect queue is followed.
    RegSE_FastIsAccessAllowed(pinned, given, REGSE_CLASS_TDQUEUE, &allowed);
    if (!allowed) {
        letGo(pinned);
        return TasTA_RaiseCondition(KOVA_RESP_NOTAUTH);
    }
    if (c == WRITEQ && o->Values.FROM.Ptr == nullptr) {
        letGo(pinned);
        return abend("ASRA", 0, 0, 0, nullptr);
    }
    // The dereference drops the hold on each indirect entry it leaves, so from here on the final
    // entry is the one to release, not pinned. The quick path skips it because an extrapartition
    // definition cannot also be indirect.
    void *final = pinned;
    if (!quick && DamTD_DereferenceQueue(given, pinned, name, &final) != QMV_OK)
        SUPER_ABEND_TASK("!(!quick && DamTD_DereferenceQueue(given, pinned, name, &final) != QMV_OK)",
                         COMPONENT, 2309, "Should not get error %d from get when dereferencing queue chain",
                         int(REGTD_WENTRY_NOTFOUND));
    auto *e = static_cast<RegTD_IEntry *>(final);
    const DamTD_Private *p = DamTD_PrivateOf(e);
    if ((p->TDFlags & DAMTD_FLAG_DISABLED) != 0) {
        letGo(e);
        return TasTA_RaiseCondition(KOVA_RESP_DISABLED);
    }
    // extra can be true while quick is false: an indirect queue may lead to an extrapartition one.
    // That entry is still held and gets its use further down.
    const bool extra = p->DestType == DAMTD_DESTTYPE_EXTRA, isRemote = p->DestType == DAMTD_DESTTYPE_REMOTE;
    const bool fixedExtra = extra && e->RecordType == RECORD_FIXED;
    const bool length = has(o, lengthBit);
    int16_t readLength = 0;
    // The command's rules, before the use is taken (a quick use is ended).
    if (c == WRITEQ) {
        // LENGTH may be left out when the definition can supply it, for a remote queue or
        // fixed-length extrapartition records. A given LENGTH must be at least 1, so 0 is refused
        // for any kind of queue.
        if ((length && o->Values.LENGTH.Half < 1) || (!length && !isRemote && !fixedExtra)) {
            letGo(e);
            return TasTA_RaiseCondition(KOVA_RESP_LENGERR);
        }
        if (extra && e->IOMode == IOMODE_INPUT) {
            letGo(e);
            return TasTA_RaiseCondition(KOVA_RESP_IOERR);
        }
        // The probe covers what will be taken from the program: with LENGTH omitted and a record
        // length of 80, 80 bytes. It follows the input-mode test, so a write to an input queue
        // answers IOERR whatever its area.
        if (programArea(o, c, uint16_t(length ? o->Values.LENGTH.Half : int16_t(e->RecordLen))) != QMV_OK) {
            letGo(e);
            return QMV_ABEND;
        }
    } else if (c == READQ) {
        const bool into = has(o, KOVA_BIT_READQ_TD_INTO);
        if (length) {
            readLength = o->Values.LENGTH.Half < 0 ? 0 : o->Values.LENGTH.Half;
        } else if (into || isRemote) {
            // Reading INTO an intrapartition or variable-length queue needs LENGTH, as there is no
            // fixed size to fall back on. A local read with SET may omit it; readLength then stays
            // 0 and is not used as the buffer size.
            if (!isRemote && !fixedExtra) {
                letGo(e);
                return TasTA_RaiseCondition(KOVA_RESP_LENGERR);
            }
            readLength = e->RecordLen;
        }
        if (into && o->Values.INTO.Ptr == nullptr) {
            letGo(e);
            return abend("ASRA", 0, 0, 0, nullptr);
        }
        // Here the area is probed before the mode is tested, the reverse of the write: a bad area
        // abends the task even if the queue is open for output.
        if (programArea(o, c, uint16_t(readLength)) != QMV_OK) {
            letGo(e);
            return QMV_ABEND;
        }
        if (extra && e->IOMode == IOMODE_OUTPUT) {
            letGo(e);
            return TasTA_RaiseCondition(KOVA_RESP_IOERR);
        }
    } else if (extra) {
        // Deletion applies to intrapartition and remote queues. A delete is never quick, so this
        // drops a hold.
        letGo(e);
        return abend("A229", kova::msg::QMV022028E, SUPER_CSMT, 2310, name);
    }
    if (isRemote) {
        // Read while the queue is held: once the hold is a use, another server may change the definition in
        // place beside the read. The use keeps the entry for the count after the ship.
        if (sysid) {
            letGo(e);
            const uint32_t message = c == WRITEQ  ? kova::msg::QMV022005E
                                     : c == READQ ? kova::msg::QMV022004E
                                                  : kova::msg::QMV022006E;
            return abend("AEY9", message, SUPER_CSMT, 2312, name);
        }
        // The whole field is cleared before the copy, so a shorter remote name leaves no tail of
        // the local one: AB over LONG gives AB and zeros.
        if (e->RemoteName[0] != '\0') {
            std::memset(o->Values.TDQUEUE.Raw, 0, sizeof o->Values.TDQUEUE.Raw);
            std::memcpy(o->Values.TDQUEUE.Raw, e->RemoteName, strnlen(e->RemoteName, 4));
        }
        // The record length is put into the options and the option bit is set too, so the shipped
        // request reads as if the program had coded LENGTH.
        if (c == WRITEQ && !length) {
            o->Values.LENGTH.Half = e->RecordLen;
            o->OpMask |= 1u << lengthBit;
        }
        char target[5] = {};
        std::memcpy(target, e->RemoteSysId, strnlen(e->RemoteSysId, 4));
        if (RegTD_DeltaUseIEntry(e, nullptr, REGDC_DELTAMODE_QUICK, &use) != QMV_OK)
            return abend("A221", kova::msg::QMV022058E, SUPER_CSMT, 2311, name);
        const uint32_t rc = ship(o, target, c);
        // Counts the request against the local definition, in addition to the statistic kept by
        // ship. Failed requests and deletes are left out.
        if (rc == QMV_OK && c != DELETEQ) countEntry(e, c == WRITEQ);
        endUse(use);
        return rc;
    }
    // The queue routines take a use, not a hold. The quick path already has one, so a second must
    // not be taken.
    if (!quick && RegTD_DeltaUseIEntry(e, nullptr, REGDC_DELTAMODE_QUICK, &use) != QMV_OK)
        return abend("A221", kova::msg::QMV022058E, SUPER_CSMT, 2311, name);

    uint32_t rc;
    if (c == WRITEQ) {
        // A write without LENGTH passes 0. Just fixed-length extrapartition queues can reach this
        // point that way, since the remote ones have returned and the others were refused.
        const int16_t n = length ? o->Values.LENGTH.Half : 0;
        rc = extra ? DamTD_WriteEPQueue(use, o->Values.FROM.Ptr, n, 0, 0, nullptr)
                   : DamTD_WriteIPQueue(use, o->Values.FROM.Ptr, n);
        // After the routine has been given the use, this function no longer reads the entry. The
        // name is a local copy, so the messages can still show it.
        return mapResult(rc, c, name);
    }
    if (c == DELETEQ) return mapResult(DamTD_DeleteIPQueue(use), c, name);

    const bool into = has(o, KOVA_BIT_READQ_TD_INTO);
    void *area = into ? o->Values.INTO.Ptr : nullptr;
    int16_t size = readLength;
    if (!into) {
        const TCA_DamTD *t = task();
        // With SET the record goes to the task's own buffer, starting 8 bytes in. Without a buffer
        // the routine starts from a null address and size 0. Both are passed by address, and the
        // values it leaves are what the program gets.
        area = t != nullptr && t->SetBuffer ? static_cast<char *>(t->SetBuffer.get()) + 8 : nullptr;
        // The size is a signed halfword, so a buffer length of 40000 is offered as 32767 and
        // cannot turn negative.
        size = t != nullptr && t->SetBuffer ? int16_t(t->SetBufferLength > 32767 ? 32767 : t->SetBufferLength)
                                            : 0;
    }
    rc = extra ? DamTD_ReadEPQueue(use, into, &area, &size)
               : DamTD_ReadIPQueue(use, into, &area, &size, has(o, KOVA_BIT_READQ_TD_NOSUSPEND));
    // A length error also returns the length and the address, so the program can see them along
    // with the condition. They are stored before mapResult raises it.
    if (rc == QMV_OK || rc == DAMTD_ELENGERR) {
        if (length) pinca_out::half(o->Values.LENGTH_2.Ptr, uint16_t(size));
        if (!into) pinca_out::pointer(o->Values.SET.Ptr, area);
    }
    return mapResult(rc, c, name);
}

} // namespace

namespace damtd {

// Gives code elsewhere in the component the same response to a write's result that command would
// give.
uint32_t mapWriteResult(uint32_t rc, const char *name) {
    return mapResult(rc, WRITEQ, name);
}

} // namespace damtd

// Entry must be held on entry, and that hold is consumed when the queue is indirect. On QMV_OK the
// caller holds FinalEntry instead, which is Entry itself if nothing was followed. FinalName needs
// room for 5 bytes. For A pointing to B and B to C, the result is C with A and B released.
KOVA_EXPORT uint32_t DamTD_DereferenceQueue(const char *Name, void *Entry, char *FinalName,
                                            void **FinalEntry) {
    auto *e = static_cast<RegTD_IEntry *>(Entry);
    char name[5] = {};
    std::memcpy(name, Name, strnlen(Name, 4));
    while (DamTD_PrivateOf(e)->DestType == DAMTD_DESTTYPE_INDIRECT) {
        char next[5] = {};
        // Copied out before the hold is dropped, because the entry must not be read after that.
        std::memcpy(next, e->IndirectQueueId, strnlen(e->IndirectQueueId, 4));
        const uint32_t delta = RegTD_DeltaIEntry(e, nullptr, REGDC_DELTAMODE_QUICK);
        if (delta != QMV_OK)
            SUPER_ABEND_TASK("delta == QMV_OK", COMPONENT, 2313,
                             "Should not get error %d from delta when dereferencing queue chain", int(delta));
        void *pinned = nullptr;
        const uint32_t got = RegTD_GetPtrRun(next, &pinned, REGDC_DELTAMODE_QUICK);
        // The previous entry has already been released, so on this return the caller holds nothing
        // and both outputs are as they were.
        if (got != QMV_OK) return got;
        e = static_cast<RegTD_IEntry *>(pinned);
        std::memcpy(name, next, sizeof name);
    }
    std::memcpy(FinalName, name, sizeof name);
    *FinalEntry = e;
    return QMV_OK;
}

KOVA_EXPORT uint32_t DamTD_Write(PincaOptions *Options) {
    return command(Options, WRITEQ);
}

KOVA_EXPORT uint32_t DamTD_Read(PincaOptions *Options) {
    return command(Options, READQ);
}

KOVA_EXPORT uint32_t DamTD_Delete(PincaOptions *Options) {
    return command(Options, DELETEQ);
}

// Copies the record into a buffer from DamTD_AllocateSetBuffer and hands back its address. If
// there is no buffer, Address is left alone and the abend is stored with an empty queue name, as
// none is known here.
KOVA_EXPORT uint32_t DamTD_SetSave(const void *Data, uint32_t Length, void **Address) {
    void *buffer = DamTD_AllocateSetBuffer(Length, 0);
    if (buffer == nullptr) return abend("A223", kova::msg::QMV022033E, SUPER_CONSOLE, 2314, "");
    std::memcpy(buffer, Data, Length);
    *Address = buffer;
    return QMV_OK;
}
