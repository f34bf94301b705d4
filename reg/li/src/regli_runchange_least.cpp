// The class's run-time install and removal until its own checks are built: the store's insert and delete.
#include "reg/li/regli.h"

REGDC_DEFINE_RUN_CHANGES_LEAST(RegLI, REGDC_CLASS_LI)
