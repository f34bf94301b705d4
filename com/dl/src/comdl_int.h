// The conversation layer's own view of its region section.
#pragma once

#include "com/dl/comdl.h"

ComDL_RCA_t &ComDL_Section();
