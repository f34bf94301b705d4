// Definition stanzas that tests and benchmarks append to a region's tables before it starts.
#pragma once

#include <string>

namespace kovatest {

// A listener definition key with Protocol open that starts program (a path, or a name in the install bin
// directory) with the blank-separated words of parameters.
std::string openListenerStanza(const std::string &key, const std::string &program,
                               const std::string &parameters);

// A user definition id whose password is hash (a crypt-library hash, "" for none), with operator id opId and
// the transaction and resource security keys of the lists tslKeys and rslKeys ("1|7", "none").
std::string userStanza(const std::string &id, const std::string &hash, const std::string &opId = "",
                       const std::string &tslKeys = "1", const std::string &rslKeys = "none");

// An XA definition key whose switch load file is switchFile and whose open string is open, every operation
// serialised.
std::string xaStanza(const std::string &key, const std::string &switchFile, const std::string &open);

// stanza with the first from in it replaced by to: a value the helpers leave at its default.
std::string replaced(std::string stanza, const std::string &from, const std::string &to);

} // namespace kovatest
