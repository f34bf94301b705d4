#include "test/support/stanzas.h"

namespace kovatest {

std::string openListenerStanza(const std::string &key, const std::string &program,
                               const std::string &parameters) {
    return key +
           ":\nGroupName=\"\"\nActivateOnStartup=yes\nResourceDescription=\"open listener\"\n"
           "AmendCounter=0\nPermanent=no\nProtocol=open\nTCPAddress=\"\"\nTCPService=\"\"\nTCPProcessCount="
           "1\n"
           "SNAServerTransport=TCP\nSNAServerIdentifier=\"\"\nSNAServerNodeName=\"\"\nNamedPipeName=\"\"\n"
           "KOVAUserId=\"\"\nSSLKeyFile=\"\"\nSSLKeyPassword=\"\"\nSSLAuthentication=no\nSSLEncryption=no\n"
           "SSLCertificate=\"\"\nSSLSessionTimeout=0\nStartPhase=normal\nActionOnExit=ignore\nOpenPathname="
           "\"" +
           program + "\"\nOpenInitParmString=\"" + parameters + "\"\n";
}

std::string userStanza(const std::string &id, const std::string &hash, const std::string &opId,
                       const std::string &tslKeys, const std::string &rslKeys) {
    return id +
           ":\nGroupName=\"\"\nActivateOnStartup=yes\nResourceDescription=\"\"\nAmendCounter=0\n"
           "Permanent=no\nTSLKeyList=" +
           tslKeys + "\nRSLKeyList=" + rslKeys + "\nPriority=0\nOpID=\"" + opId + "\"\nKOVAPassword=\"" +
           hash + "\"\n\n";
}

std::string xaStanza(const std::string &key, const std::string &switchFile, const std::string &open) {
    return key +
           ":\nGroupName=\"\"\nActivateOnStartup=yes\nResourceDescription=\"\"\nAmendCounter=0\n"
           "Permanent=no\nSwitchLoadFile=\"" +
           switchFile + "\"\nXAOpen=\"" + open + "\"\nXAClose=\"\"\nXASerialize=all_operations\n\n";
}

std::string replaced(std::string stanza, const std::string &from, const std::string &to) {
    stanza.replace(stanza.find(from), from.size(), to); // out_of_range when from is not there
    return stanza;
}

} // namespace kovatest
