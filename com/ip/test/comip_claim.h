// A scripted peer that claims to be REGA, the partner that a real region's kova_tcp connection RGA waits for
// on its listener: the connection's stanza, the install exchange of the claim and the install message read
// back from the region's messages.
#pragma once

#include "com/ip/test/comip_regiona.h"
#include "test/support/tcppartner.h"

#include <string>

namespace comiptest {

inline const kovatest::Bytes CLAIM_NONCE = {1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 121, 98, 219};

// The install message inside one of the region's messages: its type (0 when it holds none), class and the
// nonce and proof records.
struct InstallAnswer {
    uint8_t Type = 0, Class = 0xFF;
    uint16_t Code = 0xFFFF;
    kovatest::Bytes Nonce, Proof, Name, Security; // Name: the value of a sysid or applid record
};
inline InstallAnswer installAnswerOf(const kovatest::Bytes &m) {
    InstallAnswer a;
    if (m.size() < 28 || m[14] != 0x12 || m[15] != 0xFF) return a;
    a.Type = m[16 + 5];
    a.Class = m[16 + 7];
    a.Code = uint16_t(m[16 + 8] << 8 | m[16 + 9]);
    for (size_t at = 28; at + 5 <= m.size();) {
        const size_t n = size_t(m[at]) << 24 | size_t(m[at + 1]) << 16 | size_t(m[at + 2]) << 8 | m[at + 3];
        if (n < 5 || at + n > m.size()) break;
        const kovatest::Bytes value(m.begin() + long(at) + 5, m.begin() + long(at + n));
        if (m[at + 4] == 20) a.Nonce = value;
        if (m[at + 4] == 21) a.Proof = value;
        if (m[at + 4] == 1 || m[at + 4] == 10) a.Name = value;
        if (m[at + 4] == 9) a.Security = value;
        at += n;
    }
    return a;
}

// The kova_tcp connection RGA of listener that waits for REGA at 127.0.0.1 port claimedPort.
inline std::string waitingConnectionStanza(const std::string &listener, int claimedPort) {
    return "RGA:\nGroupName=\"\"\nActivateOnStartup=yes\nResourceDescription=\"\"\nAmendCounter=0\n"
           "Permanent=no\nConnectionType=kova_tcp\nRemoteLUName=\"REGA\"\nRemoteNetworkName=\"\"\n"
           "SNAConnectName=\"\"\nDefaultSNAModeName=\"\"\nGatewayName=\"\"\nListenerName=\"" +
           listener + "\"\nRemoteTCPAddress=\"127.0.0.1\"\nRemoteTCPPort=" + std::to_string(claimedPort) +
           "\nAllocateTimeout=0\nRemoteCodePageTR=\"Xelm-850\"\nInService=yes\n"
           "OutboundUserIds=not_sent\nRemoteSysSecurity=local\nLinkUserId=\"\"\n"
           "TSLKeyMask=none\nRSLKeyMask=none\nRemoteSysEncrypt=none\n\n";
}

// The exchange of peer p sending request (its nonce CLAIM_NONCE) on the region's listener port and proving
// keyText (or none: it never answers the challenge), the region proving regionKey: the reply's class (the
// reply in *answer), -2 when the challenge was not answered, or -1 when no answer came.
inline int claimWith(kovatest::TcpPartner &p, int port, const kovatest::Bytes &request, const char *keyText,
                     InstallAnswer *answer, const char *regionKey) {
    if (!p.connectTo(port) || !p.send(request)) return -1;
    const InstallAnswer challenge = installAnswerOf(p.readMessage(20000));
    if (challenge.Type != 5 || challenge.Nonce.size() != 16) return -1;
    // The region proves the key first.
    EXPECT_EQ(challenge.Proof, partnerProof(false, CLAIM_NONCE.data(), challenge.Nonce.data(), regionKey));
    if (keyText == nullptr) return -2;
    if (!p.send(installMessage(
            6, {{21, partnerProof(true, CLAIM_NONCE.data(), challenge.Nonce.data(), keyText)}})))
        return -1;
    const InstallAnswer reply = installAnswerOf(p.readMessage(20000));
    if (answer != nullptr) *answer = reply;
    return reply.Type == 2 ? reply.Class : -1;
}
// The claim of peer p to be applid (EBCDIC; REGA) at claimedPort.
inline int claimPartner(kovatest::TcpPartner &p, int port, int claimedPort, const char *keyText,
                        const kovatest::Bytes &applid = REGA_EBCDIC, InstallAnswer *answer = nullptr,
                        const char *regionKey = PARTNER_KEY_TEXT) {
    return claimWith(p, port, ccinRequest(claimedPort, CLAIM_NONCE, applid), keyText, answer, regionKey);
}

// A client's install request (kind 1): its applid (EBCDIC), level 2 with no options, and nonce when not
// empty.
inline kovatest::Bytes clientRequest(const kovatest::Bytes &applid,
                                     const kovatest::Bytes &nonce = CLAIM_NONCE) {
    std::vector<std::pair<uint8_t, kovatest::Bytes>> records = {{10, applid}, {4, {1, 0xE0, 0}}};
    if (!nonce.empty()) records.push_back({20, nonce});
    return ccinAttach(1, records, 0, 1);
}

} // namespace comiptest
