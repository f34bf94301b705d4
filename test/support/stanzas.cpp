#include "test/support/stanzas.h"

#include "test/support/tempregion.h"

#include <cstdlib>
#include <fstream>

namespace kovatest {

std::string programStanza(const std::string &name, const std::string &path, int exitNumber, bool resident) {
    return name +
           ":\nGroupName=\"\"\nActivateOnStartup=yes\nResourceDescription=\"test program\"\n"
           "AmendCounter=0\nPermanent=no\nEnableStatus=enabled\nRemoteSysId=\"\"\nRemoteName=\"\"\n"
           "TransId=\"\"\nRSLKey=public\nPathName=\"" +
           (path.empty() ? name : path) +
           "\"\nProgType=program\nUserExitNumber=" + std::to_string(exitNumber) +
           "\nTemplateDefined=no\nResident=" + (resident ? "yes" : "no") + "\n\n";
}

std::string mapSetStanza(const std::string &name) {
    return replaced(programStanza(name), "ProgType=program", "ProgType=map");
}

std::string transactionStanza(const std::string &name, const std::string &program, bool dynamic,
                              const std::string &syncpoint) {
    return name +
           ":\nGroupName=\"\"\nActivateOnStartup=yes\nResourceDescription=\"test transaction\"\n"
           "TClass=no\nAmendCounter=0\nPermanent=no\nEnableStatus=enabled\nDynamic=" +
           (dynamic ? "yes" : "no") +
           "\n"
           "RemoteSysId=\"\"\nRemoteName=\"\"\nRSLKey=public\nTSLKey=1\nRSLCheck=none\n"
           "TSLCheck=internal\nTransDump=no\nProgName=\"" +
           program +
           "\"\nTPNSNAProfile=\"\"\nTemplateDefined=no\nIsBackEndDTP=no\nTWASize=0\nPriority=0\n"
           "Purgeability=purgeable\nSyncpoint=" +
           syncpoint +
           "\nDeadLockTimeout=0\nInDoubt=wait_commit\n"
           "UCTranFlag=no\nSNAModeName=\"\"\nLocalQ=no\nTimeout=0\n"
           "InvocationMode=no_facility|output_terminal|in_out_terminal|comms_link|user_start|ATI_start|"
           "internal_ATI_start|triggered_start|at_startup|at_normal_running|at_shutdown_start|"
           "at_shutdown_end|at_immediate_shutdown\nMaxTaskCPU=0\nPrinterComp=no\n\n";
}

std::string fileStanza(const std::string &key, const std::string &table, int recordSize,
                       const std::string &remote, const std::string &sysId) {
    return key +
           ":\nGroupName=\"\"\nActivateOnStartup=yes\nResourceDescription=\"\"\nAmendCounter=0\n"
           "Permanent=no\nEnableStatus=enabled\nRemoteSysId=\"" +
           (remote.empty() ? "" : sysId) + "\"\nRemoteName=\"" + remote +
           "\"\nRSLKey=public\nErrorIsolation=on\nOpenStatus=closed\nReadOpt=readable\nUpdateOpt=updatable\n"
           "BrowseOpt=browsable\nAddOpt=addable\nDeleteOpt=deletable\nEmptyOpt=do_not_empty\nBaseName=\"" +
           table + "\"\nFileServer=\"\"\nIndexName=\"" + (table.empty() ? "" : table + "I") +
           "\"\nRecoverStatus=recoverable\nTemplateDefined=no\nKeyLen=8\nRecordSize=" +
           std::to_string(recordSize) + "\nPrePages=0\n\n";
}

std::string monitoringDefinition(const std::string &lines, const std::string &module) {
    return "\n:ml13\nResourceDescription=\"\"\nAmendCounter=0\nModifiable=no\nConversational=no\n"
           "AdminConsoleMonitorStatus=no\nAdminConsoleMonitorPort=0\nUserMonitorModule=\"" +
           module + "\"\n" + lines;
}

std::string runningTransactionStanza(const std::string &name, const std::string &program) {
    std::string stanza = transactionStanza(name, program);
    const size_t at = stanza.find("InvocationMode=");
    stanza.replace(at, stanza.find('\n', at) - at,
                   "InvocationMode=no_facility|output_terminal|in_out_terminal|comms_link|user_start|"
                   "ATI_start|internal_ATI_start|triggered_start|at_normal_running");
    return stanza;
}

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

std::string remoteTransactionStanza(const std::string &name, const std::string &sysId) {
    return replaced(transactionStanza(name, ""), "RemoteSysId=\"\"", "RemoteSysId=\"" + sysId + "\"");
}

void makeTerminalsShippable(const std::string &dir) {
    const std::string wd = dir + "/database/WD/WD.stanza";
    std::string text = readFile(wd);
    for (size_t at = text.find("IsShippable=no"); at != std::string::npos;
         at = text.find("IsShippable=no", at))
        text.replace(at, 14, "IsShippable=yes");
    std::ofstream(wd, std::ios::trunc) << text;
}

std::string templateStanza(const std::string &cls, const std::string &key) {
    const char *stage = std::getenv("KOVAPATH");
    const std::string all = readFile(std::string(stage != nullptr ? stage : ".") + "/templates/database/" +
                                     cls + "/" + cls + ".stanza");
    const size_t at = all.find("\n" + key + ":\n");
    if (at == std::string::npos) return "";
    const size_t end = all.find("\n\n", at + 1);
    return all.substr(at + 1, end == std::string::npos ? end : end - at);
}

} // namespace kovatest
