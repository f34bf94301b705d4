// The main region process. Region start-up is not part of this build yet: the program finds the region's
// names and directories as every region process does, shows them, and says that the region cannot start.
#include "sup/os/supos_signal.h"
#include "sup/os/supos_traceback.h"
#include "sup/pr/suppr_names.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    // The operator's signals wait for the signal responder: blocked before any thread exists.
    SupOS_BlockOperatorSignals();
    // A program check outside any guarded block leaves a traceback before the process ends.
    SupOS_LoadSymbolEngine();
    SupOS_SetUnhandledExceptionFilter(SupOS_UnhandledExceptionFilter);
    const char *region = nullptr;
    for (int i = 1; i + 1 < argc; i++)
        if (std::strcmp(argv[i], "-r") == 0) region = argv[i + 1];
    const uint32_t rc = SupPR_InitNames(region);
    if (rc != 0) {
        std::fprintf(stderr, "kova: the region's names cannot be established (0x%08X)\n", rc);
        return 1;
    }
    std::printf("region            %s\n", SupPR_GetNames(SUPPR_NAME_REGION));
    std::printf("region directory  %s\n", SupPR_GetNames(SUPPR_NAME_REGION_DIR));
    std::printf("install directory %s\n", SupPR_GetNames(SUPPR_NAME_INSTALL_DIR));
    std::printf("stanza files      %s\n", SupPR_GetNames(SUPPR_NAME_REGION_DATABASE));
    std::printf("kova: region start-up is not built yet; the region does not start.\n");
    return 0;
}
