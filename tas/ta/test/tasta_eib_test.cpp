// The EIB offsets that programs take from kova_api.h are the fields of the region's EIB, one by one.
#include "pin/ca/kova_api.h"
#include "tas/ta/tasta_tca.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace tasta_eib_test {

TEST(TasTAEib, TheProgramsHeaderNamesTheOffsetOfEveryField) {
    const struct {
        const char *name;
        size_t header, field;
    } fields[] = {
        {"EIBTIME", KOVA_EIB_TIME, offsetof(EIB, EIBTIME)},
        {"EIBDATE", KOVA_EIB_DATE, offsetof(EIB, EIBDATE)},
        {"EIBTRNID", KOVA_EIB_TRNID, offsetof(EIB, EIBTRNID)},
        {"EIBTASKN", KOVA_EIB_TASKN, offsetof(EIB, EIBTASKN)},
        {"EIBTRMID", KOVA_EIB_TRMID, offsetof(EIB, EIBTRMID)},
        {"EIBCPOSN", KOVA_EIB_CPOSN, offsetof(EIB, EIBCPOSN)},
        {"EIBCALEN", KOVA_EIB_CALEN, offsetof(EIB, EIBCALEN)},
        {"EIBAID", KOVA_EIB_AID, offsetof(EIB, EIBAID)},
        {"EIBFN", KOVA_EIB_FN, offsetof(EIB, EIBFN)},
        {"EIBRCODE", KOVA_EIB_RCODE, offsetof(EIB, EIBRCODE)},
        {"EIBDS", KOVA_EIB_DS, offsetof(EIB, EIBDS)},
        {"EIBREQID", KOVA_EIB_REQID, offsetof(EIB, EIBREQID)},
        {"EIBRSRCE", KOVA_EIB_RSRCE, offsetof(EIB, EIBRSRCE)},
        {"EIBSYNC", KOVA_EIB_SYNC, offsetof(EIB, EIBSYNC)},
        {"EIBFREE", KOVA_EIB_FREE, offsetof(EIB, EIBFREE)},
        {"EIBRECV", KOVA_EIB_RECV, offsetof(EIB, EIBRECV)},
        {"EIBATT", KOVA_EIB_ATT, offsetof(EIB, EIBATT)},
        {"EIBEOC", KOVA_EIB_EOC, offsetof(EIB, EIBEOC)},
        {"EIBFMH", KOVA_EIB_FMH, offsetof(EIB, EIBFMH)},
        {"EIBCOMPL", KOVA_EIB_COMPL, offsetof(EIB, EIBCOMPL)},
        {"EIBSIG", KOVA_EIB_SIG, offsetof(EIB, EIBSIG)},
        {"EIBCONF", KOVA_EIB_CONF, offsetof(EIB, EIBCONF)},
        {"EIBERR", KOVA_EIB_ERR, offsetof(EIB, EIBERR)},
        {"EIBERRCD", KOVA_EIB_ERRCD, offsetof(EIB, EIBERRCD)},
        {"EIBSYNRB", KOVA_EIB_SYNRB, offsetof(EIB, EIBSYNRB)},
        {"EIBNODAT", KOVA_EIB_NODAT, offsetof(EIB, EIBNODAT)},
        {"EIBRESP", KOVA_EIB_RESP, offsetof(EIB, EIBRESP)},
        {"EIBRESP2", KOVA_EIB_RESP2, offsetof(EIB, EIBRESP2)},
        {"EIBRLDBK", KOVA_EIB_RLDBK, offsetof(EIB, EIBRLDBK)},
        {"run frame", KOVA_EIB_RUNFRAME, offsetof(EIB, RunFrame)},
    };
    for (const auto &f : fields)
        EXPECT_EQ(f.header, f.field) << f.name;
}

} // namespace tasta_eib_test
