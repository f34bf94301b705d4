// The structured-file switch library: "kovaswld" hands out libjorvfile's 50 DamFS_* operations in slot
// order, and "kovaswxa" the client's XA switch for the loader to register.
#include "platform/jorv/jorv.h"
#include "platform/toolkit/ombrix_xa.h"
#include "tas/lu/taslu_switch.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

TEST(DamFSSwitch, KovaswldHandsOutTheFiftyOperationsInSlotOrderAndKovaswxaTheClientsXASwitch) {
    ASSERT_EQ(FSSwitchTable, nullptr);
    void *lib = dlopen(KOVA_STAGE_DIR "/bin/kovaswjorv.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto load = reinterpret_cast<TasLU_SwitchLoader>(dlsym(lib, "kovaswld"));
    ASSERT_NE(load, nullptr);
    const TasLU_SwitchTable *table = load();
    ASSERT_NE(table, nullptr);
    const char *names[50] = {
#define DAMFS_TEST_NAME(name, slot, params) "DamFS_" #name,
        TASLU_SWITCH_OPERATIONS(DAMFS_TEST_NAME)
#undef DAMFS_TEST_NAME
    };
    const void *const *slots = reinterpret_cast<const void *const *>(table);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(slots[i], dlsym(lib, names[i])) << i << " " << names[i];
    auto xa = reinterpret_cast<xa_switch_t *(*)(void)>(dlsym(lib, "kovaswxa"));
    ASSERT_NE(xa, nullptr);
    auto client = reinterpret_cast<xa_switch_t *(*)(void)>(dlsym(lib, "KOVA_JORV_XA_Init"));
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(xa(), client());
    dlclose(lib);
}
