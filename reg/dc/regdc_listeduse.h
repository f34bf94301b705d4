// A use of an entry for a request that runs on after the call that takes it (a program that runs while its
// definition is used), taken with one look-up and no entry lock.
#pragma once

#include "reg/dc/regdc.h"

#include <cstdint>

// A use of Key's entry as RegDC_UseRun takes it (a pool cell on the task's list, ended with RegDC_EndUseRun,
// counted as a use in the bucket's statistics), but counted on the look-up's pin instead of under the entry
// lock. It never takes the task's own cell, which the holds made while the use lasts keep for themselves.
// QMV_OK; REGDC_ENO_CLASSDB or REGDC_WENTRY_NOTFOUND with nothing held; REGDC_ENO_MEMORY after logging.
KOVA_EXPORT uint32_t RegDC_ListedUseRun(int32_t Class, const char *Key, RegDC_UseControl_t **UsePtr);
