// Module loading for language support libraries and the programs they load: load with one entry point,
// unload, the loaded module's storage for the level's language data, standard-stream redirection, and the
// language library of a method by number. The language slots are process-local (they hold addresses).
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "sup/os/supos_dll.h"
#include "sup/pr/suppr_names.h"
#include "tas/pr/src/taspr_int.h"
#include "msg/msgids.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace taspr {
void *LangHandle[TASPR_METHODS];
TasPR_LanguageMethods *LangTable[TASPR_METHODS];
int SavedStdIO[3] = {-1, -1, -1};
} // namespace taspr

namespace {
int (&savedStdIO)[3] = taspr::SavedStdIO;
}

TasPR_LanguageMethods *TasPR_LangTable(int32_t method) {
    return method >= 0 && method < TASPR_METHODS ? taspr::LangTable[method] : nullptr;
}

KOVA_EXPORT uint32_t TasPR_Load(const char *Path, const char *EntryName, void **Handle, void **Entry,
                                int32_t Kind) {
    return SupOS_LoadDLO2(Path, EntryName, Handle, Entry, Kind == TASPR_METHOD_CPP ? 1 : 0, 1);
}

KOVA_EXPORT void TasPR_Unload(void *Handle, int32_t Kind) {
    void *h = Handle;
    if (SupOS_UnloadDLO(&h, Kind == TASPR_METHOD_CPP ? 1 : 0) == 0) return;
    const int error = errno;
    taspr::storeAbend("A155");
    SupER_Log(SUPER_CSMT, kova::msg::QMV015008E, 0, RegionWord(Handle), error);
    SUPER_FAIL("SupOS_UnloadDLO(&h, Kind == TASPR_METHOD_CPP ? 1 : 0) == 0", KOVA_COMP_PR, TASPR_MSN_UNLOAD,
               "A155", SUPER_HALT_TASK, "Unload of program with handle %#X failed", RegionWord(Handle));
}

KOVA_EXPORT uint32_t TasPR_LdQuery(void *Handle) {
    SupOS_ModuleData data = {};
    TasPR_ProgramLevel *level = TasPR_Task()->CurrentLevel.get();
    if (Handle == nullptr || SupOS_QueryDLO(Handle, &data) != 0 || level == nullptr) {
        taspr::storeAbend("APCT");
        SupER_Log(SUPER_CSMT, kova::msg::QMV015017E, 0);
        return QMV_ABEND;
    }
    level->LangData[0].set(reinterpret_cast<void *>(uintptr_t(data.Base)));
    level->LangData[1].set(reinterpret_cast<void *>(uintptr_t(data.Size)));
    level->LangData[2].set(nullptr);
    level->LangData[3].set(nullptr);
    return QMV_OK;
}

KOVA_EXPORT uint32_t TasPR_DupStdIO(const char *Path) {
    if (Path == nullptr) {
        for (int i = 0; i < 3; ++i) {
            if (savedStdIO[i] < 0) continue;
            dup2(savedStdIO[i], i);
            close(savedStdIO[i]);
            savedStdIO[i] = -1;
        }
        return QMV_OK;
    }
    // The file must exist: it is opened, never created.
    const int fd = open(Path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        const int error = errno;
        taspr::storeAbend("A159");
        SupER_Log(SUPER_CSMT, kova::msg::QMV015030E, 0, Path, error);
        return QMV_ABEND;
    }
    for (int i = 0; i < 3; ++i) {
        if (savedStdIO[i] >= 0) close(savedStdIO[i]); // a second redirection overwrites the saved copies
        savedStdIO[i] = fcntl(i, F_DUPFD_CLOEXEC, 3);
        dup2(fd, i);
    }
    close(fd);
    return QMV_OK;
}

KOVA_EXPORT uint32_t TasPR_LoadMethod(int32_t Method) {
    if (Method < 0 || Method >= TASPR_METHODS) return QMV_ABEND;
    if (taspr::LangTable[Method] != nullptr) return QMV_OK;
    const char *bin = SupPR_GetNames(SUPPR_NAME_INSTALL_BIN);
    if (bin == nullptr || bin[0] == '\0') return QMV_ABEND;
    static const char *const kBase[TASPR_METHODS] = {"kovaprC",       "kovaprCOBOL", "kovaprXELMCOB",
                                                     "kovaprXELMPLI", "kovaprCpp",   "kovaprJAVA",
                                                     nullptr,         "kovaprORB",   nullptr};
    if (kBase[Method] == nullptr) return QMV_ABEND;
    const std::string path = std::string(bin) + "/" + kBase[Method] + ".so";
    if (path.size() > 259) return QMV_ABEND;
    void *handle = nullptr, *entry = nullptr;
    if (TasPR_Load(path.c_str(), "PinCA_InitLang", &handle, &entry, -1) != 0 || entry == nullptr)
        return QMV_ABEND;
    TasPR_LanguageMethods *table = nullptr;
    const int32_t rc = reinterpret_cast<TasPR_InitLangFn>(entry)(&table);
    if (rc != 0) return uint32_t(rc);
    taspr::LangHandle[Method] = handle;
    taspr::LangTable[Method] = table;
    return QMV_OK;
}
