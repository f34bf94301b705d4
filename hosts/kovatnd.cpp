// kovatnd: the region's TN3270 gateway (com/tn).
#include "com/tn/comtn.h"

int main(int argc, char **argv) {
    return ComTN_Main(argc, argv);
}
