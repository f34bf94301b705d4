// The class's run-time install and removal until its own checks are built: the store's insert and delete.
#include "reg/ts/regts.h"

REGDC_DEFINE_RUN_CHANGES_LEAST(RegTS, REGDC_CLASS_TS)
