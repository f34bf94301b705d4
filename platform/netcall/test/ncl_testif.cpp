// The tables of the test interfaces: one set per interface, shared by its server registration and its
// clients, as every real interface has.
#include "platform/netcall/test/ncl_testif.h"

#include "platform/netcall/netcall_stub.h"

#include <cstddef>

namespace {

const ncl_type_t tU32{ncl_t_u32, 0, 0, nullptr, 0};
const ncl_type_t tEnum{ncl_t_enum16, 0, 0, nullptr, 0};
const ncl_type_t tText{ncl_t_string, 0, 256, nullptr, 0};
const ncl_type_t tName{ncl_t_string, 0, 65, nullptr, 0};
const ncl_type_t tBuffer{ncl_t_conformant, 0, 32767, nullptr, 0};
const ncl_type_t tData32K{ncl_t_varying, 0, 32767, nullptr, 0};
const ncl_type_t tData1K{ncl_t_varying, 0, 1024, nullptr, 0};
const ncl_type_t tCounted{ncl_t_counted_ptr, 0, 1u << 20, nullptr, 0};
const ncl_type_t tPrincipal{ncl_t_fixed_string, 64, 0, nullptr, 0};
const ncl_type_t tSized{ncl_t_sized_bytes, 0, 32767, nullptr, 0};
const ncl_type_t tText64{ncl_t_fixed_string, 64, 0, nullptr, 0};
const ncl_member_t replyMembers[] = {{offsetof(tst_Reply_t, result), &tEnum},
                                     {offsetof(tst_Reply_t, state), &tEnum},
                                     {offsetof(tst_Reply_t, locale), &tText64},
                                     {offsetof(tst_Reply_t, zero), &tU32},
                                     {offsetof(tst_Reply_t, message), &tText64}};
const ncl_type_t tReply{ncl_t_struct, sizeof(tst_Reply_t), 0, replyMembers, 5};

const ncl_type_t tSizedRec{ncl_t_sized_varying, 0, 4096, nullptr, 0};
const ncl_type_t tName16{ncl_t_fixed_string, 16, 0, nullptr, 0};
const ncl_member_t entryMembers[] = {{offsetof(tst_Entry_t, value), &tU32},
                                     {offsetof(tst_Entry_t, name), &tName16}};
const ncl_type_t tEntry{ncl_t_struct, sizeof(tst_Entry_t), 0, entryMembers, 2};
const ncl_member_t listMembers[] = {{offsetof(tst_List_t, entries), &tEntry}};
const ncl_type_t tList{ncl_t_list, 0, 100, listMembers, 1};
const ncl_member_t arrayMembers[] = {{0, &tU32}};
const ncl_type_t tArray{ncl_t_sized_array, 0, 1000, arrayMembers, 1};

using SizedFn = unsigned32 (*)(rpc_binding_handle_t, tst_Sized_t *);
using ListFn = unsigned32 (*)(rpc_binding_handle_t, unsigned32, tst_List_t **);
using ArrayFn = unsigned32 (*)(rpc_binding_handle_t, unsigned32, unsigned32 *);
using DirtyFn = unsigned32 (*)(rpc_binding_handle_t, unsigned32, unsigned32, tst_Data32K_t *);
using EchoFn = unsigned32 (*)(rpc_binding_handle_t, char *, tst_Buffer_t *, unsigned32 *, tst_Data32K_t *);
using CountFn = void (*)(rpc_binding_handle_t, unsigned32 *);
using SleepFn = unsigned32 (*)(rpc_binding_handle_t, unsigned32);
using RunFn = unsigned32 (*)(rpc_binding_handle_t, tst_Data1K_t *, tst_Data32K_t *);
using CallerFn = void (*)(rpc_binding_handle_t, unsigned32 *, unsigned32 *, unsigned32 *, char *,
                          unsigned32 *);
using ConverseFn = unsigned32 (*)(rpc_binding_handle_t, tst_Counted_t *, tst_Counted_t *);
using QueryFn = void (*)(rpc_binding_handle_t, int, tst_Reply_t *, unsigned32 *);
using InvokeFn = unsigned32 (*)(rpc_binding_handle_t, char *, unsigned32, char *);
using OneFn = unsigned32 (*)(rpc_binding_handle_t, char *);
using StampFn = void (*)(rpc_binding_handle_t, unsigned32 *, unsigned32 *);

const ncl_param_t echoParams[] = {{ncl_dir_in, 0, 0, &tText},
                                  {ncl_dir_in, 0, 0, &tBuffer},
                                  {ncl_dir_out, 0, 0, &tU32},
                                  {ncl_dir_in_out, 0, 0, &tData32K}};
const ncl_param_t countParams[] = {{ncl_dir_out, 0, 0, &tU32}};
const ncl_param_t sleepParams[] = {{ncl_dir_in, 1, 0, &tU32}};
const ncl_param_t runParams[] = {{ncl_dir_in, 0, 0, &tData1K}, {ncl_dir_in_out, 0, 0, &tData32K}};
const ncl_param_t callerParams[] = {{ncl_dir_out, 0, 0, &tU32},
                                    {ncl_dir_out, 0, 0, &tU32},
                                    {ncl_dir_out, 0, 0, &tU32},
                                    {ncl_dir_out, 0, 0, &tPrincipal},
                                    {ncl_dir_out, 0, 0, &tU32}};
const ncl_param_t stampParams[] = {{ncl_dir_out, 0, 0, &tU32}, {ncl_dir_out, 0, 0, &tU32}};
const ncl_param_t converseParams[] = {{ncl_dir_in, 0, 0, &tCounted}, {ncl_dir_out, 0, 0, &tCounted}};
const ncl_param_t queryParams[] = {
    {ncl_dir_in, 1, 0, &tEnum}, {ncl_dir_out, 0, 0, &tReply}, {ncl_dir_out, 0, 0, &tU32}};
const ncl_param_t invokeParams[] = {
    {ncl_dir_in, 0, 0, &tName}, {ncl_dir_in, 1, 0, &tU32}, {ncl_dir_in, 0, 1, &tSized}};

const ncl_param_t sizedParams[] = {{ncl_dir_in_out, 0, 0, &tSizedRec}};
const ncl_param_t listParams[] = {{ncl_dir_in, 1, 0, &tU32}, {ncl_dir_out, 0, 0, &tList}};
const ncl_param_t arrayParams[] = {{ncl_dir_in, 1, 0, &tU32}, {ncl_dir_in_out, 0, 0, &tArray}};
const ncl_param_t dirtyParams[] = {
    {ncl_dir_in, 1, 0, &tU32}, {ncl_dir_in, 1, 0, &tU32}, {ncl_dir_in_out, 0, 0, &tData32K, 1}};

const ncl_op_t tstOps[] = {
    {echoParams, 4, &tU32, NCL_INVOKER(EchoFn)},         {countParams, 1, nullptr, NCL_INVOKER(CountFn)},
    {sleepParams, 1, &tU32, NCL_INVOKER(SleepFn)},       {runParams, 2, &tU32, NCL_INVOKER(RunFn)},
    {callerParams, 5, nullptr, NCL_INVOKER(CallerFn)},   {sleepParams, 1, &tU32, NCL_INVOKER(SleepFn)},
    {converseParams, 2, &tU32, NCL_INVOKER(ConverseFn)}, {queryParams, 3, nullptr, NCL_INVOKER(QueryFn)},
    {invokeParams, 3, &tU32, NCL_INVOKER(InvokeFn)},     {countParams, 1, nullptr, NCL_INVOKER(CountFn)},
    {sizedParams, 1, &tU32, NCL_INVOKER(SizedFn)},       {listParams, 2, &tU32, NCL_INVOKER(ListFn)},
    {arrayParams, 2, &tU32, NCL_INVOKER(ArrayFn)},       {dirtyParams, 3, &tU32, NCL_INVOKER(DirtyFn)},
    {stampParams, 2, nullptr, NCL_INVOKER(StampFn)},
};
const ncl_if_table_t tstTable{15, tstOps, nullptr, 0};
const ncl_if_table_t tst10Table{3, tstOps, nullptr, 0};

// What a client with looser tables sends: the server's bounds must refuse it.
const ncl_type_t tLoose32K{ncl_t_varying, 0, 40000, nullptr, 0};
const ncl_type_t tLoose1K{ncl_t_varying, 0, 2000, nullptr, 0};
const ncl_type_t tLooseBuffer{ncl_t_conformant, 0, 40000, nullptr, 0};
const ncl_type_t tLooseText{ncl_t_string, 0, 4000, nullptr, 0};
const ncl_param_t looseEchoParams[] = {{ncl_dir_in, 0, 0, &tLooseText},
                                       {ncl_dir_in, 0, 0, &tLooseBuffer},
                                       {ncl_dir_out, 0, 0, &tU32},
                                       {ncl_dir_in_out, 0, 0, &tData32K}};
const ncl_param_t looseRunParams[] = {{ncl_dir_in, 0, 0, &tLoose1K}, {ncl_dir_in_out, 0, 0, &tLoose32K}};
const ncl_op_t looseOps[] = {
    {looseEchoParams, 4, &tU32, NCL_INVOKER(EchoFn)},
    tstOps[1],
    tstOps[2],
    {looseRunParams, 2, &tU32, NCL_INVOKER(RunFn)},
};
const ncl_if_table_t looseTable{4, looseOps, nullptr, 0};

const ncl_param_t oneParam[] = {{ncl_dir_in, 0, 0, &tText}};
struct NulOps {
    ncl_op_t ops[tst_nul_ops];
    NulOps() {
        for (ncl_op_t &op : ops)
            op = {oneParam, 1, &tU32, NCL_INVOKER(OneFn)};
    }
};
const NulOps nulOps;
const ncl_if_table_t nulTable{tst_nul_ops, nulOps.ops, nullptr, 0};

constexpr uuid_t kTstId = {0x6b1e0d2a, 0x7c55, 0x4a8e, 0x9f, 0x10, {0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x70}};
constexpr uuid_t kNulId = {0x450bc92b, 0xafc8, 0x0000, 0x02, 0xc0, {0x36, 0xe2, 0x10, 0x00, 0x00, 0x00}};
constexpr uuid_t kNdr = {0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}};

} // namespace

const rpc_if_rep_t tst_v1_1_s_ifspec{sizeof(rpc_if_rep_t), kTstId, 1, 1, kNdr, 2, 0, &tstTable, {}};
const rpc_if_rep_t tst_v1_0_c_ifspec{sizeof(rpc_if_rep_t), kTstId, 1, 0, kNdr, 2, 0, &tst10Table, {}};
const rpc_if_rep_t tst_loose_c_ifspec{sizeof(rpc_if_rep_t), kTstId, 1, 1, kNdr, 2, 0, &looseTable, {}};
const rpc_if_rep_t nul_v1_0_s_ifspec{sizeof(rpc_if_rep_t), kNulId, 1, 0, kNdr, 2, 0, &nulTable, {}};
