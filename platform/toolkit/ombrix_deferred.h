// The deferred thread binding: a tid allotted and bound to the calling thread for a transaction that the
// engine begins only at the thread's first use of it, so that a unit of work that does nothing costs no
// transaction. The first use is threadTid_Lookup (which begins it before it answers) or a dynamic manager's
// ax_reg; until then the engine holds nothing of it, and threadTid_End leaves nothing. The tid comes from the
// engine's numbering, so no other transaction of this life or a later one gets it.
#pragma once

#include "platform/toolkit/ombrix_tran.h"

// Allots a tid into *tid and binds the calling thread to it, deferred and certified. Begun at once (and
// bound as threadTid_Begin binds) when a started, not dynamic, XA manager is registered: its branch begins
// with the binding. TRAN_STATUS_WRONG_STATE when the thread is bound already.
OMBRIX_EXPORT tran_status_t threadTid_BeginDeferred(tran_tid_t *tid);
// Begins, on any thread, the transaction of a tid that a deferred binding holds and nothing began yet (the
// binding then holds it begun): 0, also when begun already; TRAN_TID_NOT_VALID when no binding holds it.
OMBRIX_EXPORT tran_status_t tran_BeginAllotted(tran_tid_t tid);
// 1 while the thread's binding is deferred (its own use began nothing; another thread's tran_BeginAllotted
// may have), else 0.
OMBRIX_EXPORT int threadTid_IsDeferred(void);
// The bound tid, deferred or not, without beginning it; 0 when unbound.
OMBRIX_EXPORT tran_tid_t threadTid_Bound(void);
