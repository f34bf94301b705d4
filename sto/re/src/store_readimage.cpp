// Reading a table or map-set image into task-shared storage: the file is found along the entity search of
// its type, read whole through the toolkit's file calls (transient errors retried with back-off) into a
// zeroed task-shared block, and a map set is checked and relocated by screen mapping.
#include "sto/re/store.h"

#include "inf/tr/inftr.h"
#include "platform/toolkit/ombrix.h"
#include "sup/er/super.h"
#include "sup/os/supos_security.h"
#include "sup/pr/suppr_entity.h"
#include "sup/pr/suppr_names.h"
#include "ter/bm/terbm.h"

#include <cstdio>
#include <cstring>

namespace {

enum : uint32_t { MSN_READ = 1500 };

void symptom(const char *what, const char *path, uint32_t status) {
    SupER_FormatDiag("%s %s failed: status %#x, error %d", what, path, unsigned(status),
                     int(drav_FileGetError()));
    SupER_StoreSymptom(__func__, KOVA_SERVICE_LEVEL, __LINE__, 0, MSN_READ, SUPER_SOURCE_ASSERT, STORE_EREAD,
                       0, SUPER_DIAG_FORMATTED);
    SupER_FlushSymptom();
}

// A path is taken as it stands when it is absolute, has a drive letter or has no directory part; any other
// is relative to the region directory.
bool asItStands(const char *path) {
    const size_t n = std::strlen(path);
    if (n < 2 || path[1] == ':' || path[0] == '\\' || path[0] == '/') return true;
    return std::strchr(path, '\\') == nullptr && std::strchr(path, '/') == nullptr;
}

// Runs call until it is not transient; STORE_ETRANSIENT once the back-off is used up.
template <typename F> drav_status_t retried(F call, uint32_t *tries, int32_t (&budget)[2], bool *timedOut) {
    for (;;) {
        const drav_status_t st = call();
        if (st != DRAV_STATUS_TRANSIENT) return st;
        if (SupER_SleepOnTransientError(2, tries, budget) != QMV_OK) {
            *timedOut = true;
            return st;
        }
    }
}

} // namespace

uint32_t StoRE_ReadImage(const char *path, uint32_t entityType, const char *locale, uint32_t *size,
                         void **image) {
    INFTR_ENTRY(KOVA_COMP_STORE, "(%s, %u, %s)", path ? path : "", entityType, locale ? locale : "");
    *size = 0;
    *image = nullptr;
    char name[SUPPR_ENTITY_PATH_SIZE * 2];
    const char *regionDir = SupPR_GetNames(1);
    if (asItStands(path) || regionDir == nullptr || regionDir[0] == 0)
        std::snprintf(name, sizeof name, "%s", path);
    else
        std::snprintf(name, sizeof name, "%s/%s", regionDir, path);
    char found[SUPPR_ENTITY_PATH_SIZE] = {};
    if (SupPR_SearchForEntity(name, entityType, locale, found) != QMV_OK || found[0] == 0)
        INFTR_RETURN_RC(STORE_ENOPROGRAM);

    uint32_t tries = 0;
    int32_t budget[2] = {0, 0};
    bool timedOut = false;
    int32_t fd = -1;
    drav_status_t st =
        retried([&] { return drav_Open(found, DRAV_OPEN_READ, &fd); }, &tries, budget, &timedOut);
    if (timedOut) INFTR_RETURN_RC(STORE_ETRANSIENT);
    if (st != DRAV_OK) {
        if (SupOS_CheckEffectiveRights(found, 4) != 0) INFTR_RETURN_RC(STORE_ENOTAUTH);
        symptom("open", found, st);
        INFTR_RETURN_RC(STORE_EREAD);
    }
    uint64_t length = 0;
    st = retried([&] { return drav_FileGetSize(fd, &length); }, &tries, budget, &timedOut);
    uint32_t rc = QMV_OK;
    if (timedOut)
        rc = STORE_ETRANSIENT;
    else if (st != DRAV_OK || length > UINT32_MAX - 64)
        symptom("size", found, st), rc = STORE_EREAD;
    else if (length == 0)
        rc = STORE_EATTACH;
    void *block = nullptr;
    if (rc == QMV_OK &&
        StoRE_TaskSharedAllocate(uint32_t(length), nullptr, &block, 1, KOVA_COMP_STORE) != QMV_OK)
        rc = STORE_EREAD, block = nullptr;
    uint32_t done = 0;
    if (rc == QMV_OK) {
        st = retried([&] { return drav_Read(fd, 0, block, uint32_t(length), &done); }, &tries, budget,
                     &timedOut);
        if (timedOut)
            rc = STORE_ETRANSIENT;
        else if (st != DRAV_OK)
            symptom("read", found, st), rc = STORE_EREAD;
        else if (done == 0)
            rc = STORE_EATTACH;
        else if (entityType == 8 && TerBM_FixUp(block, done) != 0)
            rc = STORE_EATTACH;
    }
    drav_Close(fd);
    if (rc != QMV_OK) {
        if (block != nullptr) StoRE_TaskSHFree(block);
        INFTR_RETURN_RC(rc);
    }
    *size = done;
    *image = block;
    INFTR_RETURN_RC(QMV_OK);
}
