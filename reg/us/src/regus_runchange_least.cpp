// The class's run-time install and removal until its own checks are built: the store's insert and delete.
#include "reg/dc/regdc.h"
#include "reg/us/regus.h"

REGDC_DEFINE_RUN_CHANGES_LEAST(RegUS, REGDC_CLASS_US)
