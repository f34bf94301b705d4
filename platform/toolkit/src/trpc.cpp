// Transactional-RPC set-up. Units of work stay within their process (no call of this system spans servers
// through the toolkit), so the calls check their arguments, keep the set-up and its order, and start nothing.

#include "tran_internal.h"

#include <cstring>

namespace {

enum : uint32_t { kProtseqs = 1, kEnvironment = 2, kInitialised = 4 };

} // namespace

using namespace ombrix_tran;

OMBRIX_EXPORT tran_status_t trpc_UseProtseqVector(const trpc_protseqVector_t *vector) {
    if (vector == nullptr || vector->count == 0) return TRPC_STATUS_INVALID;
    for (uint32_t i = 0; i < vector->count; ++i)
        if (vector->protseq[i] == nullptr || vector->protseq[i][0] == 0) return TRPC_STATUS_INVALID;
    std::lock_guard<EngineMutex> hold(engine().m);
    engine().trpc_state |= kProtseqs;
    return 0;
}

OMBRIX_EXPORT tran_status_t trpc_SetEnvironment(uint32_t nameService, uint32_t useProtseqs,
                                                const char *serverName, uint32_t w4, uint32_t w5) {
    // Without a name service only the protocol sequences given before can be used.
    if (nameService != 0 || useProtseqs != 1 || serverName == nullptr || w4 != 0 || w5 != 0)
        return TRPC_STATUS_INVALID;
    std::lock_guard<EngineMutex> hold(engine().m);
    engine().trpc_state |= kEnvironment;
    return 0;
}

OMBRIX_EXPORT tran_status_t trpc_Init(void) {
    std::lock_guard<EngineMutex> hold(engine().m);
    if (!engine().initialised) return TRPC_STATUS_NOT_INITIALISED;
    engine().trpc_state |= kInitialised;
    return 0;
}

OMBRIX_EXPORT tran_status_t trpc_Terminate(void) {
    std::lock_guard<EngineMutex> hold(engine().m);
    engine().trpc_state = 0;
    return 0;
}
