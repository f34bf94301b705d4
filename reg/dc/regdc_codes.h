// The definition store's return codes (component 34), apart from its operations so that the class modules'
// fronts can restamp them without the whole store interface.
#pragma once

#include <cstdint>

enum : uint32_t {
    REGDC_EINSTALL_FAILED = 0x11200002u,
    REGDC_EINVALID_VALUE = 0x11200009u,
    REGDC_ENO_MEMORY = 0x1120000Au,
    REGDC_ENO_STORAGE = 0x1120000Cu,
    REGDC_EFREE_FAILED = 0x1120000Du,
    REGDC_EKEY_TOO_LONG = 0x11200019u,
    REGDC_EINVALID_KEY = 0x1120001Au,
    REGDC_EWAIT_TIMEDOUT = 0x1120001Fu,
    REGDC_ENO_CLASSDB = 0x11200023u,
    REGDC_WDUPLICATE_ENTRY = 0x11400002u,
    REGDC_WENTRY_NOTFOUND = 0x11400003u,
    REGDC_WEND_BROWSE = 0x11400004u,
    REGDC_WINSERT_REJECTED = 0x11400007u,
    REGDC_WDELETE_REJECTED = 0x11400008u,
    REGDC_WDELTA_REJECTED = 0x11400009u,
    REGDC_WBROWSE_ACTIVE = 0x1140000Au,
    REGDC_WNO_BROWSE = 0x1140000Bu,
    REGDC_WENTRY_IN_USE = 0x1140000Cu,
    REGDC_WENTRY_CHANGING = 0x1140000Du, // a copy asked for under a region mutex while the entry is held
    REGDC_SCAN_STOP = 0x11000001u,       // a select function's request to end an enumeration
};
