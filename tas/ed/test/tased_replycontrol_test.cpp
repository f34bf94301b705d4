// A region process that died while its task held another terminal for its screens: that terminal's client
// gets its reply control back, so that its next input starts a transaction again.
#include "ter/sh/test/tersh_clients.h"

#include "tas/ed/tased.h"
#include "tas/ed/tased_session.h"

using namespace tershtest;

namespace {

class TasEDReplyControl : public TerSHClients {};

TEST_F(TasEDReplyControl, ADiedTaskThatHeldAnotherTerminalForItsScreensGivesItsReplyControlBack) {
    auto display = client("display");
    ASSERT_EQ(install("KOVADSP1", display->binding()), QMV_OK) << abend();
    ASSERT_TRUE(display->waitCalls(1, std::chrono::seconds(30)));
    // The ended process's task control area and its session, as task control's clean-up hands them over.
    void *p = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(TCA), nullptr, 14, &p), QMV_OK);
    TCA *ended = static_cast<TCA *>(p);
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(TasED_TCA), nullptr, 19, &p), QMV_OK);
    auto *s = static_cast<TasED_TCA *>(p);
    s->IsTerminal = 1;
    std::memcpy(s->ResourceName, "DSP1", 4);
    std::memcpy(s->DisplayTermId, "DSP1", 4);
    s->ResourceUse = s; // only tested for being there
    auto word = [&](size_t at, const void *v) {
        const uint32_t w = uint32_t(reinterpret_cast<uintptr_t>(v));
        std::memcpy(ended->Perm.InfEV_TCAPerm + at, &w, 4);
    };
    word(12, s);
    const struct {
        const char *facility; // the ended task's terminal
        bool attached;        // it held the display terminal when it died
        bool toldOff;
    } rows[] = {{"TOTH", true, true}, {"TOTH", false, false}, {"DSP1", true, false}};
    for (const auto &r : rows) {
        std::memcpy(ended->Task.FacilityId, r.facility, 4);
        word(16, r.attached ? s : nullptr);
        const size_t before = ofOp(*display, "13").size();
        TasED_TerminateProcess(&ended->Task);
        const std::vector<TermClientCall> controls = ofOp(*display, "13");
        ASSERT_EQ(controls.size(), before + (r.toldOff ? 1 : 0)) << r.facility << r.attached;
        if (r.toldOff) {
            EXPECT_EQ(controls.back().at("kind"), "3");
            EXPECT_EQ(controls.back().at("value"), "0");
        }
    }
    StoRE_RegionDeallocate(s, 0);
    StoRE_RegionDeallocate(ended, 0);
}

} // namespace
