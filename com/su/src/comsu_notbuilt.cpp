// Intersystem communication support: bodies of the calls other modules make before this module is built.
#include "com/su/comsu.h"

// The peer-to-peer executive's gateway configuration: nothing is registered with a gateway yet.
KOVA_EXPORT void ComSU_ConfigWexaGwy(RegGA_IEntry *) {
    KOVA_NOT_BUILT("ComSU_ConfigWexaGwy");
}

KOVA_EXPORT void ComSU_UnConfigWexaGwy(RegGA_IEntry *) {
    KOVA_NOT_BUILT("ComSU_UnConfigWexaGwy");
}
