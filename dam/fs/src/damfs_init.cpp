// The backend's life in a region: its start in the main process (layouts checked, the region section set
// up, descriptors of the queue files an earlier run left open closed), its shutdown (every block and
// descriptor of the region; other servers are handed theirs on event 7) and the start of each task.
#include "damfs_int.h"

#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_event.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>

namespace {

void taskExit(uint32_t status) {
    DamFS_TaskExit(status);
}

// Closes the queue files' descriptors that an earlier run of this region left on the default server.
void closeStaleQueueFiles(const RegRE_IEntry *def) {
    const char *names[] = {def->RecTSQFile,      def->NonRecTSQFile, def->LogicalTDQFile,
                           def->PhysicalTDQFile, def->NonRecTDQFile, def->LocalQProtectFile,
                           def->LocalQFile};
    uint32_t count = 0;
    jorv_ofd_t *list = nullptr;
    if (damfs::timed(jorv_ListServerOfds, def->DefaultFileServer, &count, &list) != JORV_OK) return;
    for (uint32_t i = 0; i < count; ++i) {
        jorv_serverOfdInfo_t *info = nullptr;
        const jorv_status_t st = damfs::timed(jorv_GetServerOfdInfo, def->DefaultFileServer, list[i], &info);
        if (st == JORV_OFD_INVALID) continue;
        if (st != JORV_OK) break;
        // By label as well as by name: another region's queue files on the same server are its own.
        if (damfs::ownLabel(info->label))
            for (const char *name : names)
                if (name[0] != '\0' && std::strcmp(info->fileName, name) == 0) {
                    if (damfs::timed(jorv_CloseServerOfd, def->DefaultFileServer, list[i]) != JORV_OK) break;
                }
        damfs::timed(jorv_Free, info);
    }
    damfs::timed(jorv_Free, list);
}

} // namespace

uint32_t DamFS_Initialise(void) {
    INFTR_ENTRY(DAMFS_COMPONENT, "()");
    if (TasTA_TheTCA != nullptr && TasTA_TheTCA->SizeOfTCA != sizeof(TCA))
        SUPER_ABEND_TASK("TASTA_MYTCA->SizeOfTCA == sizeof(*(TASTA_MYTCA))", DAMFS_COMPONENT, 72,
                         "Mismatched TCA sizes");
    if (ConCO_RCAptr->Perm.SizeofRCA != sizeof(RCA))
        SUPER_HALT_REGION_U5701("ConCO_RCAptr->RCA_Perm.SizeofRCA == sizeof(*ConCO_RCAptr)", DAMFS_COMPONENT,
                                73, "Mismatched RCA sizes");
    DamFS_RCASection *section = DamFS_TheSection();
    SupPR_MutexInit(&section->MasterChainMutex, SUPPR_MUTEXTYPE_CRUCIAL,
                    DamFS_RCASection::MasterChainMutexSignature);
    section->FirstMaster = nullptr;
    section->SentChain = nullptr;
    const RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord.get();
    if (def != nullptr && def->FileSystemType == REGRE_FS_JORV) closeStaleQueueFiles(def);
    TasTA_CallOnExit(taskExit);
    INFTR_RETURN_RC(0);
}

uint32_t DamFS_Shutdown(void) {
    INFTR_ENTRY(DAMFS_COMPONENT, "()");
    DamFS_RCASection *section = DamFS_TheSection();
    MasterBlock *m = section->FirstMaster;
    section->FirstMaster = nullptr;
    const int32_t me = damfs::serverId();
    while (m != nullptr) {
        MasterBlock *nextMaster = m->NextMasterPtr;
        ASFBlock *asf = m->ASFChain;
        m->ASFChain = nullptr;
        while (asf != nullptr) {
            ASFBlock *nextAsf = asf->NextASFPtr;
            if (asf->ServerId == me) {
                damfs::forgetOwn(asf);
                for (const jorv_ofd_t ofd : damfs::freeBlock(asf))
                    if (const jorv_status_t st = damfs::timed(jorv_CloseOfd, ofd);
                        st != JORV_OK && st != JORV_OFD_INVALID)
                        SupER_Log(SUPER_CSMT, kova::msg::QMV025012E, 74, m->FileServer.get(),
                                  m->BaseName.get(), st, damfs::statusText(st));
                    else
                        damfs::traceFile(5, m);
            } else if (const uint32_t rc = damfs::handOver(asf); rc != 0) {
                // Left to its server, which cannot be reached or handed it now.
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV025047W, rc == SUPPR_EVENT_NO_STORAGE ? 70 : 71,
                          m->FileServer.get(), m->BaseName.get(), m->IndexName.get());
            }
            asf = nextAsf;
        }
        damfs::freeMaster(m);
        m = nextMaster;
    }
    INFTR_RETURN_RC(0);
}

uint32_t DamFS_TaskInit(void *task) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%p)", task);
    DamFS_TaskWords *words = DamFS_TheTaskWords();
    words->BatchActive = 0;
    words->BatchCount = 0;
    jorv_WatchSessions(TasLU_DatabaseSession);
    jorv_TellNotices(TasLU_DatabaseNotice);
    INFTR_RETURN_RC(0);
}
