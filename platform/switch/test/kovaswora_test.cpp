// The relational switch library: "kovaswld" hands out liboratable's 50 DamDB_* operations in slot order.
// Its own program: the library brings the shared region library along, which a program with the region's
// static archive cannot load beside it.
#include "platform/switch/test/switch_slots.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

TEST(DamDBSwitch, KovaswldHandsOutTheFiftyOperationsInSlotOrder) {
    // The process's switch variable keeps the region library loaded, as in a region process.
    ASSERT_EQ(FSSwitchTable, nullptr);
    void *lib = dlopen(KOVA_STAGE_DIR "/bin/kovaswora.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    switchtest::expectSlotsInOrder(lib, "DamDB");
    EXPECT_STREQ(switchtest::kOperations[13], "EventHandler");
    EXPECT_STREQ(switchtest::kOperations[49], "CleanUpProcess");
    dlclose(lib);
}
