// The class's run-time install and removal until its own checks are built: the store's insert and delete.
#include "reg/jo/regjo.h"

REGDC_DEFINE_RUN_CHANGES_LEAST(RegJO, REGDC_CLASS_JO)
