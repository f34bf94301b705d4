// The relational switch library: "kovaswld" hands out liboratable's 50 DamDB_* operations in slot order.
// Its own program: the library brings the shared region library along, which a program with the region's
// static archive cannot load beside it.
#include "tas/lu/taslu_switch.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

TEST(DamDBSwitch, KovaswldHandsOutTheFiftyOperationsInSlotOrder) {
    // The process's switch variable keeps the region library loaded, as in a region process.
    ASSERT_EQ(FSSwitchTable, nullptr);
    void *lib = dlopen(KOVA_STAGE_DIR "/bin/kovaswora.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto load = reinterpret_cast<TasLU_SwitchLoader>(dlsym(lib, "kovaswld"));
    ASSERT_NE(load, nullptr);
    const TasLU_SwitchTable *table = load();
    ASSERT_NE(table, nullptr);
    const char *names[50] = {
#define DAMDB_TEST_NAME(name, slot, params) "DamDB_" #name,
        TASLU_SWITCH_OPERATIONS(DAMDB_TEST_NAME)
#undef DAMDB_TEST_NAME
    };
    const void *const *slots = reinterpret_cast<const void *const *>(table);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(slots[i], dlsym(lib, names[i])) << i << " " << names[i];
    EXPECT_STREQ(names[13], "DamDB_EventHandler");
    EXPECT_STREQ(names[49], "DamDB_CleanUpProcess");
    dlclose(lib);
}
