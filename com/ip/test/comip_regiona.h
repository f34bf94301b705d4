// Region A for the TCP/IP tests: a template region in this test process, whose TCP/IP listener's send
// threads run here too (a process may open sessions towards itself), with the kova_tcp connection "RGB" to
// a scripted partner on a free port of 127.0.0.1 and the listener definition "TCPA" served by this process.
// Application servers are child processes that join the region.
#pragma once

#include "com/dl/comdl.h"
#include "com/ip/comip.h"
#include "com/ip/comip_conv.h"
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
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta.h"
#include "test/support/realregion.h"
#include "test/support/tcppartner.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/hmac.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace comiptest {

using namespace std::chrono_literals;

// A class 0 reply from region REGB.
inline const kovatest::Bytes INSTALL_REPLY = {
    0,  0, 0, 37, 0, 0, 0, 0, 0, 0x03, 0x90, 0x01, 0x00, 0x19, 0x12, 0xFF, 0,    0,   0,
    12, 2, 2, 0,  0, 0, 0, 0, 1, 0,    0,    0,    9,    10,   0xD9, 0xC5, 0xC7, 0xC2};

// The install request region A sends (the attach, the message with its nonce); where the nonce is in it.
inline constexpr size_t INSTALL_REQUEST_SIZE = 89, INSTALL_NONCE_AT = 73;
// The key RGB shares with its partner, as the key file holds it.
inline const char *const PARTNER_KEY_TEXT =
    "00112233445566778899aabbccddeeff0123456789abcdef0f1e2d3c4b5a6978";

// The proof of the requester (or of the side that installs) over both nonces with the partner key.
inline kovatest::Bytes partnerProof(bool requester, const uint8_t *requesterNonce,
                                    const uint8_t *acceptorNonce, const char *keyText = PARTNER_KEY_TEXT) {
    uint8_t key[32];
    for (int i = 0; i < 32; ++i)
        key[i] = uint8_t(std::stoi(std::string(keyText + 2 * i, 2), nullptr, 16));
    std::string text = requester ? "kova install requester" : "kova install acceptor ";
    text.push_back('\0');
    text.append(reinterpret_cast<const char *>(requesterNonce), 16);
    text.append(reinterpret_cast<const char *>(acceptorNonce), 16);
    kovatest::Bytes mac(32);
    unsigned int n = 32;
    HMAC(EVP_sha256(), key, 32, reinterpret_cast<const uint8_t *>(text.data()), text.size(), mac.data(), &n);
    return mac;
}

// An install message of the exchange behind its header and GDS record (session 0; change direction, or the
// conditional end bracket when last): header type, then records {id, value}; a region's (kind 2) or a
// client's (1).
inline kovatest::Bytes installMessage(uint8_t type,
                                      const std::vector<std::pair<uint8_t, kovatest::Bytes>> &records,
                                      bool last = false, uint8_t kind = 2) {
    kovatest::Bytes body = {0, 0, 0, 12, kind, type, 0, 0, 0, 0, 0, uint8_t(records.size())};
    for (const auto &[id, value] : records) {
        const uint32_t n = uint32_t(value.size()) + 5;
        body.insert(body.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), id});
        body.insert(body.end(), value.begin(), value.end());
    }
    kovatest::Bytes m(16);
    ComIP_PutHeader(m.data(), uint32_t(16 + body.size()), 0, 0, 0x03, last ? 0x01 : 0x20);
    ComIP_Put16(m.data() + 12, uint16_t(body.size() + 4));
    ComIP_Put16(m.data() + 14, 0x12FF);
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

// CTIN's name in EBCDIC.
inline const kovatest::Bytes CTIN_EBCDIC = {0xC3, 0xE3, 0xC9, 0xD5};

// The attach of CCIN (or the transaction tpn, four EBCDIC characters) on session with a message of type
// and records of a sender of kind: begin bracket and change direction, as a region's listener sends it.
inline kovatest::Bytes ccinAttach(uint8_t type,
                                  const std::vector<std::pair<uint8_t, kovatest::Bytes>> &records,
                                  uint16_t session = 0, uint8_t kind = 2,
                                  const kovatest::Bytes &tpn = {0xC3, 0xC3, 0xC9, 0xD5}) {
    const kovatest::Bytes m = installMessage(type, records, false, kind);
    // The FMH-5 of the transaction between the header and the record.
    kovatest::Bytes out(m.begin(), m.begin() + 12);
    out.insert(out.end(), {0x0E, 0x05, 0x02, 0xFF, 0x00, 0x03, 0xD1, 0x00, 0x40, 0x04});
    out.insert(out.end(), tpn.begin(), tpn.end());
    out.insert(out.end(), m.begin() + 12, m.end());
    ComIP_PutHeader(out.data(), uint32_t(out.size()), session, 0, 0x0B, 0xA0);
    return out;
}

// REGA's applid in EBCDIC.
inline const kovatest::Bytes REGA_EBCDIC = {0xD9, 0xC5, 0xC7, 0xC1};

// The attach of CCIN with the install request of region applid (EBCDIC; code page 850, its listener port,
// and nonce when it is not empty).
inline kovatest::Bytes ccinRequest(int port, const kovatest::Bytes &nonce,
                                   const kovatest::Bytes &applid = REGA_EBCDIC) {
    std::vector<std::pair<uint8_t, kovatest::Bytes>> records = {
        {10, applid}, {3, {0xF8, 0xF5, 0xF0}}, {2, {0, 2, uint8_t(port >> 8), uint8_t(port)}}};
    if (!nonce.empty()) records.push_back({20, nonce});
    return ccinAttach(1, records);
}

// The scripted partner's side of the install exchange on request (as it read it): its challenge (a nonce and
// its proof), the requester's proof read and checked, then reply. False (with the failure said) otherwise.
inline ::testing::AssertionResult answerInstall(kovatest::TcpPartner &partner, const kovatest::Bytes &request,
                                                const kovatest::Bytes &reply = INSTALL_REPLY) {
    if (request.size() != INSTALL_REQUEST_SIZE)
        return ::testing::AssertionFailure() << "request " << request.size();
    const uint8_t *nonce = request.data() + INSTALL_NONCE_AT;
    const kovatest::Bytes mine = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    if (!partner.send(installMessage(5, {{20, mine}, {21, partnerProof(false, nonce, mine.data())}})))
        return ::testing::AssertionFailure() << "challenge not sent";
    const kovatest::Bytes proof = partner.readMessage();
    const kovatest::Bytes expected = installMessage(6, {{21, partnerProof(true, nonce, mine.data())}});
    if (proof != expected) return ::testing::AssertionFailure() << "the requester's proof is not the key's";
    if (!partner.send(reply)) return ::testing::AssertionFailure() << "reply not sent";
    return ::testing::AssertionSuccess();
}

// Writes text as keys/SYSID.key of the region directory dir, as kovalinkkey makes it.
inline bool writeKeyFile(const std::string &dir, const std::string &sysId, const std::string &text) {
    mkdir((dir + "/keys").c_str(), 0700);
    const std::string path = dir + "/keys/" + sysId + ".key";
    unlink(path.c_str());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string line = text + "\n";
    const bool ok = write(fd, line.data(), line.size()) == ssize_t(line.size());
    close(fd);
    return ok;
}

// A child joins region A as an application server with its conversation layer started.
inline bool joinAsServer() {
    if (dctest::joinStore(2, SUPPR_PROCESSTYPE_APPSERV, true) == nullptr) return false;
    SupOS_IcnvInitProcess();
    ComDL_TaskInit("REGA"); // the handle area, the converters and the TCP/IP provider's start
    return ComDL_MyArea() != nullptr && ComIP_MyProcessState()->LocalSysId[0] != '\0';
}

// A child's conversation of transaction tpn to RGB, sync level none, in a new handle *h: the allocate's
// result, or a nonzero one when the handle or the conversation cannot be made.
inline uint32_t allocateToPartner(const char *tpn, ComDL_Handle_t *h) {
    uint32_t c = 0;
    if (ComDL_CreateHandle(h) != QMV_OK || ComIP_CreateConvId(&c) != 0) return ~0u;
    ComDL_Attributes_t a{};
    std::strcpy(a.PartnerName, "RGB");
    a.SyncLevel = COMDL_SYNCLEVEL_NONE;
    a.SecurityLevel = COMDL_SECURITYLEVEL_NONE;
    const uint32_t rc = ComIP_Allocate(c, "RGB", tpn, 2, &a, 0, 0, 0, nullptr);
    ComDL_HCB_t *hcb = ComDL_HCB(*h);
    hcb->Protocol = COMDL_PROTOCOL_TCPIP;
    hcb->ConvId = c;
    hcb->SyncLevel = COMDL_SYNCLEVEL_NONE;
    std::strcpy(hcb->RemoteSysId, "RGB");
    std::strcpy(hcb->TransId, tpn);
    return rc;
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
        ASSERT_TRUE(writeKeyFile(SupPR_GetNames(SUPPR_NAME_REGION_DIR), "RGB", PARTNER_KEY_TEXT));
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
        // From an empty ring: the events of earlier tests may have filled it to its end, and a reader of the
        // records after an offset finds none once the ring wraps past it.
        tracetest::resetRing();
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
