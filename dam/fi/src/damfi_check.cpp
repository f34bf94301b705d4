// The checks every file command shares: LENGTH and KEYLENGTH against the open file, a record identifier
// made of one repeated byte, the program's areas of a command that is shipped, and the mapping of the
// switch's return codes to EIBRESP.
#include "dam/fi/src/damfi_int.h"

#include "pin/ca/kova_api.h"
#include "sup/er/super.h"

#include <algorithm>
#include <cstring>

using damfi::has;

namespace {

// A half-word length option, 0 when negative.
uint32_t lengthOf(int16_t half) {
    return uint32_t(std::max<int16_t>(half, 0));
}

} // namespace

uint32_t damfi::checkShippedAreas(const PincaOptions *o) {
    const PincaValues &v = o->Values;
    const uint32_t f = o->Function;
    const auto usable = [](const void *area, uint32_t length, int32_t write) {
        return area == nullptr || SupOS_CheckArea(area, length, write) == QMV_OK;
    };
    if (DamFI_CarriesRid(f) && has(o, DAMFI_OPT_RIDFLD)) {
        // A browse read always gives the key back, a WRITE by RBA the record's address.
        const bool written = DamFI_ReadsNext(f) || (f == KOVA_FN_WRITE && has(o, DAMFI_OPT_RBA));
        const bool byNumber = has(o, DAMFI_OPT_RBA) || has(o, DAMFI_OPT_RRN);
        const uint32_t length = byNumber ? 4u : has(o, DAMFI_OPT_KEYLENGTH) ? lengthOf(v.KEYLENGTH.Half) : 0u;
        if (!usable(v.RIDFLD.Ptr, length, written ? 1 : 0)) return QMV_ABEND;
    }
    if ((f == KOVA_FN_WRITE || f == KOVA_FN_REWRITE) && has(o, DAMFI_OPT_FROM) && has(o, DAMFI_OPT_LENGTH) &&
        !usable(v.FROM.Ptr, lengthOf(v.LENGTH.Half), 0))
        return QMV_ABEND;
    if (DamFI_ReadsRecord(f)) {
        if (has(o, DAMFI_OPT_SET) && !usable(v.SET.Ptr, sizeof(void *), 1)) return QMV_ABEND;
        if (has(o, DAMFI_OPT_INTO) && has(o, DAMFI_OPT_LENGTH) &&
            !usable(v.INTO.Ptr, lengthOf(v.LENGTH.Half), 1))
            return QMV_ABEND;
        if (has(o, DAMFI_OPT_LENGTH) && !usable(v.LENGTH_2.Ptr, 2, 1)) return QMV_ABEND;
    }
    if (f == KOVA_FN_DELETE && has(o, DAMFI_OPT_NUMREC) && !usable(v.NUMREC.Ptr, 2, 1)) return QMV_ABEND;
    return QMV_OK;
}

KOVA_EXPORT uint32_t DamFI_LengthValidate(PincaOptions *Opts, RegFI_IEntry *IEntry, TCA_Task *Task) {
    if (has(Opts, DAMFI_OPT_SET)) return QMV_OK;
    const DamFS_FileInfo &fi = damfi::info(IEntry);
    const bool length = has(Opts, DAMFI_OPT_LENGTH);
    if (fi.RecordFormat == DAMFS_RECORD_FORMAT_FIXED) {
        // A fixed record with another length is read or written all the same; the command ends LENGERR.
        if (length && Opts->Values.LENGTH.Half != int32_t(fi.MaxRecordLength))
            damfi::setResp(Task, KOVA_RESP_LENGERR);
        return QMV_OK;
    }
    const bool write = Opts->Function == KOVA_FN_WRITE;
    if (!length && (write || has(Opts, DAMFI_OPT_INTO))) {
        damfi::setResp(Task, KOVA_RESP_LENGERR);
        return QMV_CONDITION;
    }
    return QMV_OK;
}

KOVA_EXPORT uint32_t DamFI_KeyLenValidate(PincaOptions *Opts, RegFI_IEntry *IEntry, TCA_Task *Task) {
    if (!has(Opts, DAMFI_OPT_KEYLENGTH)) return QMV_OK;
    const int16_t keyLength = Opts->Values.KEYLENGTH.Half;
    const uint16_t fileKey = damfi::info(IEntry).KeyLen;
    const bool generic = has(Opts, DAMFI_OPT_GENERIC);
    if (generic && has(Opts, DAMFI_OPT_EQUAL) && keyLength == 0) {
        damfi::setResp(Task, KOVA_RESP_NOTFND);
        return QMV_CONDITION;
    }
    if ((!generic && uint16_t(keyLength) != fileKey) ||
        (generic && (keyLength < 0 || keyLength >= fileKey))) {
        damfi::setResp(Task, KOVA_RESP_INVREQ);
        return QMV_CONDITION;
    }
    return QMV_OK;
}

KOVA_EXPORT int32_t DamFI_CheckRid(const void *Buffer, uint8_t Value, int16_t Length) {
    const unsigned char *b = static_cast<const unsigned char *>(Buffer);
    for (int32_t i = 0; i < Length; ++i)
        if (b[i] != Value) return 0;
    return 1;
}

KOVA_EXPORT uint32_t DamFI_FSErrorToResp(uint32_t Code, TCA_Task *Task) {
    struct Row {
        uint32_t code, resp;
    };
    static constexpr Row kRows[] = {
        {0x0C800001u, KOVA_RESP_DUPKEY},  {0x0C800005u, KOVA_RESP_ENDFILE}, {0x0CA00002u, KOVA_RESP_NOTFND},
        {0x0CA00003u, KOVA_RESP_ILLOGIC}, {0x0CA00004u, KOVA_RESP_IOERR},   {0x0CA00005u, KOVA_RESP_ILLOGIC},
        {0x0CA00006u, KOVA_RESP_INVREQ},  {0x0CA00007u, KOVA_RESP_INVREQ},  {0x0CA00009u, KOVA_RESP_NOSPACE},
        {0x0CA0000Au, KOVA_RESP_DUPREC},  {0x0CA0000Cu, KOVA_RESP_LENGERR}, {0x0CA0000Du, KOVA_RESP_ILLOGIC},
        {0x0CA0000Fu, KOVA_RESP_IOERR},   {0x0CC00003u, KOVA_RESP_LENGERR},
    };
    if (Code == 0x0CC00001u) { // the data store resolved a deadlock by rolling the work back
        damfi::setResp(Task, 0);
        return damfi::abend("AKCS");
    }
    uint32_t r = KOVA_RESP_ILLOGIC;
    for (const Row &row : kRows)
        if (row.code == Code) r = row.resp;
    damfi::setResp(Task, r);
    return QMV_CONDITION;
}
