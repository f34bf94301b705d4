// The reader of an IIOP listener definition's TCPService, apart from the set-up that halts on its failure.
#pragma once

#include <string>

struct RegLI_IEntry;
struct ComCB_QueryArea;

namespace comcb {

// Fills q's port, user, password, transaction and NoInit from li's TCPService (keyword or plain form) and
// checks the user: false at the first error. masked receives the text with every P= value as '#'.
bool readService(const RegLI_IEntry *li, ComCB_QueryArea *q, std::string &masked);

} // namespace comcb
