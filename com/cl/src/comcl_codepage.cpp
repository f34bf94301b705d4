// The operator's warnings when a partner's code page and its connection's definition disagree. They only
// report: nothing is changed.
#include "com/cl/comcl.h"

#include "reg/co/regco.h"
#include "sup/er/super.h"
#include "sup/os/supos_icnv.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

// Whether the letter P comes out of the converter from localCodeSet to codeSet as the same byte: then
// codeSet is no EBCDIC code page. A converter that cannot be opened says nothing.
bool keepsLetterP(const char *localCodeSet, const char *codeSet) {
    const SupOS_Icnv cd = SupOS_IcnvOpen(codeSet, localCodeSet);
    if (cd == SUPOS_ICNV_INVALID) return false;
    const char in[1] = {'P'};
    char out[8] = {};
    const char *source = in;
    char *target = out;
    uint32_t sourceLength = 1, targetLength = sizeof out;
    const bool same = SupOS_IcnvCode(cd, &source, &sourceLength, &target, &targetLength) == 0 &&
                      sourceLength == 0 && targetLength == sizeof out - 1 && out[0] == 'P';
    SupOS_IcnvClose(cd);
    return same;
}

} // namespace

KOVA_EXPORT void ComCL_CheckCodePage(const char *PartnerCodePage, const char *LocalCodeSet,
                                     const RegCO_IEntry *Connection) {
    const char *defined = Connection->RemoteCodePageTR;
    if (PartnerCodePage != nullptr && PartnerCodePage[0] != '\0') {
        if (std::strcmp(PartnerCodePage, defined) != 0)
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV042062W, 1, defined, Connection->Key, PartnerCodePage,
                      Connection->RemoteLUName);
        return;
    }
    if (defined[0] == '\0' || std::strcmp(defined, LocalCodeSet) == 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV042056W, 1, Connection->Key, Connection->RemoteLUName,
                  LocalCodeSet);
    } else if (keepsLetterP(LocalCodeSet, defined)) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV042056W, 1, Connection->Key, Connection->RemoteLUName,
                  defined);
    }
}
