// INQUIRE TSQUEUE: one queue's items counted and measured by reading each of them through temporary
// storage, the queue named by its 8 positions (blank-padded) or reached by a browse of the TSD entries that
// are queues (keys of 8 characters at least; shorter keys are definitions of prefixes).
#include "reg/ts/regts.h"

#include "base/procwords.h"
#include "dam/ts/damts.h"
#include "inf/tr/inftr.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "reg/se/regse.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_cmd.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>

namespace {

constexpr uint16_t COMPONENT = 78;

enum : int32_t { LOCATION_AUXILIARY = 247, LOCATION_MAIN = 248 };

void storeHalf(const PinCA_ArgEntry &a, uint16_t v) {
    if (a.Area != nullptr) std::memcpy(a.Area, &v, 2);
}
void storeFull(const PinCA_ArgEntry &a, uint32_t v) {
    if (a.Area != nullptr) std::memcpy(a.Area, &v, 4);
}

// The named form's queue: its 8 positions with trailing NULs and blanks as blanks, two NULs after them.
void nameOf(const PinCA_ArgEntry &a, char name[REGTS_KEY_MAX + 1]) {
    std::memset(name, ' ', 8);
    name[8] = name[9] = '\0';
    if (a.Area != nullptr) std::memcpy(name, a.Area, 8);
    for (int i = 7; i >= 0 && (name[i] == '\0' || name[i] == ' '); --i)
        name[i] = ' ';
}

uint32_t storageTypeOf(const RegTS_IEntry &e) {
    const auto *p = static_cast<const DamTS_Private *>(e.DamTSPrivate.get());
    return p != nullptr ? p->StorageType : DAMTS_STORAGE_MAIN;
}

} // namespace

KOVA_EXPORT uint32_t RegTS_MapErrors(TCA_Task *, uint32_t Error) {
    switch (Error) {
    case QMV_OK:
        TasTA_RaiseCondition(0);
        return QMV_OK;
    case REGTS_WENTRY_NOTFOUND:
    case REGTS_EKEY_TOO_LONG: // a name the program gave names no queue
    case REGTS_EKEY_INVALID:
        return TasTA_RaiseCondition(KOVA_RESP_QIDERR, 1);
    case REGTS_WEND_BROWSE:
        return TasTA_RaiseCondition(KOVA_RESP_END, 2);
    case REGTS_WBROWSE_ACTIVE:
    case REGTS_WNO_BROWSE:
        return TasTA_RaiseCondition(KOVA_RESP_ILLOGIC, 1);
    case REGTS_EFREE_FAILED:
        SupER_StoreAbend(SupER_StrToAb("A751", 0));
        return QMV_ABEND;
    default:
        // The task's fault, not the region's: what reaches here began as a program's command.
        SUPER_ABEND_TASK("Error is a code the command maps", COMPONENT, 7820,
                         "Uncatered for return :Num(%d) Type(%d)", int(Error & 0x1FFFFFu),
                         int((Error >> 21) & 3u));
        return QMV_ABEND;
    }
}

KOVA_EXPORT uint32_t RegTS_ECInquire(PincaOptions *Options) {
    INFTR_ENTRY(COMPONENT, "(#Aggregate = %hd)", Options->ListCount);
    TCA_Task *task = &TasTA_MyTCA()->Task;
    uint32_t browse = 0;
    int16_t queueAt = -1;
    for (int16_t i = 0; i < Options->ListCount; ++i) {
        const uint32_t op = Options->ArgList[i].Number;
        if (op == KOVA_OP_START || op == KOVA_OP_NEXT || op == KOVA_OP_END) browse = op;
        if (op == KOVA_OP_TSQUEUE) queueAt = i;
    }
    if (browse == KOVA_OP_START) INFTR_RETURN_RC(RegTS_MapErrors(task, RegTS_StartBrowseRun()));
    if (browse == KOVA_OP_END) INFTR_RETURN_RC(RegTS_MapErrors(task, RegTS_EndBrowseRun()));

    RegTS_IEntry copy;
    char name[REGTS_KEY_MAX + 1], key[REGDC_KEY_MAX + 1] = {};
    if (browse == KOVA_OP_NEXT) {
        for (;;) {
            const uint32_t rc = RegTS_NextBrowseRun(key, &copy);
            if (rc != QMV_OK) INFTR_RETURN_RC(RegTS_MapErrors(task, rc));
            int32_t allowed = 0;
            RegSE_QuietIsAccessAllowed(&copy, key, REGSE_CLASS_TSQUEUE, &allowed);
            if (allowed && std::strlen(key) >= 8) break;
        }
        std::memcpy(name, key, sizeof name);
        RegTS_DenormaliseKey(name);
    } else {
        // A command that names no queue finds none.
        if (queueAt < 0) INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_QIDERR, 1));
        nameOf(Options->ArgList[queueAt], name);
        std::memcpy(key, name, sizeof name);
        RegTS_NormaliseKey(key);
        const uint32_t rc = RegTS_GetRun(key, &copy);
        if (rc != QMV_OK) INFTR_RETURN_RC(RegTS_MapErrors(task, rc));
        int32_t allowed = 0;
        RegSE_FastIsAccessAllowed(&copy, key, REGSE_CLASS_TSQUEUE, &allowed);
        if (!allowed) INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_NOTAUTH));
    }

    const uint32_t storage = storageTypeOf(copy);
    uint32_t total = 0;
    uint16_t largest = 0, smallest = 32767, items = 10;
    char buffer[1024];
    for (uint16_t item = 1; item <= items; ++item) {
        uint16_t length = 0;
        const uint32_t rc = DamTS_LocalRead(name, item, sizeof buffer, 0, buffer, &length, &items);
        if (rc == DAMTS_IO_ERROR) INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_INVREQ, 3));
        if (rc == QMV_ABEND) INFTR_RETURN_RC(QMV_ABEND);
        if (rc != QMV_OK && rc != DAMTS_LENGTH_ERROR)
            INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_INVREQ, 4));
        if (storage != DAMTS_STORAGE_MAIN) length = uint16_t(length + DAMTS_KEYSIZE);
        total += length;
        if (length > largest) largest = length;
        if (length < smallest) smallest = length;
    }
    for (int16_t i = 0; i < Options->ListCount; ++i) {
        const PinCA_ArgEntry &a = Options->ArgList[i];
        switch (a.Number) {
        case KOVA_OP_NUMITEMS:
            storeHalf(a, items);
            break;
        case KOVA_OP_FLENGTH:
            storeFull(a, total);
            break;
        case KOVA_OP_LOCATION:
            storeFull(a, uint32_t(storage == DAMTS_STORAGE_MAIN ? LOCATION_MAIN : LOCATION_AUXILIARY));
            break;
        case KOVA_OP_MAXITEMLEN:
            storeHalf(a, largest);
            break;
        case KOVA_OP_MINITEMLEN:
            storeHalf(a, smallest);
            break;
        case KOVA_OP_TSQUEUE:
            if (browse == KOVA_OP_NEXT && a.Area != nullptr) std::memcpy(a.Area, name, 8);
            break;
        default:
            break;
        }
    }
    TasTA_RaiseCondition(0);
    INFTR_RETURN_RC(QMV_OK);
}
