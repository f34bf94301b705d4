// The last output of a catalogue message to a client, until the attachment of a terminal's buffer outside
// its task and the message stream are built: nothing is sent.
#include "ter/sh/src/tersh_link.h"

void tersh::sendMessage(const TerSH_TerminalDetails &, const char *) {
    KOVA_NOT_BUILT("TerSH_Message: attach, message stream and send-last");
}
