// The toolkit's trace set-up: each region process names itself to the toolkit's own trace facility and
// applies the toolkit trace settings of the environment at its trace start (InfTR_InitOmbrixTrace, in
// inftr_control.h) and again after libraries that may change them; the application server admits the
// region's run-as user, and only that user, to the toolkit's administration interface.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// Applies the environment to the toolkit trace: "all=default" when OMBRIX_TRACE_SPEC is set and neither
// KOVA_TK_TRACE nor OMBRIX_TRACE_MASK is; the toolkit's trace destination when KOVA_TK_TRACE_REDIRECT is set.
void InfTR_SetTraceMasks(void);
// Applies the settings again (after a library initialised the toolkit); returns 0.
KOVA_EXPORT int32_t InfTR_RestoreOmbrixTrace(void);
// Registers InfTR_AuthorizeAdmin with the toolkit's administration interface.
void InfTR_InitAdmin(void);
// The authorization callback: the toolkit passes the requester's user id first (the second word is not
// used). 1 when that user is the region's run-as user (SupOS_GetUserName), 0 for anyone else and when the
// run-as user has no account.
int InfTR_AuthorizeAdmin(uint32_t requesterUid, uint32_t unused);
