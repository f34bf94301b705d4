// The table cache: conversion tables loaded once per region from the install tree's etc directory into
// region storage and named by their position in one array of fixed room. Loads happen under "QMV58ICO"; an
// entry is complete before the count that makes its number valid is raised, and neither moves afterwards,
// so engines in any process read entries without the mutex.
#include "sup/os/supos_icnv.h"

#include "inf/tr/inftr.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_names.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

std::atomic_ref<int32_t> tableCount(SupOS_IcnvControl *control) {
    return std::atomic_ref<int32_t>(control->TableCount);
}

std::string tablePath(int32_t source, int32_t target, int32_t variant) {
    char name[48];
    if (variant == 0)
        std::snprintf(name, sizeof name, "/%04X%04X.tbl", unsigned(source), unsigned(target));
    else
        std::snprintf(name, sizeof name, "/%04X%04X_%d.tbl", unsigned(source), unsigned(target), variant);
    return SupPR_GetNames(SUPPR_NAME_INSTALL_ETC) + std::string(name);
}

// Reads the whole file into new region storage: 0, -54 or -66; nothing is left allocated on failure.
int32_t loadFile(const std::string &path, RegionPtr<uint8_t> *table, uint32_t *size) {
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return SUPOS_ICNV_NOCONVERTER;
    struct stat st;
    int32_t rc = SUPOS_ICNV_OK;
    void *block = nullptr;
    if (fstat(fileno(file), &st) != 0 || st.st_size <= 0 || uint64_t(st.st_size) > UINT32_MAX) {
        rc = SUPOS_ICNV_NOCONVERTER;
    } else if (StoRE_RegionAllocate(uint32_t(st.st_size), nullptr, KOVA_COMP_SUPOS, &block) != QMV_OK) {
        rc = SUPOS_ICNV_NOSTORAGE;
    } else if (std::fread(block, 1, size_t(st.st_size), file) != size_t(st.st_size)) {
        StoRE_RegionDeallocate(block, 1);
        rc = SUPOS_ICNV_NOCONVERTER;
    } else {
        *table = static_cast<uint8_t *>(block);
        *size = uint32_t(st.st_size);
    }
    std::fclose(file);
    return rc;
}

// With the mutex held: the number of a new entry for key and target, loaded from its file.
int32_t addTable(SupOS_IcnvControl *control, int32_t key, int32_t target, int32_t sourceKind,
                 const std::string &path, int32_t *tableNumber) {
    if (!control->Cache) {
        void *block = nullptr;
        if (StoRE_RegionAllocate(SUPOS_TABLE_CACHE_ENTRIES * sizeof(SupOS_IcnvCacheEntry), nullptr,
                                 KOVA_COMP_SUPOS, &block) != QMV_OK)
            return SUPOS_ICNV_NOSTORAGE;
        control->Cache = static_cast<SupOS_IcnvCacheEntry *>(block);
    }
    const int32_t count = control->TableCount;
    if (count >= SUPOS_TABLE_CACHE_ENTRIES) return SUPOS_ICNV_NOSTORAGE;
    SupOS_IcnvCacheEntry &entry = control->Cache.get()[count];
    entry = SupOS_IcnvCacheEntry{};
    if (int32_t rc = loadFile(path, &entry.Table, &entry.Size); rc != SUPOS_ICNV_OK) return rc;
    std::memcpy(entry.EyeCatcher, "ICNV", 4);
    entry.Key = key;
    entry.Target = target;
    if (sourceKind == SUPOS_KIND_EUC && entry.Size % 512 != 0) {
        if (int32_t rc = SupOS_ModifyTable(&entry); rc != SUPOS_ICNV_OK) {
            StoRE_RegionDeallocate(entry.Table.get(), 1);
            entry = SupOS_IcnvCacheEntry{};
            return rc;
        }
    }
    tableCount(control).store(count + 1, std::memory_order_release);
    *tableNumber = count + 1;
    return SUPOS_ICNV_OK;
}

} // namespace

SupOS_IcnvCacheEntry *SupOS_IcnvCachedTable(int32_t tableNumber) {
    SupOS_IcnvControl *control = SupOS_IcnvControlBlock();
    if (control == nullptr || tableNumber < 1 ||
        tableNumber > tableCount(control).load(std::memory_order_acquire))
        return nullptr;
    SupOS_IcnvCacheEntry *entry = &control->Cache.get()[tableNumber - 1];
    return std::memcmp(entry->EyeCatcher, "ICNV", 4) == 0 && entry->Table ? entry : nullptr;
}

int32_t SupOS_GetTable(int32_t target, int32_t source, int32_t *tableNumber, int32_t sourceKind,
                       int32_t variant) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%d, %d, %d, %d)", target, source, sourceKind, variant);
    SupOS_IcnvControl *control = SupOS_IcnvControlBlock();
    if (control == nullptr || tableNumber == nullptr) INFTR_RETURN_RC(SUPOS_ICNV_NOCONVERTER);
    const int32_t key = int32_t(uint32_t(source) * 10u + uint32_t(variant));
    SupPR_MutexLockFP(&control->Mutex);
    int32_t rc = SUPOS_ICNV_OK;
    int32_t found = 0;
    for (int32_t i = 0; i < control->TableCount && found == 0; ++i) {
        const SupOS_IcnvCacheEntry &e = control->Cache.get()[i];
        if (e.Key == key && e.Target == target) found = i + 1;
    }
    if (found != 0)
        *tableNumber = found;
    else
        rc = addTable(control, key, target, sourceKind, tablePath(source, target, variant), tableNumber);
    SupPR_MutexUnlockFP(&control->Mutex);
    INFTR_RETURN_RC(rc);
}
