// What the client stubs of the listener's interfaces share: a call whose one parameter is an [in, out]
// [string] char[64], received into a copy and handed back only after a good reply.
#pragma once

#include "platform/netcall/netcall.h"

#include <cstring>

template <typename R>
R comrl_callInOutText64(rpc_binding_handle_t binding, rpc_if_handle_t ifSpec, unsigned32 opnum,
                        char text[64]) {
    char copy[64];
    std::memcpy(copy, text, sizeof copy);
    copy[sizeof copy - 1] = 0;
    char *copyOut = copy;
    void *args[] = {&copyOut};
    R result{};
    ncl_call(binding, ifSpec, opnum, args, &result);
    std::memcpy(text, copy, sizeof copy);
    return result;
}
