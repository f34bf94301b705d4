// A file's hold taken again from what the task's thread remembered: a command that hands on only the entry
// still ends the hold as it was taken, through the store, not through the file class's front, whose trace
// would show the end of a hold it never showed taken.
#include "dam/fi/test/damfi_region.h"
#include "inf/tr/test/inftr_fixture.h"
#include "pin/ca/kova_api.h"

using namespace fctest;

namespace damfi_again_test {

class DamFIAgain : public FileControl {
  protected:
    // FILA, and REMF: a file of another region, whose READ UPDATE keeps a use of its entry.
    std::vector<Def> fileDefinitions() const override {
        std::vector<Def> defs = definitions();
        defs.push_back({"FD",
                        "REMF",
                        {{"ActivateOnStartup", "yes"},
                         {"OpenStatus", "closed"},
                         {"RemoteSysId", "\"REMO\""},
                         {"RemoteName", "\"THEIRS\""},
                         {"BaseName", "\"far\""},
                         {"KeyLen", "8"},
                         {"RecordSize", "40"}}});
        return defs;
    }
};

constexpr uint16_t kRegFIComponent = 70; // the file class's front traces under this component

// The file class's front traced at every level while body runs: the entry records of its members, by name.
std::vector<std::string> frontTraced(const std::function<void()> &body) {
    if (InfTR_CachePtr == nullptr) tracetest::startTrace();
    InfTR_MasterTraceArea *m = InfTR_TracePtr;
    const uint32_t type = InfTR_CachePtr->ProcessTypeIndex;
    int8_t &level =
        (m->Selector == 1 ? m->LevelTable1 : m->LevelTable2)[kRegFIComponent * INFTR_PROCESS_TYPES + type];
    const int8_t savedLevel = level;
    const InfTR_MasterTraceArea saved = *m;
    level = InfTR_LowestLevel(INFTR_CLASS_ENTRY_FINE);
    m->TraceFlagMaster = m->TraceFlagSystem = m->TraceFlagBuffer = 1;
    m->TraceFlagAux = m->TraceFlagUser = 0;
    inftr::useLevels(m, type);
    tracetest::resetRing();
    body();
    std::vector<std::string> names;
    for (const tracetest::Record &r : tracetest::ringRecords()) {
        if (r.header.Component != kRegFIComponent || r.header.Class != INFTR_CLASS_ENTRY_FINE) continue;
        const std::string data(r.data.begin(), r.data.end());
        for (const char *name : {"RegFI_GetPtrRun", "RegFI_DeltaIEntry", "RegFI_DeltaUseIEntry"})
            if (data.find(name) != std::string::npos) names.push_back(name);
    }
    level = savedLevel;
    m->TraceFlagMaster = saved.TraceFlagMaster;
    m->TraceFlagSystem = saved.TraceFlagSystem;
    m->TraceFlagBuffer = saved.TraceFlagBuffer;
    m->TraceFlagAux = saved.TraceFlagAux;
    m->TraceFlagUser = saved.TraceFlagUser;
    InfTR_SelectionChanged(m);
    return names;
}

TEST_F(DamFIAgain, ACommandOnAFileHeldAgainEndsTheHoldAsItWasTaken) {
    ASSERT_EQ(readKey("FILA", key(1)), QMV_OK); // looked up by name, and remembered
    uint32_t rc = 0;
    const std::vector<std::string> traced = frontTraced([&] { rc = readKey("FILA", key(2)); });
    EXPECT_EQ(rc, QMV_OK);
    EXPECT_EQ(traced, std::vector<std::string>{})
        << "held again: neither the hold nor its end is the class's";
    EXPECT_EQ(file("FILA")->Header.HoldingThread, drav_Thread(0));
    EXPECT_EQ(dctest::pinsOf(REGDC_CLASS_FI), 0u);
    ASSERT_EQ(syncpoint(), QMV_OK);
}

// A shipped command that keeps a use of its file's entry turns the hold into the use as the hold was taken:
// held again, through the store. Through the class's front its trace would show a use that ends a hold it
// never showed taken.
TEST_F(DamFIAgain, AShippedCommandKeepsItsUseAsTheHoldWasTaken) {
    std::string k = key(1);
    char area[40];
    auto readUpdate = [&] {
        Command c(KOVA_FN_READ, "REMF");
        c.into(area).ridfld(k.data()).on(DAMFI_OPT_UPDATE);
        return run(c);
    };
    EXPECT_EQ(readUpdate(), QMV_CONDITION); // no connection to REMO: SYSIDERR; the entry is remembered
    EXPECT_EQ(resp(), uint32_t(KOVA_RESP_SYSIDERR));
    ASSERT_EQ(syncpoint(), QMV_OK); // the use ends with the unit of work
    uint32_t rc = 0;
    const std::vector<std::string> traced = frontTraced([&] { rc = readUpdate(); });
    EXPECT_EQ(rc, QMV_CONDITION);
    EXPECT_EQ(traced, std::vector<std::string>{}) << "held again: the use is the store's, not the class's";
    EXPECT_EQ(dctest::pinsOf(REGDC_CLASS_FI), 0u);
    ASSERT_EQ(syncpoint(), QMV_OK);
}

} // namespace damfi_again_test
