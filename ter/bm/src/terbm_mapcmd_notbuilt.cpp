// SEND MAP's and RECEIVE MAP's map work comes with map sets: until then the command abends with ANBT.
#include "ter/bm/src/terbm_cmd.h"

#include "sup/er/super.h"

uint32_t TerBM_SendMapStream(PincaOptions *, TerBM_TIOA *, RegTE_IEntry *, TerBM_Control *, bool, uint16_t) {
    KOVA_NOT_BUILT("TerBM_SendMapStream");
    SupER_StoreAbend(SupER_StrToAb("ANBT", 0));
    return QMV_ABEND;
}

uint32_t TerBM_ReceiveMapInput(PincaOptions *, TerBM_TIOA *, RegTE_IEntry *, uint16_t) {
    KOVA_NOT_BUILT("TerBM_ReceiveMapInput");
    SupER_StoreAbend(SupER_StrToAb("ANBT", 0));
    return QMV_ABEND;
}
