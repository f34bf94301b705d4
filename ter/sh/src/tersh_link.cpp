// Bindings to a client terminal for the control requests, autoinstall and the life cycle.
#include "ter/sh/src/tersh_link.h"

#include "reg/te/regte.h"

// Obtains a binding to a client terminal, from the process's cache or freshly made, sets its
// time-out and gives it back. Both sources report failure as an empty Binding, so callers test one
// thing and end either kind with release.
const TerSH_TerminalDetails *tersh::detailsOf(const RegTE_IEntry &e) {
    return detailsOf(static_cast<const void *>(e.TerminalDetails));
}

tersh::Binding tersh::cachedBinding(const void *identity, uint32_t flags, const RegTE_IEntry *entry) {
    Binding b;
    b.Handle = TerSH_GetRPCHandle(static_cast<const TerSH_Identity *>(identity), flags,
                                  const_cast<RegTE_IEntry *>(entry), &b.CacheEntry);
    return b;
}

tersh::Binding tersh::freshBinding(const char *stringBinding) {
    Binding b;
    // The allow check comes before the runtime sees the string, so a refused string gives the same
    // empty Binding as a null or empty one.
    if (stringBinding == nullptr || stringBinding[0] == '\0' || TerSH_BindingAllowed(stringBinding) == 0)
        return b;
    rpc_binding_handle_t handle = nullptr;
    unsigned32 status = 0;
    rpc_binding_from_string_binding(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(stringBinding)),
                                    &handle, &status);
    if (status == 0) b.Handle = handle;
    return b;
}

void tersh::release(Binding &b) {
    // The reset below makes a second release of the same Binding do nothing.
    if (b.Handle != nullptr || b.CacheEntry != nullptr) TerSH_ReleaseRPCHandle(b.Handle, b.CacheEntry);
    b = {};
}

void tersh::setTimeout(const Binding &b, uint32_t level) {
    if (b.Handle == nullptr) return;
    unsigned32 status = 0;
    rpc_mgmt_set_com_timeout(b.Handle, level, &status);
}
