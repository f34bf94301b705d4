// Definition stanzas that tests and benchmarks append to a region's tables before it starts.
#pragma once

#include <string>

namespace kovatest {

// A program definition whose file is path (the program's name) in the region's bin directory, the program
// of user exit exitNumber when that is not 0, resident when resident.
std::string programStanza(const std::string &name, const std::string &path = "", int exitNumber = 0,
                          bool resident = false);
// The definition of map set name, whose image of that name is in the region's maps directory.
std::string mapSetStanza(const std::string &name);
// A transaction that any start may run, in every region state, with program as its first program; a
// dynamic one asks the routing exit first; syncpoint is the definition's Syncpoint value.
std::string transactionStanza(const std::string &name, const std::string &program, bool dynamic = false,
                              const std::string &syncpoint = "prompt_finish");
// A transaction defined remote: it runs in the region of connection sysId.
std::string remoteTransactionStanza(const std::string &name, const std::string &sysId);
// A transaction with the invocation modes of the region template's default transaction stanza, which do not
// let it run while the region starts: STARTed then, it waits until the region runs.
std::string runningTransactionStanza(const std::string &name, const std::string &program);
// A listener definition key with Protocol open that starts program (a path, or a name in the install bin
// directory) with the blank-separated words of parameters.
std::string openListenerStanza(const std::string &key, const std::string &program,
                               const std::string &parameters);

// The whole monitoring definition (class MD) with these lines (NAME=value, each ended by a newline) after the
// attributes the template gives, and the user monitoring module.
std::string monitoringDefinition(const std::string &lines, const std::string &module = "");

// A user definition id whose password is hash (a crypt-library hash, "" for none), with operator id opId and
// the transaction and resource security keys of the lists tslKeys and rslKeys ("1|7", "none").
std::string userStanza(const std::string &id, const std::string &hash, const std::string &opId = "",
                       const std::string &tslKeys = "1", const std::string &rslKeys = "none");

// An XA definition key whose switch load file is switchFile and whose open string is open, every operation
// serialised.
std::string xaStanza(const std::string &key, const std::string &switchFile, const std::string &open);

// A key-sequenced file definition key of 8-byte keys and records of recordSize bytes over table of the
// relational backend (its index table + "I"); or, when table is empty, naming file remote of system sysId.
std::string fileStanza(const std::string &key, const std::string &table, int recordSize = 40,
                       const std::string &remote = "", const std::string &sysId = "RGB");

// stanza with the first from in it replaced by to: a value the helpers leave at its default.
std::string replaced(std::string stanza, const std::string &from, const std::string &to);
// Every terminal definition of the region in directory dir (a region's data before it starts) made
// shippable to the regions its transactions are routed to.
void makeTerminalsShippable(const std::string &dir);
// The staged region template's stanza of key in class cls (KOVAPATH's templates/database), "" when none.
std::string templateStanza(const std::string &cls, const std::string &key);

} // namespace kovatest
