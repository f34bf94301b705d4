// What the tests of the switch libraries share: a library's "kovaswld" hands out the 50 operations of its
// backend (names "PREFIX_Operation") in slot order.
#pragma once

#include "tas/lu/taslu_switch.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>

namespace switchtest {

// The operations' names without their backend's prefix, in slot order.
inline const char *const kOperations[50] = {
#define SWITCH_TEST_NAME(name, slot, params) #name,
    TASLU_SWITCH_OPERATIONS(SWITCH_TEST_NAME)
#undef SWITCH_TEST_NAME
};

inline void expectSlotsInOrder(void *lib, const char *prefix) {
    auto load = reinterpret_cast<TasLU_SwitchLoader>(dlsym(lib, "kovaswld"));
    ASSERT_NE(load, nullptr);
    const TasLU_SwitchTable *table = load();
    ASSERT_NE(table, nullptr);
    const void *const *slots = reinterpret_cast<const void *const *>(table);
    for (int i = 0; i < 50; ++i) {
        const std::string name = std::string(prefix) + "_" + kOperations[i];
        EXPECT_EQ(slots[i], dlsym(lib, name.c_str())) << i << " " << name;
    }
}

} // namespace switchtest
