// The structured-file switch library: "kovaswld" hands out libjorvfile's 50 DamFS_* operations in slot
// order, and "kovaswxa" the client's XA switch for the loader to register.
#include "platform/jorv/jorv.h"
#include "platform/toolkit/ombrix_xa.h"
#include "platform/switch/test/switch_slots.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

TEST(DamFSSwitch, KovaswldHandsOutTheFiftyOperationsInSlotOrderAndKovaswxaTheClientsXASwitch) {
    ASSERT_EQ(FSSwitchTable, nullptr);
    void *lib = dlopen(KOVA_STAGE_DIR "/bin/kovaswjorv.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    switchtest::expectSlotsInOrder(lib, "DamFS");
    auto xa = reinterpret_cast<xa_switch_t *(*)(void)>(dlsym(lib, "kovaswxa"));
    ASSERT_NE(xa, nullptr);
    auto client = reinterpret_cast<xa_switch_t *(*)(void)>(dlsym(lib, "KOVA_JORV_XA_Init"));
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(xa(), client());
    dlclose(lib);
}
