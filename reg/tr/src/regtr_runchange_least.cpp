// The class's run-time install and removal until its own checks are built: the store's insert and delete.
#include "reg/tr/regtr.h"

REGDC_DEFINE_RUN_CHANGES_LEAST(RegTR, REGDC_CLASS_TR)
