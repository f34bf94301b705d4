// The mirror program's dispatch: an external call on a client terminal goes to the external-call server;
// the mirror of shipped requests from other regions is not built yet.
#include "com/fs/comfs.h"

#include "reg/dc/regdc.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "ter/ec/terec.h"

#include <cstring>

namespace {

constexpr int32_t START_TERMINAL = 2;

} // namespace

KOVA_EXPORT uint32_t ComFS_APPCServ(void) {
    const TCA_Task &t = TasTA_MyTCA()->Task;
    if (t.PrinFacility.get() != nullptr && t.StartKind == START_TERMINAL &&
        (std::strncmp(t.TranId, "CPMI", 4) == 0 || t.TranId[0] != 'C'))
        return TerEC_ServerECI();
    KOVA_NOT_BUILT("ComFS_APPCServ: the mirror of shipped requests");
    SupER_StoreAbend(SupER_StrToAb("ANBT", 0));
    return QMV_ABEND;
}
