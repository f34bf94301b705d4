// The LU0 listener: joins the region under the listener id its listener manager gave it, brings the
// front-end programming interface up, and takes it down when the listener manager stops it.
#include "hosts/hostjoin.h"

#include "com/lu/comlu.h"
#include "tas/ta/tasta.h"

int main(int argc, char **argv) {
    if (const int rc = kovaJoinRegion(argc, argv, SUPPR_PROCESSTYPE_LU0LISTN)) return rc;
    ComLU_StartListener();
    TasTA_CauseProcessShutdown();
    return 0;
}
