// Routing on a real TCP/IP conversation of region A's application server: a child that plays one side of a
// routed transaction, a scripted partner that plays the other, and the board of words they share.
#pragma once

#include "com/ip/test/comip_regiona.h"
#include "com/su/comsu_bet.h"
#include "com/tr/test/comtr_region.h"
#include "test/support/tcppartner.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <gtest/gtest.h>
#include <sys/types.h>

namespace comtrtest {

// In a child: joins region A as an application server with task storage and a conversation of TRN1 to the
// partner, over which the task is routed for the held terminal T001 (*held): the conversation, or 0.
inline ComDL_Handle_t routedChildTask(HeldTerminal **held) {
    ComDL_Handle_t h = 0;
    if (!comiptest::joinAsServer() || StoTA_Initialise() != QMV_OK ||
        comiptest::allocateToPartner("TRN1", &h) != 0 || (*held = holdTerminal()) == nullptr)
        return 0;
    std::strcpy((*held)->Entry.Key, "T001");
    TCA_Task &task = TasTA_MyTCA()->Task;
    std::strcpy(task.TranId, "TRN1");
    ComSU_BET &bet = task.TCA_ComSUBET;
    std::strcpy(bet.SysId, "RGB");
    bet.BackEnd = 1;
    bet.Kind = 1;
    bet.Routing.RoutingConv = h;
    task.PrinFacility = &(*held)->Use;
    return h;
}

class RoutingTcp : public comiptest::RegionA {
  protected:
    // Region A's code set is the test's own: the process's goes back at the end, for the tests after it.
    void SetUp() override {
        const char *before = std::getenv("KOVA_OEMCP");
        if (before != nullptr) oemcp_ = before;
        hadOemcp_ = before != nullptr;
        RegionA::SetUp();
    }
    void TearDown() override {
        if (block_ != nullptr) StoRE_RegionDeallocate(block_, 0);
        block_ = nullptr;
        ComTR_XformEndIConv(); // what a test's writer opened in this process
        RegionA::TearDown();
        if (hadOemcp_)
            setenv("KOVA_OEMCP", oemcp_.c_str(), 1);
        else
            unsetenv("KOVA_OEMCP");
    }
    // A zeroed board of Words in region storage, freed at the test's end.
    template <class Words> Words *board() {
        if (StoRE_RegionAllocate(sizeof(Words), nullptr, 28, &block_) != QMV_OK) return nullptr;
        return static_cast<Words *>(std::memset(block_, 0, sizeof(Words)));
    }
    // Starts child name with the board; the partner accepts its connection, answers its install and reads
    // the first flow of its conversation: that flow, or empty with the failure said.
    kovatest::Bytes startChild(kovatest::TcpPartner &partner, const char *name, pid_t *child) {
        if (!listen(partner)) {
            ADD_FAILURE() << "the partner cannot listen";
            return {};
        }
        *child = kovatest::spawnChild(name, {storetest::addressArg(block_)});
        if (!partner.acceptOne(20000)) {
            ADD_FAILURE() << "no connection from " << name;
            return {};
        }
        const ::testing::AssertionResult installed = comiptest::answerInstall(partner, partner.readMessage());
        if (!installed) {
            ADD_FAILURE() << installed.message();
            return {};
        }
        kovatest::Bytes first = partner.readMessage();
        if (first.size() < 12) ADD_FAILURE() << "no first flow: " << hex(first);
        return first.size() < 12 ? kovatest::Bytes{} : first;
    }
    // The session a flow of the conversation names.
    static uint16_t sessionOf(const kovatest::Bytes &flow) { return uint16_t(flow[6] << 8 | flow[7]); }

  private:
    void *block_ = nullptr;
    std::string oemcp_;
    bool hadOemcp_ = false;
};

} // namespace comtrtest
