// Which code page and integer format a task announces for the data it is about to ship, and whether the
// partner should run the mirror that converts (CPMI) or the one that takes EBCDIC as it is (CVMI).
#include "com/fs/comfs.h"

#include "com/fs/comfs_tca.h"
#include "sup/os/supos_icnv.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"

#include <cstdio>
#include <cstring>

KOVA_EXPORT uint32_t ComFS_SetDataConversionInfo(const char *ResourceName, int32_t RequestClass,
                                                 int32_t *PIPWanted, char *TransId, char *CodePage,
                                                 int32_t *Platform) {
    (void)ResourceName;
    (void)RequestClass;
    const ComFS_TaskArea *area = TasTA_TheTCA != nullptr ? &TasTA_TheTCA->Task.TCA_ComFS.Area : nullptr;
    // A mirror ships its data onward in the code page they were converted into, or, unconverted, in its
    // partner's; any other task in the region's own.
    const char *name = SupOS_LangInfo();
    int32_t platform = COMFS_PLATFORM_INTEL;
    if (area != nullptr && area->DataCodePage[0] != '\0') {
        name = area->DataCodePage;
        platform = area->DataPlatform;
    } else if (area != nullptr && area->PartnerCodePage[0] != '\0') {
        name = area->PartnerCodePage;
        platform = area->PartnerPlatform;
    }
    std::snprintf(CodePage, 80, "%s", name);
    *Platform = platform;
    if (ComFS_IsCodePageEBCDIC(CodePage)) {
        *PIPWanted = 0;
        if (std::strcmp(TransId, "CPMI") == 0) std::memcpy(TransId, "CVMI", 4);
    } else {
        *PIPWanted = 1;
    }
    return QMV_OK;
}
