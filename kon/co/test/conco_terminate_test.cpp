// Region control's part of the end of a process: an application server ends the loaded file-control
// switch's backend (its AppServExit operation); other processes leave the backend alone.
#include "kon/co/conco.h"

#include "tas/lu/taslu_switch.h"
#include "tas/ta/tasta.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

namespace conco_terminate_test {

int exits = 0;
uint32_t countExit(void) {
    ++exits;
    return 0;
}

} // namespace conco_terminate_test

using namespace conco_terminate_test;

// In a child: the process type and the switch table are the process's own, and no task control area is
// ended (a recovery server's is not).
KOVATEST_CHILD(conco_terminate_exit) {
    static TasLU_SwitchTable table = {};
    table.AppServExit = countExit;
    FSSwitchTable = &table;
    ConCO_PermAttached = 1; // no share lock to delete
    const struct {
        int32_t type;
        int calls;
    } cases[] = {{SUPPR_PROCESSTYPE_APPSERV, 1}, {SUPPR_PROCESSTYPE_RECSERV, 0}};
    for (const auto &c : cases) {
        exits = 0;
        TasTA_MyTCA()->ProcessType = c.type;
        ConCO_TerminateProcess();
        KOVATEST_CHILD_CHECK(exits == c.calls);
    }
    // A server that never loaded a switch ends without one.
    FSSwitchTable = nullptr;
    TasTA_MyTCA()->ProcessType = SUPPR_PROCESSTYPE_APPSERV;
    ConCO_TerminateProcess();
    return 0;
}

TEST(ConCOTerminateProcess, AnApplicationServerEndsTheSwitchBackendOthersDoNot) {
    EXPECT_EQ(kovatest::runChild("conco_terminate_exit"), 0);
}
