// Bindings of their own to a client terminal (from the string binding its entry keeps), their time-outs and
// the release step of every caller.
#include "ter/sh/src/tersh_rpc.h"

#include "platform/netcall/netcall.h"
#include "reg/te/regte.h"

const TerSH_TerminalDetails *tersh::detailsOf(const RegTE_IEntry &e) {
    return detailsOf(static_cast<const void *>(e.TerminalDetails));
}

tersh::Binding tersh::freshBinding(const char *stringBinding) {
    Binding b;
    if (stringBinding == nullptr || stringBinding[0] == '\0') return b;
    rpc_binding_handle_t handle = nullptr;
    unsigned32 status = 0;
    rpc_binding_from_string_binding(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(stringBinding)),
                                    &handle, &status);
    if (status == 0) b.Handle = handle;
    return b;
}

void tersh::release(Binding &b) {
    if (b.CacheEntry != nullptr) {
        releaseCached(b);
        return;
    }
    if (b.Handle != nullptr) {
        auto handle = static_cast<rpc_binding_handle_t>(b.Handle);
        unsigned32 status = 0;
        rpc_binding_free(&handle, &status);
    }
    b = {};
}

void tersh::setTimeout(const Binding &b, uint32_t level) {
    if (b.Handle == nullptr) return;
    unsigned32 status = 0;
    rpc_mgmt_set_com_timeout(static_cast<rpc_binding_handle_t>(b.Handle), level, &status);
}
