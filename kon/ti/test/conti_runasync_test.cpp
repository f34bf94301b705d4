// The start of one expired element by the interval-control process, in real region storage, while the region
// knows no terminal and no connection: a start for a named terminal is dropped with its message (a trigger's
// too, its name being no connection), and a remote-scheduler start is handed to remote scheduling and stays.
#include "kon/ti/test/conti_queue_fixture.h"

#include "test/support/realregion.h"

#include <cstring>
#include <string>

namespace {

class RunAsyncTran : public ElementQueue {
  protected:
    // A due element of type for terminal and transaction, as the process finds it.
    ConTI_ICE *due(uint32_t type, const char *terminal, const char *transid, const char *destSys = "") {
        ConTI_ICE *ice = create(0);
        ice->Type = type;
        std::strncpy(ice->Terminal, terminal, sizeof ice->Terminal - 1);
        std::strncpy(ice->Transid, transid, sizeof ice->Transid - 1);
        std::strncpy(ice->DestSys, destSys, sizeof ice->DestSys - 1);
        ice->Status = CONTI_ICESTATUS_EXPIRED;
        return ice;
    }
    // Runs a copy of ice as the process does; what the console got.
    static std::string run(const ConTI_ICE *ice) {
        ConTI_ICE copy;
        std::memcpy(static_cast<void *>(&copy), ice, sizeof copy);
        testing::internal::CaptureStderr();
        ConTI_RunAsyncTran(&copy);
        return testing::internal::GetCapturedStderr();
    }
};

} // namespace

TEST_F(RunAsyncTran, AStartForAnUnknownTerminalIsDroppedAndARemoteSchedulerStartIsLeftToRemoteScheduling) {
    const std::string undefined = kovatest::messageName(0x01C0A029u);
    struct Row {
        uint32_t type;
        const char *terminal, *transid, *destSys;
        bool dropped;
    } rows[] = {
        {CONTI_ICETYPE_START, "T001", "TRN1", "", true},
        {CONTI_ICETYPE_START, "T002", "TRN2", "REM1", true},
        {CONTI_ICETYPE_TRIGGER, "T003", "TRN3", "", true},
        {CONTI_ICETYPE_CRSR, "T004", "TRN4", "REM1", false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.terminal);
        ConTI_ICE *ice = due(r.type, r.terminal, r.transid, r.destSys);
        const std::string console = run(ice);
        EXPECT_EQ(console.find(undefined) != std::string::npos, r.dropped) << console;
        EXPECT_EQ(ice->Status, r.dropped ? CONTI_ICESTATUS_MARKED_FOR_DELETE : CONTI_ICESTATUS_EXPIRED);
        if (r.dropped) {
            EXPECT_NE(console.find(r.terminal), std::string::npos) << console;
        }
    }
}
