// Region A for the TCP/IP tests: a template region in this test process, whose TCP/IP listener's send
// threads run here too (a process may open sessions towards itself), with the kova_tcp connection "RGB" to
// a scripted partner on a free port of 127.0.0.1 and the listener definition "TCPA" served by this process.
// Application servers are child processes that join the region.
#pragma once

#include "com/dl/comdl.h"
#include "com/ip/comip.h"
#include "com/ip/comip_flows.h"
#include "com/ip/comip_session.h"
#include "com/ip/src/comip_listener.h"
#include "com/su/comsu.h"
#include "inf/tr/test/inftr_fixture.h"
#include "kon/co/conco_listn.h"
#include "reg/co/regco.h"
#include "reg/dc/test/regdc_region.h"
#include "reg/li/regli.h"
#include "sup/os/supos_icnv.h"
#include "tas/ta/tasta.h"
#include "test/support/realregion.h"
#include "test/support/tcppartner.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace comiptest {

using namespace std::chrono_literals;

// A class 0 reply from region REGB.
inline const kovatest::Bytes INSTALL_REPLY = {
    0,  0, 0, 37, 0, 0, 0, 0, 0, 0x03, 0x90, 0x01, 0x00, 0x19, 0x12, 0xFF, 0,    0,   0,
    12, 2, 2, 0,  0, 0, 0, 0, 1, 0,    0,    0,    9,    10,   0xD9, 0xC5, 0xC7, 0xC2};

// A child joins region A as an application server with its conversation layer started.
inline bool joinAsServer() {
    if (dctest::joinStore(2, SUPPR_PROCESSTYPE_APPSERV, true) == nullptr) return false;
    SupOS_IcnvInitProcess();
    ComDL_TaskInit("REGA"); // the handle area, the converters and the TCP/IP provider's start
    return ComDL_MyArea() != nullptr && ComIP_MyProcessState()->LocalSysId[0] != '\0';
}

// A conversation message of the partner: the header (request header bytes 0 and 2 as given) and body.
inline kovatest::Bytes message(uint16_t session, uint8_t rh0, uint8_t rh2, const kovatest::Bytes &body) {
    kovatest::Bytes m(12 + body.size());
    ComIP_PutHeader(m.data(), uint32_t(m.size()), session, 0, rh0, rh2);
    std::copy(body.begin(), body.end(), m.begin() + 12);
    return m;
}

class RegionA : public dctest::TemplateRegion {
  protected:
    void SetUp() override {
        TemplateRegion::SetUp();
        setenv("KOVA_OEMCP", "850", 1);
        prepareTemplate({}, {});
        ASSERT_FALSE(HasFatalFailure());
        startFromTemplate({"LocalSysId=\"KOVA\"", "LocalLUName=\"\"", "MaxServer=10",
                           ("XPRecvTimeout=" + std::to_string(recvTimeout_)).c_str()});
        ASSERT_FALSE(HasFatalFailure());
        std::strcpy(ConCO_RCAptr->Perm.RegionRecord.get()->RegionName, "rega");
        ASSERT_EQ(TasTA_StartEventResponder(nullptr), 0);
        SupOS_IcnvInit();
        partnerPort_ = kovatest::freeTcpPort();
        RegCO_IEntry e{};
        e.ConnectionType = 2; // kova_tcp
        std::strcpy(e.RemoteLUName, "REGB");
        std::strcpy(e.RemoteTCPAddress, "127.0.0.1");
        std::strcpy(e.ListenerName, "TCPA");
        std::strcpy(e.RemoteCodePageTR, "Xelm-850");
        e.RemoteTCPPort = uint16_t(partnerPort_);
        ASSERT_EQ(RegCO_InsertRun("RGB", &e), QMV_OK);
        testing::internal::CaptureStderr();
        ComSU_InitRegion();
        ComDL_RegionInit(); // the handle pool of the servers' conversation layer
        ComIP_Initialise();
        testing::internal::GetCapturedStderr();
        ConCO_RCAptr->Perm.RegionState = CONCO_STATE_RUNNING; // what is installed from here is checked
        void *pinned = nullptr;
        ASSERT_EQ(RegCO_GetPtrRun("RGB", &pinned, REGDC_DELTAMODE_CANCEL), QMV_OK);
        cd_ = static_cast<RegCO_IEntry *>(pinned);
        ASSERT_EQ(RegCO_DeltaIEntry(pinned, nullptr, REGDC_DELTAMODE_QUICK), QMV_OK); // the entry stays
        ASSERT_EQ(cd_->ConnectionState, 2u);
        ASSERT_TRUE(comip::definitionValid(cd_));

        // The listener definition, served by this process.
        RegLI_IEntry ld{};
        ld.TCPProcessCount = 1;
        std::strcpy(ld.TCPService, "1435");
        std::strcpy(ld.TCPAddress, "127.0.0.1");
        ASSERT_EQ(RegLI_InsertRun("TCPA", &ld), QMV_OK);
        void *def = nullptr;
        ASSERT_EQ(RegLI_GetPtrRun("TCPA", &def, REGDC_DELTAMODE_CANCEL), QMV_OK);
        ASSERT_EQ(RegLI_DeltaIEntry(def, nullptr, REGDC_DELTAMODE_QUICK), QMV_OK);
        comip::L.Definition = static_cast<RegLI_IEntry *>(def);
        void *pib = nullptr;
        ASSERT_EQ(StoRE_RegionAllocate(sizeof(ConCO_PIB), nullptr, 44, &pib), QMV_OK);
        std::memset(pib, 0, sizeof(ConCO_PIB));
        static_cast<ConCO_PIB *>(pib)->ProcessId = uint32_t(getpid());
        comip::L.Definition->ProcessBlock = static_cast<ConCO_PIB *>(pib);
        void *list = nullptr;
        ASSERT_EQ(StoRE_RegionAllocate(13, nullptr, 44, &list), QMV_OK);
        const uint32_t loopback = htonl(INADDR_LOOPBACK);
        std::memcpy(list, &loopback, 4);
        comip::L.Definition->Share.AddressList = list;
        comip::L.Definition->Share.AddressCount = 1;
        comip::L.Cfg = {htons(1435), loopback, nullptr};
        std::strcpy(comip::L.Name, "TCPA");
        comip::L.Pid = uint32_t(getpid());
        comip::L.Connections = 0;
        ComSU_XPInitListener(1);
        ASSERT_EQ(ComSU_ConvertA2EInit(), QMV_OK);
        ASSERT_EQ(comip::startSendThreads(), 0u);
        threads_ = true;
    }
    void TearDown() override {
        if (threads_) {
            for (drav_Thread t : comip::L.SendThreads)
                drav_ThreadCancel(t);
            EXPECT_TRUE(kovatest::eventually(
                [] { return __atomic_load_n(&comip::L.LiveThreads, __ATOMIC_SEQ_CST) == 0; }, 40s));
        }
        ComSU_ConvertEnd(); // a process has few converters
        TemplateRegion::TearDown();
    }
    // The partner listens on the connection's port; when a test running beside this one took it first, on
    // another port that the connection then names.
    bool listen(kovatest::TcpPartner &partner) {
        for (int tries = 0; tries < 20; ++tries) {
            if (partner.listenOn(partnerPort_)) return true;
            partnerPort_ = kovatest::freeTcpPort();
            cd_->RemoteTCPPort = uint16_t(partnerPort_);
        }
        return false;
    }
    // Event records of the listener (component 44) from here on, in this process's trace ring: where they
    // begin.
    uint32_t traceEvents() {
        if (InfTR_TracePtr == nullptr) tracetest::startTrace();
        InfTR_MasterTraceArea *m = InfTR_TracePtr;
        int8_t *table = m->Selector == 1 ? m->LevelTable1 : m->LevelTable2;
        table[44u * INFTR_PROCESS_TYPES + InfTR_CachePtr->ProcessTypeIndex] = 3;
        m->TraceFlagMaster = m->TraceFlagSystem = m->TraceFlagBuffer = 1;
        InfTR_SelectionChanged(m);
        return InfTR_CachePtr->Ring.WriteOffset;
    }
    // The listener's event records since from: {event, data}.
    static std::vector<std::pair<uint32_t, kovatest::Bytes>> eventsSince(uint32_t from) {
        return tracetest::eventsSince(from, 44);
    }
    uint32_t state() {
        SupPR_MutexLockFP(&cd_->ConnectionMutex);
        const uint32_t s = cd_->ConnectionState;
        SupPR_MutexUnlockFP(&cd_->ConnectionMutex);
        return s;
    }
    // XPRecvTimeout of the region: how long a conversation's receive waits before it pings its partner.
    int recvTimeout_ = 0;
    RegCO_IEntry *cd_ = nullptr;
    int partnerPort_ = 0;
    bool threads_ = false;
};

} // namespace comiptest
