// Two real regions A and B that converse over TCP/IP, for intersystem tests: each with a data path, registry
// and queue tables of its own and its TCP/IP listener "TCP" on a free port of an address of its own (A's
// 127.0.0.1, B's 127.0.0.2, as a partner on another machine has one), A with the kova_tcp connection "RGB"
// to B and B with "RGA" to A. Both are started and stopped together; the end of a test kills both sessions
// and removes what they made, whatever happened.
#pragma once

#include "test/support/execargs.h"
#include "test/support/kovatest.h"
#include "test/support/realregion.h"
#include "test/support/tcprelay.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kovatest {

// What a connection definition of the pair says of its partner's attaches, beyond the pair's defaults.
struct PartnerSecurity {
    std::string RemoteSysSecurity = "local"; // local, verify or trusted
    std::string LinkUserId;
    std::string OutboundUserIds = "not_sent"; // not_sent, sent, sent_only
};

class TwoRegions : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Before start: the stanzas of the connection that region `in` holds for its partner.
    void secureConnection(RegionRun &in, const PartnerSecurity &security);
    // Copies every program of directory programs (or the one program file) into both regions and defines it
    // in each.
    void addPrograms(const std::string &programs);
    // Cold-starts both (extra after the pair's own arguments) and waits until both run and both listeners
    // listen, and both executives once connectExecutives was called (both start again on other ports when a
    // port found free was taken before a listener bound it); a fatal failure otherwise, with the consoles.
    void startBoth(const std::vector<std::string> &extra = {});
    // Before startBoth: A's connection RGB goes to B's listener through a relay of the test's (started, on
    // B's address, its target kept at B's port), which a test can tell to change, drop or cut messages.
    TcpRelay &relayAToB();
    // Before startBoth: each region's executive listens on a listener "WEXA" of a free port of its address, A
    // with the wexa_tcp connection "WXB" to B and B with "WXA" to A, proven to each other by the pair's key.
    void connectExecutives();
    // After connectExecutives, before startBoth: A's WXB goes to B's executive through a relay of the
    // test's (on B's address), which a test can cut.
    TcpRelay &relayExecutiveAToB();
    // Starts region r again as an auto start, and waits as startBoth does (starting it once more when its
    // ports were taken while it was down).
    void restart(RegionRun &r);
    // The notes the programs of region r appended (key=value lines), and a wait of up to 60 s for key.
    std::map<std::string, std::string> notes(const RegionRun &r) const;
    bool noted(const RegionRun &r, const std::string &key) const;
    std::string notesFile(const RegionRun &r) const;
    // The connection stanza of the pair's kova_tcp connection key to partner's LU name on port of address.
    std::string connectionStanza(const std::string &key, const std::string &partnerLU, int port,
                                 const PartnerSecurity &security,
                                 const std::string &address = ADDRESS_A) const;
    // The partner's LU name: its region name (the template gives no LocalLUName).
    static std::string luName(const RegionRun &r) { return r.region_.regionName(); }
    // Both consoles, for failure messages.
    std::string consoles() const;
    // The stacks of every thread of every process of both regions, for the failure of a wait.
    std::string stacks() const;
    // A file of name in the test's own directory (owner-only, made at the first call, removed whole at
    // TearDown once both regions ended), for files both regions are told of through their environment (a
    // hold point's): no other program or test can meet a name there.
    std::string holdPath(const std::string &name);
    // Whether a line of region r's messages says that transaction tran's task abended with code.
    static bool abended(const RegionRun &r, const std::string &tran, const std::string &code);
    // kovarpcc -r REGION args against region r.
    static Ran rpcc(const RegionRun &r, const std::vector<std::string> &args);
    // The staged tool program (kovactl, ...) with -r REGION args against region r.
    static Ran tool(const RegionRun &r, const std::string &program, const std::vector<std::string> &args);

    // The address each region's listeners name; nothing of the pair's reaches B at another.
    static constexpr const char *ADDRESS_A = "127.0.0.1", *ADDRESS_B = "127.0.0.2";
    const char *address(const RegionRun &r) const { return &r == &b_ ? ADDRESS_B : ADDRESS_A; }

    RegionRun a_, b_;
    int portA_ = 0, portB_ = 0; // the ports of the listeners "TCP" (of ADDRESS_A and ADDRESS_B)
    int wexaA_ = 0, wexaB_ = 0; // the executives' ports, once connectExecutives chose them
    // Set before startBoth: more start arguments and environment of one region.
    std::vector<std::string> extraA_, extraB_;
    std::vector<std::pair<std::string, std::string>> envA_, envB_;
    PartnerSecurity securityA_, securityB_; // of A's RGB and of B's RGA
    // Set before startBoth: B holds no definition of A, whose CCIN install then makes B's entry for it,
    // named from A's LU name (B holds the pair's key under that sysid).
    bool bDefinesA_ = true;
    // The sysid a partner of LU name lu gets where no definition expects it.
    static std::string derivedSysId(const std::string &lu);
    // Set before startBoth: the ActionOnExit of a region's listener "TCP" (empty: the attribute left out).
    std::string listenerExitA_, listenerExitB_;

  private:
    std::vector<std::unique_ptr<ScopedEnv>> env_;
    std::string holdDir_; // made by holdPath
    std::unique_ptr<TcpRelay> relay_, executiveRelay_;
    bool executives_ = false;                                  // connectExecutives was called
    std::string executiveConnection(bool ofA, int port) const; // the wexa_tcp connection stanza of A or B
    void chooseExecutivePorts();
    void defineExecutives(); // both regions' WEXA listeners and wexa_tcp connections, on the chosen ports
    // How often a region's console said that its listener "TCP" and its executive listen or cannot.
    struct Listens {
        size_t tcp, tcpFailed, executive, executiveFailed;
    };
    static Listens listens(const RegionRun &r);
    // Whether region r's listeners listen (or one could not: taken) since before; its executive's too once
    // connectExecutives was called.
    bool listening(const RegionRun &r, const Listens &before, bool &taken) const;
    std::vector<std::pair<std::string, std::string>> envOf(const RegionRun &r) const;
    std::vector<std::string> args_;
};

} // namespace kovatest
