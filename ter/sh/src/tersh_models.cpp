// The model of a soft install: the pre-install's first model of the client's device type, and the choice of
// the autoinstall program among the device type's models (or all of them), read under the model cache's
// reader count; the program's uninstall form.
#include "ter/sh/src/tersh_autoinstall.h"

#include "com/su/comsu.h"
#include "reg/te/regte.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "ter/sh/src/tersh_cache.h"
#include "ter/sh/src/tersh_msgs.h"
#include "ter/sh/src/tersh_shell.h"
#include "ter/sh/tersh_control.h"
#include "msg/msgids.h"

#include <algorithm>
#include <cstring>
#include <memory>

using namespace tersh;

namespace {

// Picks the model terminal for a client's soft install. TerSH_PreInstall copies the entry of a
// default model and inserts it under the client's id, while TerSH_InstallUserExit hands a user
// program the candidate model ids and takes back its choice of terminal id and model. If that
// choice is not a cached model, TerSH_DeInstallExit runs the program again in its uninstall form.
// Records of the model tables may be touched only while a ModelRead lives, since a writer can move
// them.
constexpr uint32_t COMPONENT = 11;
// The COMMAREA's length travels as a signed 16-bit word: at most this many candidates fit.
constexpr uint32_t MAX_CANDIDATES = (0x7FFF - INSTALL_AREA_FIXED) / 8;

// A read of the model tables: writers wait until it ends.
struct ModelRead {
    ModelRead() { TerSH_EnterModelCache(); }
    ~ModelRead() { TerSH_LeaveModelCache(); }
    // A copy would count the same reader out twice.
    ModelRead(const ModelRead &) = delete;
    ModelRead &operator=(const ModelRead &) = delete;
};

// The record of count sorted ones at table whose key compares equal to key (cmp), or null.
template <class T, class Compare>
const T *search(const T *table, uint32_t count, const char *key, Compare cmp) {
    // Needs a table sorted in an order that cmp agrees with. If several records compare equal, the
    // one the halving meets first is returned, not necessarily the lowest.
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const int c = cmp(table[mid], key);
        if (c == 0) return &table[mid];
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

// The device type's record (first 14 characters compared), or null.
const TerSH_DevTypeRecord *devType(const char *name) {
    return search(
        section().DevTypes.get(), section().DevTypeCount, name,
        [](const TerSH_DevTypeRecord &r, const char *k) { return TerSH_DevTypeItemCmp(r.DevType, k); });
}

const TerSH_ModelRecord *modelById(const char *modelId) {
    return search(section().Models.get(), section().ModelCount, modelId,
                  [](const TerSH_ModelRecord &r, const char *k) { return std::strcmp(r.ModelId, k); });
}

// A 32-bit address word of task-private storage (below 4 GiB).
uint32_t word(const void *p) {
    const auto at = reinterpret_cast<uintptr_t>(p);
    // An address that does not fit ends the task rather than being cut to 32 bits, which would
    // send the program to other storage.
    if (at > 0xFFFFFFFFu) SUPER_ABEND_TASK("address below 4 GiB", COMPONENT, 1140, "COMMAREA at %p", p);
    return uint32_t(at);
}

// Reads at most length characters, so text needs no NUL, and leaves at least one NUL in out: size
// 5 and length 4 turn ABCD into four characters and a NUL. The two must not overlap, as out is
// cleared first.
void copyText(char *out, size_t size, const char *text, size_t length) {
    std::memset(out, 0, size);
    std::memcpy(out, text, std::min(strnlen(text, length), size - 1));
}

bool usableSize(const RegTE_IEntry &model, uint32_t flags) {
    return (flags & TERSH_DETAILS_ANY_SCREEN) != 0 || model.NumLines == 24;
}

} // namespace

void tersh::fillUninstall(UninstallArea &u, const char *termId) {
    std::memset(&u, 0, sizeof u);
    // The code tells the program which form it is called in: '1' here, '0' in the install area. A
    // four-character terminal id fills its field without a NUL.
    u.Code = '1';
    std::memcpy(u.TermId, termId, strnlen(termId, 4));
}

KOVA_EXPORT uint32_t TerSH_PreInstall(void *details, void *entryOut, int32_t nameGiven, char *preModelOut,
                                      uint32_t flags) {
    TerSH_TerminalDetails &d = *detailsOf(details);
    auto &entry = *static_cast<RegTE_IEntry *>(entryOut);
    char start[4];
    // The loop below may move d.TermId on, so the id it began with is kept for advanceId.
    std::memcpy(start, d.TermId, 4);
    char modelKey[5] = {}, modelId[9] = {};
    {
        // Key and model id are copied out under the reader count; the entry is then fetched
        // without holding up writers.
        ModelRead read;
        const TerSH_ModelRecord *models = section().Models;
        const TerSH_ModelRecord *chosen = nullptr;
        // No device type means the lowest model id of the whole table; an unknown one leaves
        // chosen null, and the empty key then ends in the same message as an empty cache.
        if (d.DeviceType[0] == '\0') {
            if (section().ModelCount != 0) chosen = &models[0];
        } else if (const TerSH_DevTypeRecord *t = devType(d.DeviceType)) {
            chosen = &models[t->First.ModelIndex];
        }
        if (chosen != nullptr) {
            std::memcpy(modelKey, chosen->TermId, 4);
            std::memcpy(modelId, chosen->ModelId, 8);
        }
    }
    if (modelKey[0] == '\0' || RegTE_GetRun(modelKey, &entry) != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV011017E, 1141, d.DeviceType);
        return QMV_ABEND;
    }
    if (!usableSize(entry, flags)) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV011006E, 1142, d.DeviceType);
        return QMV_ABEND;
    }
    // The entry is so far a copy of the model's; these fields turn it into the client's own before
    // it is inserted.
    entry.ModelId[0] = '\0';
    copyText(entry.NetName, sizeof entry.NetName, d.NetName, 8);
    entry.AcqState = TERSH_STATE_PREINSTALLED;
    // Copies the NUL too, so the caller's buffer needs nine bytes. It is filled even if the insert
    // then fails.
    std::memcpy(preModelOut, modelId, 9);
    uint32_t rc;
    // A given terminal id gets one attempt, after a silent holder is cleared away. Otherwise the
    // three results for a clash lead to the next id, and any other result ends the loop.
    for (;;) {
        if (nameGiven != 0) clearSilentHolder(d.TermId);
        rc = RegTE_InsertRun(d.TermId, &entry);
        if (rc == QMV_OK || nameGiven != 0) break;
        if (rc != REGTE_WNOT_UNIQUE && rc != REGTE_WCONNECTION_ID && rc != REGTE_WNETNAME_IN_USE) break;
        if (!advanceId(d.TermId, start, entry.NetName)) return TERSH_WALL_IDS_TRIED;
    }
    // The details take the net name from the entry, so that both agree after the insert.
    if (rc == QMV_OK) copyText(d.NetName, sizeof d.NetName, entry.NetName, 8);
    return rc;
}

void tersh::clearSilentHolder(const char *termId) {
    auto held = std::make_unique<RegTE_IEntry>();
    if (RegTE_GetRun(termId, held.get()) != QMV_OK) return;
    const uint32_t state = held->AcqState;
    // Entries in these states are left alone, whether or not a client would answer.
    if (state == TERSH_STATE_DEFINED || state == TERSH_STATE_PREINSTALLED ||
        state == TERSH_STATE_HARD_INSTALL)
        return;
    // The ping comes last, so it is spared when the local tests already decide. A result other
    // than 0 keeps the holder.
    if (held->IsClientTerminal != 0 || TerSH_PingTerminal(held.get(), 0) != 0) return;
    TerSH_UnInstall(termId);
    TerSH_DeleteTerm(termId);
}

KOVA_EXPORT uint32_t TerSH_InstallUserExit(const char *program, void *details, char *modelKeyOut,
                                           char *modelIdOut, int32_t *netChangedOut) {
    TerSH_TerminalDetails &d = *detailsOf(details);
    *netChangedOut = 0;
    if (ComSU_ProgIsLocal(program) != QMV_OK)
        return TerSH_SoftInstallFailed(d.DeviceType, "A11U", 1143, nullptr, nullptr, QMV_ABEND);
    // Held until return: models, type and the later modelById need the tables unmoved, so writers
    // wait while the user program runs.
    ModelRead read;
    const TerSH_ModelRecord *models = section().Models;
    const TerSH_DevTypeRecord *type = d.DeviceType[0] != '\0' ? devType(d.DeviceType) : nullptr;
    // A known type offers its own models, no device type offers the whole table, and an unknown
    // type offers none, which is refused below.
    const uint32_t count = std::min(type != nullptr           ? type->Count
                                    : d.DeviceType[0] == '\0' ? section().ModelCount
                                                              : 0,
                                    MAX_CANDIDATES);
    if (count == 0) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV011017E, 1144, d.DeviceType);
        return TerSH_SoftInstallFailed(d.DeviceType, "A11N", 1144, nullptr, nullptr, 0);
    }
    const uint32_t length = INSTALL_AREA_FIXED + 8 * count;
    uint32_t rc = 0;
    StoTA_Block block(length, COMPONENT, &rc, "QMV11AIC", 1);
    if (!block) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV011002E, 1145);
        return TerSH_SoftInstallFailed(d.DeviceType, "A11M", 1145, nullptr, nullptr, rc);
    }
    auto *a = static_cast<InstallArea *>(block.get());
    char *candidates = static_cast<char *>(block.get()) + INSTALL_AREA_FIXED;
    a->Code = '0';
    // These addresses point into the same block, so they are good only until it is freed.
    a->NetNameAddress = word(&a->NetNameLength);
    a->ModelListAddress = word(candidates);
    a->SelectionAddress = word(a->ModelId);
    a->ExtraLengthAddress = word(&a->ExtraLength);
    a->NetNameLength = uint16_t(strnlen(d.NetName, 8));
    std::memcpy(a->NetName, d.NetName, 8);
    std::memcpy(a->TermId, d.TermId, 4);
    // Preset to a refusal: the program must set it to 0 itself for the install to go on.
    a->Result = 1;
    a->ExtraLength = 0;
    a->Count = uint16_t(count);
    // Each id takes eight bytes without a NUL. A type's models appear in the order of caching, the
    // whole table's in model id order; the test on i keeps a capped count inside the block.
    if (type != nullptr) {
        uint32_t i = 0;
        for (const TerSH_ModelListNode *n = &type->First; n != nullptr && i < count; n = n->Next, ++i)
            std::memcpy(candidates + 8 * i, models[n->ModelIndex].ModelId, 8);
    } else {
        for (uint32_t i = 0; i < count; ++i)
            std::memcpy(candidates + 8 * i, models[i].ModelId, 8);
    }
    uint32_t result = QMV_OK;
    if (tersh::runUserProgram(program, a, uint16_t(length)) != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV011028E, 1146, program);
        result = TerSH_SoftInstallFailed(d.DeviceType, "A11U", 1146, nullptr, nullptr, 0);
    } else if (a->Result != 0) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV011032E, 1147, program);
        result = TerSH_SoftInstallFailed(d.DeviceType, "A11U", 1147, nullptr, nullptr, 0);
    } else {
        // The terminal id ends at its first NUL or blank.
        std::memset(d.TermId, 0, sizeof d.TermId);
        for (size_t i = 0; i < 4 && a->TermId[i] != '\0' && a->TermId[i] != ' '; ++i)
            d.TermId[i] = a->TermId[i];
        char modelId[9] = {};
        std::memcpy(modelId, a->ModelId, 8);
        // All eight bytes are compared, so a difference after a NUL also counts as a change.
        if ((mode() & TERSH_AIMODE_NETNAME_FROM_PROGRAM) != 0 && std::memcmp(a->NetName, d.NetName, 8) != 0) {
            std::memcpy(d.NetName, a->NetName, 8);
            d.NetName[8] = '\0';
            *netChangedOut = 1;
        }
        // The search covers all cached models, so the program may name one that was not among its
        // candidates.
        if (const TerSH_ModelRecord *m = modelById(modelId)) {
            copyText(modelKeyOut, 5, m->TermId, 4);
            copyText(modelIdOut, 9, m->ModelId, 8);
        } else {
            SupER_Log(SUPER_CSMT, kova::msg::QMV011029E, 1148, modelId);
            // The program has already accepted the terminal, so it is told to undo that. The id is
            // cleared afterwards because the uninstall area is filled from it.
            TerSH_DeInstallExit(details, program);
            d.TermId[0] = '\0';
            result = TerSH_SoftInstallFailed(d.DeviceType, "A11U", 1148, nullptr, nullptr, 0);
        }
    }
    // Freed explicitly so that a failure can be reported; the install's result stays as it was.
    if (block.free() != QMV_OK) TerSH_SoftInstallFailed(d.DeviceType, "A11D", 1149, nullptr, nullptr, 0);
    return result;
}

KOVA_EXPORT void TerSH_DeInstallExit(void *details, const char *program) {
    TerSH_TerminalDetails &d = *detailsOf(details);
    // Counted before the storage is requested, so the failure is recorded even when the program
    // cannot be called.
    TerSH_IncrementFailedStats();
    uint32_t rc = 0;
    StoTA_Block block(sizeof(UninstallArea), COMPONENT, &rc, "QMV11UIC");
    if (!block) return;
    auto *u = static_cast<UninstallArea *>(block.get());
    fillUninstall(*u, d.TermId);
    tersh::runUserProgram(program, u, sizeof *u);
    if (block.free() != QMV_OK) TerSH_SoftInstallFailed(d.DeviceType, "A11D", 1150, nullptr, nullptr, 0);
}
