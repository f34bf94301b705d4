// Whether the region has a local SNA listener: a listener definition of protocol SNA.
#include "com/sn/comsn.h"

#include "reg/li/regli.h"

KOVA_EXPORT int32_t ComSN_QueryLocalSNA(void) {
    if (RegLI_StartBrowseRun() != 0) return 0;
    char key[16];
    RegLI_IEntry ld;
    int32_t found = 0;
    while (found == 0 && RegLI_NextBrowseRun(key, &ld) == 0)
        found = ld.Protocol == REGLI_PROTOCOL_SNA ? 1 : 0;
    RegLI_EndBrowseRun();
    return found;
}
