// Auxiliary queues until their file work is built: the queue files are never open, so every auxiliary
// operation answers that the file cannot be used (IOERR at the command) and a queue created for it is
// removed again by its open.
#include "dam/ts/src/damts_int.h"

namespace {

uint32_t unavailable(const char *name) {
    KOVA_NOT_BUILT(name);
    return DAMTS_FILE_UNAVAILABLE;
}

} // namespace

namespace damts {

uint32_t CheckFileOpen(uint32_t) {
    return unavailable("DamTS_CheckFileOpen");
}
uint32_t WriteAux(RegDC_UseControl_t **, const void *, uint16_t, uint16_t *) {
    return unavailable("DamTS_WriteAux");
}
uint32_t WriteAuxRec(RegDC_UseControl_t **, const void *, uint16_t, uint16_t *) {
    return unavailable("DamTS_WriteAuxRec");
}
uint32_t RewriteAux(RegDC_UseControl_t **, const void *, uint16_t, uint16_t *) {
    return unavailable("DamTS_RewriteAux");
}
uint32_t RewriteAuxRec(RegDC_UseControl_t **, const void *, uint16_t, uint16_t *) {
    return unavailable("DamTS_RewriteAuxRec");
}
uint32_t ReadAux(RegDC_UseControl_t **, uint16_t, void **, uint16_t, uint16_t *, PincaOptions *) {
    return unavailable("DamTS_ReadAux");
}
uint32_t DeleteAux(RegDC_UseControl_t **) {
    return unavailable("DamTS_DeleteAux");
}
uint32_t DeleteAuxRec(RegDC_UseControl_t **) {
    return unavailable("DamTS_DeleteAuxRec");
}

} // namespace damts
