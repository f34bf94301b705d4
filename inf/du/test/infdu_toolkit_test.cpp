// The toolkit section of a dump: record 3260, then one 3259 per line of each layer in order (the base
// layer, the data-store client behind the loaded file-control switch, the peer-to-peer executive,
// transactional RPC, transactions), and no receiver left behind.
#include "inf/du/test/dumpfile.h"
#include "platform/toolkit/ombrix.h"
#include "platform/wexa/wexa.h"
#include "tas/lu/taslu_switch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace infdu_toolkit_test {

uint32_t switchState() {
    trace_Printf(TRACE_STATE_CLASS, "store: %s", "two sessions");
    trace_Printf(TRACE_STATE_CLASS, "store: %s", "one branch");
    return 0;
}

// The layer of each 3259 of the section: the text before its ':'.
std::vector<std::string> layers(const std::vector<dumptest::Record> &recs) {
    std::vector<std::string> out;
    for (const auto &r : recs)
        if (r.Id == INFDU_REC_TOOLKIT_LINE) {
            const std::string layer = r.Data.substr(0, r.Data.find(':'));
            if (out.empty() || out.back() != layer) out.push_back(layer);
        }
    return out;
}

TEST(InfDUToolkit, EveryLayerInOrderAndTheSwitchOnlyWhenOneIsLoaded) {
    const TasLU_SwitchTable *saved = FSSwitchTable;
    TasLU_SwitchTable table = {};
    table.DumpState = switchState;
    wexa_Reset();
    ASSERT_EQ(wexa_AddPartner("NETA.LU1", 0, "ALIAS"), WEXA_OK);
    struct Case {
        const TasLU_SwitchTable *loaded;
        std::vector<std::string> layers;
    };
    for (const Case &c : {Case{&table, {"drav", "store", "wexa", "trpc", "tran"}},
                          Case{nullptr, {"drav", "wexa", "trpc", "tran"}}}) {
        SCOPED_TRACE(c.loaded != nullptr ? "a switch loaded" : "no switch");
        FSSwitchTable = c.loaded;
        dumptest::DumpDir dir;
        ASSERT_EQ(dir.open(1), 0u);
        EXPECT_EQ(InfDU_OmbrixDump(0), 0u);
        FSSwitchTable = saved;
        const auto recs = dir.records();
        ASSERT_FALSE(recs.empty());
        EXPECT_EQ(recs[0].Id, INFDU_REC_TOOLKIT_START);
        EXPECT_EQ(recs[0].Data, "");
        EXPECT_EQ(layers(recs), c.layers);
        bool partner = false;
        for (const auto &r : recs)
            partner = partner || r.Data == "wexa: partner NETA.LU1";
        EXPECT_TRUE(partner);
        if (c.loaded != nullptr) {
            EXPECT_EQ(recs[2].Data, "store: two sessions");
        }
    }
    wexa_Reset();
    // The receiver went with the section: state output after it reaches no dump file.
    dumptest::DumpDir after;
    ASSERT_EQ(after.open(2), 0u);
    wexa_DumpState();
    drav_DumpState();
    EXPECT_TRUE(after.records().empty());
}

} // namespace infdu_toolkit_test
