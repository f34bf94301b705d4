// The class's run-time install and removal until its own checks are built: the store's insert and delete.
#include "reg/pr/regpr.h"

REGDC_DEFINE_RUN_CHANGES_LEAST(RegPR, REGDC_CLASS_PR)
