// The surrogate of a routed transaction's terminal on the application-owning side: the terminal the first
// message names, and the entry of this region that stands for it (under the terminal's own id, or under
// another id with the terminal's id in its RemoteName).
#include "com/tr/comtr.h"

#include "com/su/comsu.h"
#include "com/su/comsu_tca.h"
#include "com/tr/src/comtr_msg.h"
#include "inf/tr/inftr.h"
#include "reg/te/regte.h"
#include "sup/er/super.h"

#include <cstring>

namespace {

using namespace comtr;

constexpr uint16_t EVENT_FOUND = 29;

// A remotely installed entry stands only for the terminal its partner last routed under that net name.
bool sameNetName(const RegTE_IEntry &e, const char *netName) {
    return e.InstallKind != 1 || std::strcmp(e.RemoteNetName, netName) == 0;
}

} // namespace

KOVA_EXPORT uint32_t ComTR_Xform2ExtractTermId(const uint8_t *Message, uint32_t Length, char *TermId,
                                               uint32_t *DefinitionAvailable, uint32_t *RemoteReset,
                                               char *NetName) {
    TermId[0] = NetName[0] = '\0';
    *DefinitionAvailable = *RemoteReset = 0;
    if (Message == nullptr || Length < 6) return COMTR_RC_MALFORMED;
    const uint32_t attach = uint32_t(ComSU_FSXDecAttachIn(Message, Length, nullptr));
    if (attach == 0 || attach + 6 > Length) return COMTR_RC_MALFORMED;
    // Four fields of a length byte and its bytes from byte 5, then one byte: the net name and the id, all
    // inside the attach header.
    uint32_t at = 5;
    for (int field = 0; field < 4; ++field) {
        if (at >= attach) return COMTR_RC_MALFORMED;
        at += 1u + Message[at];
    }
    at += 1;
    if (at + 12 > attach) return COMTR_RC_MALFORMED;
    if (!textOfEbcdic(Message + at, 8, NetName) || !textOfEbcdic(Message + at + 8, 4, TermId)) {
        TermId[0] = NetName[0] = '\0';
        return COMTR_RC_CONVERSION;
    }
    const uint8_t flags = Message[attach + 4];
    *DefinitionAvailable = (flags & 0x01) != 0 ? 1 : 0;
    *RemoteReset = (flags & 0x02) != 0 ? 1 : 0;
    return 0;
}

KOVA_EXPORT uint32_t ComTR_APPCFindTerm(char *TermId, const char *NetName, const char *SysId) {
    RegTE_IEntry e{};
    bool ownTerminal = false;
    if (RegTE_GetRun(TermId, &e) == QMV_OK) {
        if (sameNetName(e, NetName) && (e.RemoteName[0] == '\0' || std::strcmp(e.RemoteName, TermId) == 0) &&
            std::strcmp(e.RemoteSysId, SysId) == 0 && e.ModelId[0] == '\0')
            return 0;
        ownTerminal = e.InstallKind != 1 && e.Relaying == 0;
    }
    const uint32_t started = RegTE_StartBrowseRun();
    SUPER_ASSERT(started == QMV_OK, COMPONENT, 50, "A57A", SUPER_HALT_TASK,
                 "Bad return %#x from RegTE_StartBrowseRun", started);
    bool found = false;
    char key[REGDC_KEY_MAX + 1];
    while (!found && RegTE_NextBrowseRun(key, &e) == QMV_OK) {
        found = e.ModelId[0] == '\0' && sameNetName(e, NetName) && std::strcmp(e.RemoteName, TermId) == 0 &&
                std::strcmp(e.RemoteSysId, SysId) == 0;
    }
    RegTE_EndBrowseRun();
    if (found) {
        char record[15] = {};
        std::memcpy(record, TermId, strnlen(TermId, 4));
        std::memcpy(record + 5, e.RemoteSysId, strnlen(e.RemoteSysId, 4));
        std::memcpy(record + 10, e.Key, strnlen(e.Key, 4));
        INFTR_EVENT(COMPONENT, EVENT_FOUND, sizeof record, record);
        std::memcpy(TermId, e.Key, strnlen(e.Key, 4));
        TermId[strnlen(e.Key, 4)] = '\0';
        return 0;
    }
    return ownTerminal ? COMTR_RC_OWN_TERMINAL : COMTR_RC_NO_SURROGATE;
}
