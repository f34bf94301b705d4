// The region library's exception objects: address exceptions, told apart by address only.
#include "sup/pr/suppr_exc.h"

EXCEPTION suppr_e_process_error = {DCE_EXC_KIND_ADDRESS, 0};
EXCEPTION suppr_e_region_error = {DCE_EXC_KIND_ADDRESS, 0};
