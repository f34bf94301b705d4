// The class's run-time install and removal until its own checks are built: the store's insert and delete.
#include "reg/td/regtd.h"

REGDC_DEFINE_RUN_CHANGES_LEAST(RegTD, REGDC_CLASS_TD)
