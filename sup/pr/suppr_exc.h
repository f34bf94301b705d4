// The region library's own exception objects: the process error (a task abends) and the region error.
#pragma once

#include "platform/dce/dce.h"
#include "base/kovabase.h"

KOVA_EXTERN_DATA EXCEPTION suppr_e_process_error;
KOVA_EXTERN_DATA EXCEPTION suppr_e_region_error;
