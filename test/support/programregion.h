// A real region that runs C programs of a module's tests: the programs copied into its bin directory and
// defined by stanza, transactions defined by stanza, a cold start, and the notes the programs append to a
// file (key=value lines, utxprog.h) read back.
#pragma once

#include "test/support/realregion.h"
#include "test/support/stanzas.h"

#include <map>
#include <string>
#include <vector>

namespace kovatest {

// A transaction as transactionStanza makes it, whose deadlock time-out is seconds.
std::string transactionWithTimeout(const std::string &name, const std::string &program, int seconds);
// An extrapartition queue on file (a name in the region's data directory) in direction io ("input" or
// "output"), line-oriented records appended.
std::string extrapartitionStanza(const std::string &key, const std::string &file, const std::string &io);
// User journal key whose first file is diskA ("" for the default name), current, opened at start.
std::string journalStanza(const std::string &key, const std::string &diskA, bool crucial);

// An intrapartition transient-data queue of recovery type recovery ("none", "physical", "logical"); more,
// when given, stands for the lines TriggeredTransId and TriggerLevel.
std::string intrapartitionStanza(const std::string &key, const std::string &recovery,
                                 const std::string &more = "");

// A local-SNA connection definition id whose partner LU is luName, in service.
std::string connectionStanza(const std::string &id, const std::string &luName);

// A temporary-storage queue definition for the queues whose names begin with key, recoverable.
std::string recoverableTSStanza(const std::string &key);

// The notes of a notes file (key=value lines; the last value of a key).
std::map<std::string, std::string> readNotes(const std::string &file);

// What kovarpcc printed and its exit code.
struct RpccOutput {
    int exit = -1;
    std::string text;
};
// The value of the line "name=value" of o, or "<none>".
std::string rpccField(const RpccOutput &o, const std::string &name);

class ProgramRegion : public RealRegion {
  protected:
    using RealRegion::RealRegion;
    void SetUp() override;
    // Copies every program of directory programs into the region and defines it.
    void addPrograms(const std::string &programs);
    // Copies in and defines region control's tests' start-up program COSTART, which STARTs the
    // transactions KOVATEST_START names; programs is a module's test programs' directory (a sibling of
    // region control's).
    void addStarter(const std::string &programs);
    // Starts a cold region whose start-up program list is programs; the programs see the notes file.
    void startWith(const std::string &programs, const std::vector<std::string> &more = {},
                   std::vector<std::pair<std::string, std::string>> env = {});
    // The same as an auto start of the region made before.
    void autoStartWith(const std::string &programs, const std::vector<std::string> &more = {},
                       std::vector<std::pair<std::string, std::string>> env = {});
    // How often text stands in the region's messages from offset from on.
    size_t messageCount(size_t from, const std::string &text) const;
    // How often text stands in all from offset from on.
    static size_t countFrom(const std::string &all, size_t from, const std::string &text);
    std::map<std::string, std::string> notes() const;
    // Waits up to 60 s for the notes to hold key.
    bool noted(const std::string &key) const;
    // Waits up to 60 s for a line of the console or of CSMT that holds every one of words.
    bool consoleLine(const std::vector<std::string> &words);

    // The region's endpoint map directory, made by its start-up under its data path ("" before).
    std::string mapDir() const;
    // kovarpcc with args after -r REGION, over the region's map: its exit code and standard output.
    RpccOutput rpcc(const std::vector<std::string> &args) const;
    // The same of the stage's program program; with errors its standard error comes with the output.
    RpccOutput tool(const std::string &program, const std::vector<std::string> &args,
                    bool errors = false) const;

    std::string notes_;
};

} // namespace kovatest
