// The run-as names of the region's processes. One mutex guards the names and the loaded flag, so two threads
// that use the names first at the same moment neither read the registry twice nor copy half-written names.
#include "sup/os/supos_names.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "sup/os/supos_registry.h"
#include "sup/pr/suppr_names.h"

#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex &idsLock() {
    static std::mutex *m = new std::mutex; // never destroyed: threads may ask for names during exit
    return *m;
}
char userName[SUPOS_RUNAS_NAME_SIZE] = "kova";
char groupName[SUPOS_RUNAS_NAME_SIZE] = "kovagroup";
bool loaded = false;
bool userGiven = false, groupGiven = false;

// Sets one name from a registry or caller text; empty and too long texts leave it as it was.
void takeName(char *name, const char *text, const char *what, bool *given) {
    if (text == nullptr || text[0] == 0) return;
    const size_t len = std::strlen(text);
    if (len >= SUPOS_RUNAS_NAME_SIZE) {
        SupER_ServiceLog("Run-as %s name of %zu characters is longer than %d and is ignored; %s stays\n",
                         what, len, SUPOS_RUNAS_NAME_SIZE - 1, name);
        return;
    }
    std::memcpy(name, text, len + 1);
    *given = true;
}

// Reads the names from the registry. The caller holds idsLock.
void loadNames() {
    char buffers[6][256];
    SupOS_ServerEntry entry = {SUPOS_SERVER_REGION, nullptr,    buffers[0], buffers[1],
                               buffers[2],          buffers[3], buffers[4], buffers[5]};
    const char *region = SupPR_GetNames(SUPPR_NAME_REGION);
    uint32_t rc;
    std::string server;
    if (region != nullptr && region[0] != 0) {
        server = std::string("kova.") + region;
        entry.Name = server.c_str();
        rc = SupOS_RegGetServerEntry(&entry);
    } else {
        rc = SupOS_RegGetDefaultEntry(&entry);
    }
    if (rc == 0) {
        takeName(userName, entry.UserId, "user", &userGiven);
        takeName(groupName, entry.GroupId, "group", &groupGiven);
    }
    loaded = true;
}

void copyName(const char *name, char *buffer) {
    if (buffer == nullptr) return;
    std::lock_guard<std::mutex> guard(idsLock());
    if (!loaded) loadNames();
    std::memcpy(buffer, name, std::strlen(name) + 1);
}

} // namespace

KOVA_EXPORT uint32_t SupOS_GetUserName(uint32_t, char *buffer) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "()");
    copyName(userName, buffer);
    INFTR_RETURN_RC(0u);
}

KOVA_EXPORT uint32_t SupOS_GetGroupName(uint32_t, char *buffer) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "()");
    copyName(groupName, buffer);
    INFTR_RETURN_RC(0u);
}

KOVA_EXPORT void SupOS_SetKovaNames(const char *user, const char *group) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%s, %s)", user ? user : "(null)", group ? group : "(null)");
    {
        std::lock_guard<std::mutex> guard(idsLock());
        takeName(userName, user, "user", &userGiven);
        takeName(groupName, group, "group", &groupGiven);
        loaded = true;
    }
    INFTR_RETURN_VOID();
}

KOVA_EXPORT int32_t SupOS_RunAsNameGiven(int32_t which) {
    std::lock_guard<std::mutex> guard(idsLock());
    if (!loaded) loadNames();
    return (which == 0 ? userGiven : groupGiven) ? 1 : 0;
}

KOVA_EXPORT uint32_t SupOS_GetRegionIds(void) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "()");
    {
        std::lock_guard<std::mutex> guard(idsLock());
        loadNames();
    }
    INFTR_RETURN_RC(0u);
}
