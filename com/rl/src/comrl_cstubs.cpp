// The ComRL client stubs: one remote call each. Out parameters are received into copies in the stub's frame
// and handed to the caller only when the whole reply was good, so a call that raises (no listener, a fault,
// a reply over a bound) leaves the caller's variables as they were. The runtime keeps the cancel type.
#include "com/rl/comrl_rpc.h"
#include "com/rl/src/comrl_stubcall.h"

#include <cstring>

namespace {

ComRL_Result_t call(rpc_binding_handle_t binding, rpc_if_handle_t ifSpec, unsigned32 opnum, void **args) {
    ComRL_Result_t result = COMRL_FAILED;
    ncl_call(binding, ifSpec, opnum, args, &result);
    return result;
}

// Operations 0-2 of either version.
template <const rpc_if_handle_t *IfSpec>
ComRL_Result_t scheduleStub(rpc_binding_handle_t binding, char *tranId, char *principal, char *terminal,
                            int32_t wait, int32_t unused, ComRL_Buffer_t *data, ComRL_Buffer_t *details,
                            uint32_t *taskNo) {
    uint32_t task = 0;
    uint32_t *taskOut = &task;
    void *args[] = {&tranId, &principal, &terminal, &wait, &unused, &data, &details, &taskOut};
    const ComRL_Result_t result = call(binding, *IfSpec, 0, args);
    *taskNo = task;
    return result;
}

template <const rpc_if_handle_t *IfSpec>
ComRL_Result_t killStub(rpc_binding_handle_t binding, uint32_t taskNo) {
    void *args[] = {&taskNo};
    return call(binding, *IfSpec, 1, args);
}

template <const rpc_if_handle_t *IfSpec>
ComRL_Result_t principalStub(rpc_binding_handle_t binding, char principal[64]) {
    return comrl_callInOutText64<ComRL_Result_t>(binding, *IfSpec, 2, principal);
}

ComRL_Result_t runStub(rpc_binding_handle_t binding, char *tranId, char *principal, char *terminal,
                       int32_t waitTimeout, ComRL_Buffer_t *data, ComRL_Buffer_t *details, uint32_t *taskNo,
                       uint8_t *notWaited, char nextTranId[5], char *returnOption, char abendCode[5],
                       ComRL_Buffer32K_t *reply, ComRL_Buffer1K_t *reply2) {
    struct Outs {
        uint32_t task = 0;
        uint8_t notWaited = 0;
        char next[5] = {};
        char option = 0;
        char abend[5] = {};
        ComRL_Buffer32K_t reply;
        ComRL_Buffer1K_t reply2;
    } outs;
    // What is sent in the two buffers is ignored by the listener: they go empty.
    outs.reply.length = 0;
    outs.reply2.length = 0;
    uint32_t *taskOut = &outs.task;
    uint8_t *notWaitedOut = &outs.notWaited;
    char *nextOut = outs.next, *optionOut = &outs.option, *abendOut = outs.abend;
    ComRL_Buffer32K_t *replyOut = &outs.reply;
    ComRL_Buffer1K_t *reply2Out = &outs.reply2;
    void *args[] = {&tranId,       &principal, &terminal,  &waitTimeout, &data,     &details,  &taskOut,
                    &notWaitedOut, &nextOut,   &optionOut, &abendOut,    &replyOut, &reply2Out};
    const ComRL_Result_t result = call(binding, ComRL_v1_1_c_ifspec, 3, args);
    *taskNo = outs.task;
    *notWaited = outs.notWaited;
    std::memcpy(nextTranId, outs.next, sizeof outs.next);
    *returnOption = outs.option;
    std::memcpy(abendCode, outs.abend, sizeof outs.abend);
    reply->length = outs.reply.length;
    std::memcpy(reply->data, outs.reply.data, outs.reply.length);
    reply2->length = outs.reply2.length;
    std::memcpy(reply2->data, outs.reply2.data, outs.reply2.length);
    return result;
}

} // namespace

const ComRL_v1_1_epv_t ComRL_v1_1_c_epv = {scheduleStub<&ComRL_v1_1_c_ifspec>, killStub<&ComRL_v1_1_c_ifspec>,
                                           principalStub<&ComRL_v1_1_c_ifspec>, runStub};
const ComRL_v1_0_epv_t ComRL_v1_0_c_epv = {scheduleStub<&ComRL_v1_0_c_ifspec>, killStub<&ComRL_v1_0_c_ifspec>,
                                           principalStub<&ComRL_v1_0_c_ifspec>};
