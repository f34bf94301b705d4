// The dump commands: SET and INQUIRE DUMPOPTIONS and DUMP (the region's dump options, until the region
// stops), PERFORM SNAP, DUMP and DUMP TRANSACTION; and the dumps' statistics producer.
#include "inf/du/infdu.h"

#include "inf/du/src/infdu_int.h"

#include "inf/st/infst.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_mbstr.h"
#include "tas/ta/tasta_cmd.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

enum : uint32_t {
    STATUS_OFF = 200,
    STATUS_ON = 201,
    RESP_SUPPRESSED = 72, // PERFORM SNAP while system dumps are off; not a condition of the table
};

InfDU_DumpControl &control() {
    return *infdu::control();
}
InfDU_DumpBody &body() {
    return *infdu::body();
}

// Option bits of DUMP and DUMP TRANSACTION (the same numbers in both) and the classes they select.
struct ClassOption {
    uint32_t Bit;
    uint32_t Classes;
};
constexpr ClassOption CLASS_OPTIONS[] = {
    {6, 0x0400},  {7, 0x0200},  {9, 0x0080},  {8, 0x0100},  {10, 0x003F}, {16, 0x0020},
    {15, 0x0010}, {14, 0x0008}, {13, 0x0004}, {12, 0x0002}, {11, 0x0001}, {5, 0x043F},
};
constexpr uint32_t BIT_DUMPCODE = 1, BIT_LENGTH = 2, BIT_FLENGTH = 3, BIT_FROM = 4;

bool has(const PincaOptions *o, uint32_t bit) {
    return (o->OpMask & (1u << bit)) != 0;
}

} // namespace

KOVA_EXPORT uint32_t InfDU_SetDumpOptions(PincaOptions *options) {
    SUPER_ASSERT(options->Function == KOVA_FN_SET_DUMPOPTIONS, infdu::COMPONENT, 5230, "A57A",
                 SUPER_HALT_TASK, "Routine not called from EC SET DUMPOPTIONS");
    if (infdu::control() == nullptr) return TasTA_RaiseCondition(KOVA_RESP_INVREQ); // no dumps in this region
    InfDU_DumpControl &c = control();
    uint32_t rc = QMV_OK;
    SupPR_MutexLockFP(&c.Mutex);
    for (int16_t i = 0; i < options->ListCount; ++i) {
        const PinCA_ArgEntry &e = options->ArgList[i];
        uint16_t bit = 0;
        if (e.Number == KOVA_OP_PCDUMPSTATUS)
            bit = INFDU_OPT_PCDUMP;
        else if (e.Number == KOVA_OP_ABDUMPSTATUS)
            bit = INFDU_OPT_ABDUMP;
        else {
            SupPR_MutexUnlockFP(&c.Mutex);
            SUPER_ABEND_TASK("e.Number is a SET DUMPOPTIONS option", infdu::COMPONENT, 5231,
                             "Invalid command to SET DUMPOPTIONS");
        }
        const uint32_t value = uint32_t(e.Value);
        if (value == STATUS_ON)
            body().DumpOptions |= bit;
        else if (value == STATUS_OFF)
            body().DumpOptions &= uint16_t(~bit);
        else
            rc = QMV_CONDITION; // the other options still take effect
    }
    SupPR_MutexUnlockFP(&c.Mutex);
    return rc == QMV_OK ? QMV_OK : TasTA_RaiseCondition(KOVA_RESP_INVREQ);
}

KOVA_EXPORT uint32_t InfDU_InqDumpOptions(PincaOptions *options) {
    SUPER_ASSERT(options->Function == KOVA_FN_INQUIRE_DUMPOPTIONS, infdu::COMPONENT, 5232, "A57A",
                 SUPER_HALT_TASK, "Routine not called from EC INQ DUMPOPTIONS");
    if (infdu::control() == nullptr) return TasTA_RaiseCondition(KOVA_RESP_INVREQ); // no dumps in this region
    const uint16_t bits = body().DumpOptions;
    for (int16_t i = 0; i < options->ListCount; ++i) {
        const PinCA_ArgEntry &e = options->ArgList[i];
        uint16_t bit = 0;
        if (e.Number == KOVA_OP_ABDUMPSTATUS)
            bit = INFDU_OPT_ABDUMP;
        else if (e.Number == KOVA_OP_PCDUMPSTATUS)
            bit = INFDU_OPT_PCDUMP;
        else
            SUPER_ABEND_TASK("e.Number is an INQUIRE DUMPOPTIONS option", infdu::COMPONENT, 5233,
                             "Invalid option to EC INQ DUMPOPTIONS");
        *static_cast<uint32_t *>(e.Area) = (bits & bit) != 0 ? STATUS_ON : STATUS_OFF;
    }
    return QMV_OK;
}

KOVA_EXPORT uint32_t InfDU_SetDump(PincaOptions *options) {
    SUPER_ASSERT(options->Function == KOVA_FN_SET_DUMP, infdu::COMPONENT, 5234, "A57A", SUPER_HALT_TASK,
                 "Routine invoked but not from EC SET DUMP");
    if (infdu::control() == nullptr) return TasTA_RaiseCondition(KOVA_RESP_INVREQ); // no dumps in this region
    InfDU_DumpControl &c = control();
    SupPR_MutexLockFP(&c.Mutex);
    for (int16_t i = 0; i < options->ListCount; ++i) {
        const PinCA_ArgEntry &e = options->ArgList[i];
        if (e.Number != KOVA_OP_ONSTATUS) {
            SupPR_MutexUnlockFP(&c.Mutex);
            SUPER_ABEND_TASK("e.Number == KOVA_OP_ONSTATUS", infdu::COMPONENT, 5235,
                             "Invalid option to EC SET DUMP");
        }
        const uint32_t value = uint32_t(e.Value);
        if (value == STATUS_ON) {
            body().DumpOptions |= INFDU_OPT_SYSDUMP;
        } else if (value == STATUS_OFF) {
            body().DumpOptions &= uint16_t(~INFDU_OPT_SYSDUMP);
        } else {
            SupPR_MutexUnlockFP(&c.Mutex);
            SUPER_ABEND_TASK("value is STATUS_ON or STATUS_OFF", infdu::COMPONENT, 5236,
                             "Invalid option to LongValue");
        }
    }
    SupPR_MutexUnlockFP(&c.Mutex);
    return QMV_OK;
}

KOVA_EXPORT uint32_t InfDU_InqDump(PincaOptions *options) {
    SUPER_ASSERT(options->Function == KOVA_FN_INQUIRE_DUMP, infdu::COMPONENT, 5237, "A57A", SUPER_HALT_TASK,
                 "Routine invoked but not from EC INQ DUMP");
    if (infdu::control() == nullptr) return TasTA_RaiseCondition(KOVA_RESP_INVREQ); // no dumps in this region
    InfDU_DumpControl &c = control();
    SupPR_MutexLockFP(&c.Mutex);
    const uint16_t bits = body().DumpOptions;
    SupPR_MutexUnlockFP(&c.Mutex);
    for (int16_t i = 0; i < options->ListCount; ++i) {
        const PinCA_ArgEntry &e = options->ArgList[i];
        if (e.Number == KOVA_OP_ONSTATUS)
            *static_cast<uint32_t *>(e.Area) = (bits & INFDU_OPT_SYSDUMP) != 0 ? STATUS_ON : STATUS_OFF;
    }
    return QMV_OK;
}

KOVA_EXPORT uint32_t InfDU_PerformSnap(PincaOptions *) {
    if (infdu::control() == nullptr) return TasTA_RaiseCondition(RESP_SUPPRESSED);
    if ((body().DumpOptions & INFDU_OPT_SYSDUMP) == 0) return TasTA_RaiseCondition(RESP_SUPPRESSED);
    InfDU_Create(4, int32_t(infdu::MASK_SYSTEM));
    return QMV_OK;
}

KOVA_EXPORT uint32_t InfDU_ECDump(PincaOptions *options) {
    InfDU_DumpD *d = InfDU_TaskDumpD();
    d->UserDataLength = 0;
    d->UserDataAddress = 0;
    infdu::UserDataAddress = nullptr;
    uint32_t mask = 0;
    if (has(options, BIT_FROM)) {
        int64_t length = 0;
        if (has(options, BIT_FLENGTH)) {
            length = options->Values.FLENGTH.Full;
            if (length > 65535) {
                length = 65535;
                SupER_Log(SUPER_CSMT, kova::msg::QMV052027I, 5238, 65535);
            }
        } else if (has(options, BIT_LENGTH)) {
            length = options->Values.LENGTH.Half;
        }
        if (length > 0) {
            d->UserDataLength = uint32_t(length);
            infdu::UserDataAddress = options->Values.FROM.Ptr;
            d->UserDataAddress = uint32_t(reinterpret_cast<uintptr_t>(options->Values.FROM.Ptr));
            mask |= infdu::CLASS_USER_DATA;
        }
    }
    std::memset(d->DumpCode, 0, sizeof d->DumpCode);
    if (has(options, BIT_DUMPCODE)) SupPR_MBCSstrncpy(d->DumpCode, options->Values.DUMPCODE.Str, 4);
    d->DumpCode[4] = '\0';
    uint32_t classes = 0;
    for (const ClassOption &o : CLASS_OPTIONS)
        if (has(options, o.Bit)) classes |= o.Classes;
    // FROM selects a class of its own, so only a dump with no class at all is a TASK dump.
    mask |= classes;
    if (mask == 0) mask = infdu::CLASS_TASK;
    return InfDU_Create(0, int32_t(mask));
}

KOVA_EXPORT uint32_t InfDU_ProduceStats(uint32_t titleMessageId, uint32_t format, const char *key,
                                        uint32_t outputType) {
    SUPER_ASSERT(format == INFST_FORMAT_SUMMARY, infdu::COMPONENT, 5239, "A57A", SUPER_HALT_TASK,
                 "Stats format was not SUMMARY");
    if (infdu::control() == nullptr) return QMV_OK;
    InfST_Record record = {};
    record.Title = titleMessageId;
    if (key != nullptr) std::strncpy(record.Key, key, sizeof record.Key - 1);
    record.ItemCount = 2;
    InfDU_DumpControl &c = control();
    SupPR_MutexLockFP(&c.Mutex);
    InfDU_StatItem *items[2] = {&body().WriteErrorItem, &body().DumpsTakenItem};
    for (int i = 0; i < 2; ++i) {
        record.Items[i] = {items[i]->Id, items[i]->Label, items[i]->Value};
        if (outputType == 1 && items[i]->Keep == 0) items[i]->Value = 0;
    }
    SupPR_MutexUnlockFP(&c.Mutex);
    return InfST_Write(&record);
}
