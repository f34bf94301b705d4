// The options of the program-control commands as LINK and XCTL read them: whether one was given, and an area
// with its length option (COMMAREA and LENGTH, INPUTMSG and its length), which the translator always gives
// together.
#include "pin/ca/pinca.h"
#include "sup/er/super.h"
#include "sup/os/supos_area.h"
#include "tas/pr/src/taspr_int.h"

namespace taspr {

uint32_t areaOptionGiven(const PincaOptions *o, int lengthBit, void *area, int16_t length,
                         const char *missing, void **areaOut, int16_t *lengthOut) {
    if (!optionGiven(o, lengthBit))
        SUPER_ABEND_TASK("optionGiven(o, lengthBit)", KOVA_COMP_PR, TASPR_MSN_ASSERT, "%s", missing);
    *areaOut = area;
    *lengthOut = length < 0 ? 0 : length;
    return SupOS_CheckArea(area, uint32_t(*lengthOut), 0);
}

} // namespace taspr
