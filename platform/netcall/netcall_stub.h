// What interface tables need from C++: ncl_invoker<F>::invoke calls a manager of type F with the arguments
// the server stub unmarshalled, so that one generic stub serves every operation of every interface.
#pragma once

#include "platform/netcall/netcall.h"

#include <cstddef>
#include <type_traits>
#include <utility>

template <typename F> struct ncl_invoker;

template <typename R, typename... A> struct ncl_invoker<R (*)(rpc_binding_handle_t, A...)> {
    static void invoke(void (*manager)(void), rpc_binding_handle_t binding, void **args, void *result) {
        call(std::index_sequence_for<A...>{}, reinterpret_cast<R (*)(rpc_binding_handle_t, A...)>(manager),
             binding, args, result);
    }

  private:
    template <std::size_t... I>
    static void call(std::index_sequence<I...>, R (*fn)(rpc_binding_handle_t, A...),
                     rpc_binding_handle_t binding, void **args, void *result) {
        (void)args;
        if constexpr (std::is_void_v<R>) {
            (void)result;
            fn(binding, *static_cast<std::remove_reference_t<A> *>(args[I])...);
        } else {
            *static_cast<R *>(result) = fn(binding, *static_cast<std::remove_reference_t<A> *>(args[I])...);
        }
    }
};

// The invoker of a manager type, for an ncl_op_t.
#define NCL_INVOKER(manager_type) (&ncl_invoker<manager_type>::invoke)
