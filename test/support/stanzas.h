// Definition stanzas that tests and benchmarks append to a region's tables before it starts.
#pragma once

#include <string>

namespace kovatest {

// A listener definition key with Protocol open that starts program (a path, or a name in the install bin
// directory) with the blank-separated words of parameters.
std::string openListenerStanza(const std::string &key, const std::string &program,
                               const std::string &parameters);

} // namespace kovatest
