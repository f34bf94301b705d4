// The region library's exception objects. They are address exceptions: each is told apart by its own
// address, which exc_init_address records in the object's second word.
#include "sup/pr/suppr_exc.h"

EXCEPTION suppr_e_process_error;
EXCEPTION suppr_e_region_error;

namespace {
__attribute__((constructor)) void initObjects() {
    exc_init_address(&suppr_e_process_error);
    exc_init_address(&suppr_e_region_error);
}
} // namespace
