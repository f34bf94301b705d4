// Services of the object broker for the ORB support in an application server: the object definition of
// Module::Interface from object request support's cache, and the task's abend code.
#include "pin/cb/pincb.h"

#include "base/procwords.h"
#include "com/cb/comcb.h"
#include "pin/cb/src/pincb_int.h"
#include "tas/pr/taspr_tca.h"
#include "tas/ta/tasta_tca.h"

#include <string>

KOVA_EXPORT uint32_t PinCB_RegODLookUp(const char *Name, void *Entry) {
    std::string module(Name), interface;
    // The last "::" separates: X::Y::Z is interface Z of module X::Y.
    const size_t colon = module.rfind(':');
    if (colon != std::string::npos && colon > 0 && module[colon - 1] == ':') {
        interface = module.substr(colon + 1);
        module.resize(colon - 1);
    } else {
        interface.swap(module);
    }
    return ComCB_RegFindObject(module.c_str(), interface.c_str(), "", Entry) == 0 ? QMV_OK : PINCB_WNO_OBJECT;
}

KOVA_EXPORT void PinCB_SetAbCode(uint32_t AbendCode) {
    TasTA_MyTCA()->Task.TasPR.AbendState = TASPR_ABENDSTATE_ABEND;
    if (AbendCode != 0) SupER_StoreAbend(AbendCode);
}
