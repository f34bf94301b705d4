// The relational switch libraries: "kovaswld" hands out liboratable's (kovaswora.so) or libqolmtable's
// (kovaswqolm.so) 50 DamDB_* operations in slot order, each backend its own even in one process. Its own
// program: the library brings the shared region library along, which a program with the region's static
// archive cannot load beside it.
#include "platform/switch/test/switch_slots.h"
#include "tas/lu/taslu_switch.h"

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

TEST(DamDBSwitch, BothKindsLoadedInOneProcessAnswerWithTheirOwnOperations) {
    void *ora = dlopen(KOVA_STAGE_DIR "/bin/kovaswora.so", RTLD_NOW | RTLD_LOCAL);
    void *qolm = dlopen(KOVA_STAGE_DIR "/bin/kovaswqolm.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(ora, nullptr) << dlerror();
    ASSERT_NE(qolm, nullptr) << dlerror();
    auto table = [](void *lib) { return reinterpret_cast<TasLU_SwitchLoader>(dlsym(lib, "kovaswld"))(); };
    const TasLU_SwitchTable *o = table(ora), *q = table(qolm);
    ASSERT_NE(o, nullptr);
    ASSERT_NE(q, nullptr);
    const void *const *os = reinterpret_cast<const void *const *>(o);
    const void *const *qs = reinterpret_cast<const void *const *>(q);
    for (int i = 0; i < 50; ++i)
        EXPECT_NE(os[i], qs[i]) << i;
    using Execute = uint32_t (*)(void *, int32_t, int32_t, uint32_t, uint32_t);
    auto qExec = reinterpret_cast<Execute>(dlsym(qolm, "DamDB_ExecuteSQL"));
    auto oExec = reinterpret_cast<Execute>(dlsym(ora, "DamDB_ExecuteSQL"));
    ASSERT_NE(qExec, nullptr);
    ASSERT_NE(oExec, nullptr);
    EXPECT_NE(qExec, oExec);
    // The Qolm kind's open is real: a name outside the identifier rule is no file, before anything is made.
    void *master = reinterpret_cast<void *>(1);
    DamFS_FileInfo info{};
    EXPECT_EQ(q->GetHandleByName("KOVA", "NO\"NAME", "I", 0, 0, 0, 0, 0, 0, 0, nullptr, &master, &info),
              0x0CA00003u);
    EXPECT_EQ(master, nullptr);
    dlclose(qolm);
    dlclose(ora);
}
