// The program-running real region: programs and transactions by stanza, notes read back.
#include "test/support/programregion.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace kovatest {

using namespace std::chrono_literals;

// Key line, attribute lines, blank line: RegionRun::addStanza takes the key from before ":\n" and
// ends the stanza at "\n\n", so a builder must keep this shape.
std::string connectionStanza(const std::string &id, const std::string &luName) {
    return id +
           ":\nGroupName=\"\"\nActivateOnStartup=yes\nResourceDescription=\"\"\nAmendCounter=0\nPermanent="
           "no\n"
           "ConnectionType=local_sna\nRemoteLUName=\"" +
           luName +
           "\"\nRemoteNetworkName=\"\"\nSNAConnectName=\"\"\nDefaultSNAModeName=\"\"\nGatewayName=\"\"\n"
           "ListenerName=\"\"\nRemoteTCPAddress=\"\"\nRemoteTCPPort=0\nAllocateTimeout=0\nRemoteCodePageTR="
           "\"\"\n"
           "InService=yes\nOutboundUserIds=not_sent\nRemoteSysSecurity=local\nLinkUserId=\"\"\nTSLKeyMask="
           "none\n"
           "RSLKeyMask=none\nRemoteSysEncrypt=none\n\n";
}

// Rewrites the text of transactionStanza, which must hold DeadLockTimeout=0: without it find gives
// npos and replace throws. With seconds 5 the line becomes DeadLockTimeout=5.
std::string transactionWithTimeout(const std::string &name, const std::string &program, int seconds) {
    std::string s = transactionStanza(name, program);
    const std::string from = "DeadLockTimeout=0";
    s.replace(s.find(from), from.size(), "DeadLockTimeout=" + std::to_string(seconds));
    return s;
}

// io is a bare keyword, while file is put between quotes.
std::string extrapartitionStanza(const std::string &key, const std::string &file, const std::string &io) {
    return key +
           ":\nGroupName=\"\"\nActivateOnStartup=yes\nResourceDescription=\"\"\nAmendCounter=0\nPermanent="
           "no\n"
           "RemoteSysId=\"\"\nRemoteName=\"\"\nRSLKey=public\nDestType=extrapartition\nIOMode=" +
           io + "\nExtrapartitionFile=\"" + file +
           "\"\nWhenOpened=at_startup\nOpenMode=append\nRecordType=line_oriented\nRecordLen=0\n"
           "RecordTerminator=0\nIndirectQueueId=\"\"\nFacilityType=terminal\nRecoveryType=none\n"
           "TriggeredTransId=\"\"\nTriggerLevel=0\nFacilityId=\"\"\nMaxSize=0\nTemplateDefined=no\n\n";
}

// Only the first disk file can be chosen; DiskB stays empty with the status ready.
std::string journalStanza(const std::string &key, const std::string &diskA, bool crucial) {
    return key +
           ":\nGroupName=\"\"\nActivateOnStartup=yes\nResourceDescription=\"\"\nAmendCounter=0\nPermanent="
           "no\n"
           "RSLKey=public\nDiskA=\"" +
           diskA +
           "\"\nDiskB=\"\"\nDiskAStatus=current\nDiskBStatus=ready\nCrucialFlag=" + (crucial ? "yes" : "no") +
           "\nInitialOpenFlag=yes\n\n";
}

// The leading newline does not get into the key, which addStanza takes from after the last newline
// before the colon.
std::string recoverableTSStanza(const std::string &key) {
    // The template's own stanza file ends without the blank line a further stanza needs.
    return "\n" + key +
           ":\nGroupName=\"\"\nActivateOnStartup=yes\nResourceDescription=\"\"\nAmendCounter=0\n"
           "Permanent=no\nRemoteSysId=\"\"\nRemoteName=\"\"\nRSLKey=public\nRecoverFlag=yes\n"
           "TemplateDefined=no\n\n";
}

// more replaces both trigger lines together and must end with a newline, because FacilityId
// follows directly on it.
std::string intrapartitionStanza(const std::string &key, const std::string &recovery,
                                 const std::string &more) {
    return key +
           ":\nGroupName=\"\"\nActivateOnStartup=yes\nResourceDescription=\"\"\nAmendCounter=0\nPermanent="
           "no\n"
           "RemoteSysId=\"\"\nRemoteName=\"\"\nRSLKey=public\nDestType=intrapartition\nIOMode=output\n"
           "ExtrapartitionFile=\"\"\nWhenOpened=at_startup\nOpenMode=append\nRecordType=variable_length\n"
           "RecordLen=0\nRecordTerminator=0\nIndirectQueueId=\"\"\nFacilityType=file\nRecoveryType=" +
           recovery + "\n" + (more.empty() ? "TriggeredTransId=\"\"\nTriggerLevel=0\n" : more) +
           "FacilityId=\"\"\nMaxSize=0\nTemplateDefined=no\n\n";
}

// Only the path is set here. The file appears when a program writes its first note, and until then
// notes() is empty.
void ProgramRegion::SetUp() {
    RealRegion::SetUp();
    notes_ = region_.dataPath() + "/notes";
}

// The file name without its extension becomes the program's name: ABC.so is copied as ABC.so and
// defined as ABC. The directory must hold nothing but programs, as each entry is copied and
// defined. A second call replaces files and definitions, since addStanza drops an older stanza of
// the same key.
void ProgramRegion::addPrograms(const std::string &programs) {
    const std::string bin = dir() + "/bin";
    for (const auto &f : std::filesystem::directory_iterator(programs)) {
        std::filesystem::copy_file(f.path(), bin + "/" + f.path().filename().string(),
                                   std::filesystem::copy_options::overwrite_existing);
        addStanza("PD", programStanza(f.path().stem().string()));
    }
}

// The path leads through programs to its sibling, so programs itself must exist.
void ProgramRegion::addStarter(const std::string &programs) {
    std::filesystem::copy_file(programs + "/../conco_programs/COSTART.so", dir() + "/bin/COSTART.so",
                               std::filesystem::copy_options::overwrite_existing);
    addStanza("PD", programStanza("COSTART"));
}

void ProgramRegion::startWith(const std::string &programs, const std::vector<std::string> &more,
                              std::vector<std::pair<std::string, std::string>> env) {
    std::vector<std::string> args = {"StartType=cold", "FileSystemType=Jorv", "StartupProgList=" + programs};
    args.insert(args.end(), more.begin(), more.end());
    // Added last: start() sets the variables in order and overwrites, so this one wins over a
    // KOVATEST_NOTES in env.
    env.emplace_back("KOVATEST_NOTES", notes_);
    start(args, env);
}

// Differs from startWith only in leaving out StartType=cold. The notes file is not emptied, so a
// key noted in an earlier run satisfies noted() at once.
void ProgramRegion::autoStartWith(const std::string &programs, const std::vector<std::string> &more,
                                  std::vector<std::pair<std::string, std::string>> env) {
    std::vector<std::string> args = {"FileSystemType=Jorv", "StartupProgList=" + programs};
    args.insert(args.end(), more.begin(), more.end());
    env.emplace_back("KOVATEST_NOTES", notes_);
    start(args, env);
}

// from is an offset into messages(), the console's text followed by that of CSMT.out.
size_t ProgramRegion::messageCount(size_t from, const std::string &text) const {
    return countFrom(messages(), from, text);
}

// The search goes on one character after each hit, so overlapping hits count: "aa" stands 3 times
// in "aaaa". A from past the end is cut to the end and finds no text there.
size_t ProgramRegion::countFrom(const std::string &all, size_t from, const std::string &text) {
    size_t n = 0;
    for (size_t at = all.find(text, std::min(from, all.size())); at != std::string::npos;
         at = all.find(text, at + 1))
        ++n;
    return n;
}

// A line is split at its first '=', so a=b=c gives key a the value b=c; a line without one is
// skipped. A file that cannot be opened gives an empty map.
std::map<std::string, std::string> readNotes(const std::string &file) {
    std::map<std::string, std::string> out;
    std::ifstream f(file);
    for (std::string line; std::getline(f, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

std::map<std::string, std::string> ProgramRegion::notes() const {
    return readNotes(notes_);
}

// Reads the file afresh on each try and looks only for the key, whatever its value. A time-out
// returns false without failing the test, so the caller must check the result.
bool ProgramRegion::noted(const std::string &key) const {
    return eventually([&] { return notes().count(key) == 1; }, 60s);
}

// The words may stand in any order but must share one line, each matched as a substring. With no
// words the first line found will do.
bool ProgramRegion::consoleLine(const std::vector<std::string> &words) {
    return eventually(
        [&] {
            // Fetched anew on each try, so that lines written during the wait are seen.
            std::istringstream text(messages());
            for (std::string line; std::getline(text, line);) {
                bool all = true;
                for (const std::string &w : words)
                    all = all && line.find(w) != std::string::npos;
                if (all) return true;
            }
            return false;
        },
        60s);
}

// From "result=0 (OK)" the name result gives "0": the value starts after the '=' and is cut at "
// (". Other names keep their parentheses.
std::string rpccField(const RpccOutput &o, const std::string &name) {
    const size_t at = o.text.find(name + "=");
    if (at == std::string::npos) return "<none>";
    const size_t from = at + name.size() + 1;
    // On a last line without a newline find gives npos, and substr then takes the rest of the
    // text.
    const std::string value = o.text.substr(from, o.text.find('\n', from) - from);
    // A result is followed by its meaning in parentheses.
    return name == "result" ? value.substr(0, value.find(" (")) : value;
}

// Searches the whole tree for the first directory named epmap, since its depth is not fixed here.
// The data path must exist, or the iterator throws.
std::string ProgramRegion::mapDir() const {
    for (const auto &e : std::filesystem::recursive_directory_iterator(region_.dataPath()))
        if (e.is_directory() && e.path().filename() == "epmap") return e.path().string();
    return "";
}

RpccOutput ProgramRegion::rpcc(const std::vector<std::string> &args) const {
    return tool("kovarpcc", args);
}

// Runs the program as a child with its output on a pipe, reads that to the end and then collects
// the exit code.
RpccOutput ProgramRegion::tool(const std::string &program, const std::vector<std::string> &args,
                               bool errors) const {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    // Looked up before the fork, so that an exception from the walk arises in the test and not in
    // a forked copy of it.
    const std::string map = mapDir();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        if (errors) dup2(out[1], 2);
        // Descriptors 1 and 2 now hold the pipe, so the child gives up its originals before the
        // program runs.
        close(out[0]);
        close(out[1]);
        setenv("KOVA_EPMAP_DIR", map.c_str(), 1);
        std::vector<std::string> all = {stage_ + "/bin/" + program, "-r", region_.regionName()};
        all.insert(all.end(), args.begin(), args.end());
        execArgs(all);
    }
    // The pipe reports its end only when every write descriptor is closed, the parent's included;
    // left open, it would keep the read below waiting.
    close(out[1]);
    RpccOutput o;
    // Read before waitpid: a child whose output fills the pipe blocks until somebody reads, and
    // waiting for it first would never end.
    o.text = readToEnd(out[0]);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code and gives -1, which no normal exit can.
    o.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

} // namespace kovatest
