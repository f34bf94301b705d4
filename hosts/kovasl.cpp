// The SNA listener: joins the region under the listener id its listener manager gave it and listens until
// the listener manager stops it.
#include "hosts/hostjoin.h"

#include "com/sn/comsn.h"
#include "tas/ta/tasta.h"

int main(int argc, char **argv) {
    if (const int rc = kovaJoinRegion(argc, argv, SUPPR_PROCESSTYPE_SNALISTN)) return rc;
    ComSN_StartListener();
    TasTA_CauseProcessShutdown();
    return 0;
}
