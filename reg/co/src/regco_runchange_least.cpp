// The class's run-time install and removal until its own checks are built: the store's insert and delete.
#include "reg/co/regco.h"
#include "reg/dc/regdc.h"

REGDC_DEFINE_RUN_CHANGES_LEAST(RegCO, REGDC_CLASS_CO)
