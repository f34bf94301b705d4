// The surrogate's install on the application-owning side: the request for the terminal's definition, and
// the entry made from the partner's answer, under the terminal's own id or, when that id is another
// terminal's, under a generated one with the terminal's id in RemoteName.
#include "com/tr/comtr.h"

#include "com/tr/src/comtr_msg.h"
#include "reg/te/regte.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "ter/sh/tersh.h"
#include "ter/sh/tersh_install.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

using namespace comtr;

constexpr uint8_t INQUIRE[6] = {0x06, 0x43, 0x80, 0x01, 0x00, 0x00};
constexpr int GENERATED_IDS = 3;

bool taken(const char *id) {
    RegTE_IEntry e{};
    return RegTE_GetRun(id, &e) == QMV_OK;
}

void setId(char *TermId, const char *id) {
    const size_t n = strnlen(id, 4);
    std::memcpy(TermId, id, n);
    TermId[n] = '\0';
}

} // namespace

namespace comtr {

// A stale surrogate (remotely installed and marked for renewal) that holds the net name under another id
// gives it up.
void freeNetName(const char *netName, const char *TermId) {
    char holder[5] = {};
    if (netName[0] == '\0' || TerSH_TermIdFromNetName(holder, netName, 'T') != QMV_OK) return;
    if (std::strcmp(holder, TermId) == 0) return;
    RegTE_IEntry e{};
    if (RegTE_GetRun(holder, &e) == QMV_OK && e.InstallKind == 1 && e.DefinitionStale == 1)
        (void)RegTE_DeleteRun(holder);
}

} // namespace comtr

KOVA_EXPORT uint32_t ComTR_Xform3Inquire(uint8_t **Message, uint32_t *Length) {
    *Message = nullptr;
    *Length = 0;
    void *block = nullptr;
    if (StoTA_TaskPrivateAllocate(nullptr, sizeof INQUIRE, 1, 0, &block, 0, STORAGE_OWNER) != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV028014E, 3, 3);
        return COMTR_RC_NO_STORAGE;
    }
    std::memcpy(block, INQUIRE, sizeof INQUIRE);
    *Message = static_cast<uint8_t *>(block);
    *Length = sizeof INQUIRE;
    return 0;
}

KOVA_EXPORT uint32_t ComTR_InstallShipped(const uint8_t *Message, uint32_t Length, const char *SysId,
                                          char *TermId) {
    if (ComTR_Xform24Classify(Message, Length) != COMTR_KIND_TERMDEF) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV028015E, 3, 2);
        return COMTR_RC_MALFORMED;
    }
    RegTE_IEntry entry{};
    if (ComTR_Xform2BPS(Message, Length, &entry) != 0) return COMTR_RC_NOT_READ;
    freeNetName(entry.NetName, TermId);
    entry.InstallKind = 1;
    RegTE_IEntry held{};
    if (RegTE_GetRun(TermId, &held) == QMV_OK && std::strcmp(held.NetName, entry.NetName) != 0) {
        setId(entry.RemoteName, TermId);
        TerSH_TerminalDetails details{};
        char idState[5] = {};
        for (int tries = 0; tries < GENERATED_IDS; ++tries) {
            // The shell takes the identity part, past the block's length.
            (void)TerSH_GetNewNetName(details.TranId, idState);
            setId(TermId, details.TermId);
            if (!taken(TermId)) break;
        }
    }
    setId(entry.Key, TermId);
    if (RegTE_InsertRun(TermId, &entry) != QMV_OK) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV028032E, 1, TermId, SysId);
        return COMTR_RC_REFUSED;
    }
    return 0;
}
