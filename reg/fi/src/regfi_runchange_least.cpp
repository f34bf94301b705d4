// The class's run-time install and removal until its own checks are built: the store's insert and delete.
#include "reg/fi/regfi.h"

REGDC_DEFINE_RUN_CHANGES_LEAST(RegFI, REGDC_CLASS_FI)
