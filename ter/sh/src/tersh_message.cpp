// The last output of a catalogue message to a client: a message stream built on its terminal's buffer under
// a use of the terminal's entry and sent as the client's last output with an empty end message.
#include "ter/sh/src/tersh_link.h"

#include "reg/dc/regdc_rca.h"
#include "reg/te/regte.h"
#include "ter/bm/terbm.h"
#include "ter/sh/tersh.h"

#include <cstring>

void tersh::sendMessage(const TerSH_TerminalDetails &details, const char *text) {
    char termId[5] = {};
    std::memcpy(termId, details.TermId, strnlen(details.TermId, 4));
    RegDC_UseControl_t *use = nullptr;
    if (RegTE_UseRun(termId, &use) != QMV_OK || use == nullptr) return;
    const bool attached = TerBM_Attach(use) == QMV_OK;
    // A message of a 256-byte text: its orders and attributes stay well inside twice that.
    uint8_t stream[1024];
    uint16_t length = 0;
    if (TerBM_BuildMessage(text, use, stream, &length, sizeof stream) == QMV_OK && length > 0) {
        auto *entry = reinterpret_cast<RegTE_IEntry *>(use->IEntry.get());
        TerSH_SendLast(entry->TerminalDetails, stream, length, "", nullptr);
    }
    if (attached) TerBM_Detach(use);
    RegTE_EndUseRun(use);
}
