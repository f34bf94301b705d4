// The interface tables and records of comrl_kovacp, wexaSched and kovaRpcC.
#include "com/rl/comrl_ifs.h"
#include "com/rl/src/comrl_managers.h"

#include "platform/netcall/netcall_stub.h"

#include <cstddef>

namespace {

// Lays out three single-operation RPC interfaces as constant data for the netcall runtime. Each is
// built from the inside out: type descriptions, a parameter array, an operation entry, an
// interface table and a record with the interface's identifier. The exported client and server
// handles of an interface point at the same record, so both sides marshal from one description.
constexpr uuid_t kNdr = {0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}};

const ncl_type_t tLong{ncl_t_u32, 0, 0, nullptr, 0};
const ncl_type_t tEnum{ncl_t_enum16, 0, 0, nullptr, 0};
const ncl_type_t tText1K{ncl_t_fixed_string, 1024, 0, nullptr, 0};
// Offsets come from offsetof and follow the struct, but the 5 in tReply is written by hand and has
// to grow with this array.
const ncl_member_t replyMembers[] = {{offsetof(comrl_kovacp_Reply_t, result), &tEnum},
                                     {offsetof(comrl_kovacp_Reply_t, state), &tEnum},
                                     {offsetof(comrl_kovacp_Reply_t, locale), &tText1K},
                                     {offsetof(comrl_kovacp_Reply_t, reserved), &tLong},
                                     {offsetof(comrl_kovacp_Reply_t, message), &tText1K}};
const ncl_type_t tReply{ncl_t_struct, sizeof(comrl_kovacp_Reply_t), 0, replyMembers, 5};
const ncl_param_t queryParams[] = {
    {ncl_dir_in, 1, 0, &tEnum}, {ncl_dir_out, 0, 0, &tReply}, {ncl_dir_out, 0, 0, &tLong}};
// The null result type means the operation returns no value; its answer travels in the two out
// parameters.
const ncl_op_t kovacpOps[] = {{queryParams, 3, nullptr, NCL_INVOKER(comrl_kovacp_Query_t)}};
const comrl_kovacp_v1_0_epv_t kovacpDefault = {comrl_kovacp_Query};
const ncl_if_table_t kovacpTable{1, kovacpOps, const_cast<comrl_kovacp_v1_0_epv_t *>(&kovacpDefault), 0};
constexpr uuid_t kKovacpId = {0x34d6281b, 0xb000, 0x0000, 0x0d, 0x00, {0x00, 0xc3, 0x66, 0x00, 0x00, 0x00}};
const rpc_if_rep_t kovacpRecord{sizeof(rpc_if_rep_t), kKovacpId, 1, 0, kNdr, 2, 0, &kovacpTable, {}};

// The string has no fixed size, only an upper bound of 256; tText1K above is the reverse, 1024
// bytes inline.
const ncl_type_t tTpn{ncl_t_string, 0, 256, nullptr, 0};
const ncl_type_t tTpnData{ncl_t_sized_bytes, 0, 1u << 20, nullptr, 0};
// The 1 in the last entry is the position of the parameter that carries the byte count, here the
// long before it.
const ncl_param_t tpnParams[] = {
    {ncl_dir_in, 0, 0, &tTpn}, {ncl_dir_in, 1, 0, &tLong}, {ncl_dir_in, 0, 1, &tTpnData}};
const ncl_op_t wexaOps[] = {{tpnParams, 3, &tLong, NCL_INVOKER(wexaSched_InvokeTpn_t)}};
const wexaSched_v1_0_epv_t wexaDefault = {wexaSched_InvokeTpn};
const ncl_if_table_t wexaTable{1, wexaOps, const_cast<wexaSched_v1_0_epv_t *>(&wexaDefault), 0};
constexpr uuid_t kWexaId = {0x00487ac4, 0x682d, 0x1a11, 0x97, 0xbb, {0xc0, 0x37, 0xcf, 0x44, 0x00, 0x00}};
const rpc_if_rep_t wexaRecord{sizeof(rpc_if_rep_t), kWexaId, 1, 0, kNdr, 2, 0, &wexaTable, {}};

const ncl_type_t tConv{ncl_t_counted_ptr, 0, KOVARPCC_BUFFER_MAX, nullptr, 0};
const ncl_param_t convParams[] = {{ncl_dir_in, 0, 0, &tConv}, {ncl_dir_out, 0, 0, &tConv}};
const ncl_op_t convOps[] = {{convParams, 2, &tLong, NCL_INVOKER(kovaRpcC_Converse_t)}};
// Unlike the two tables above, this one carries no default entry points.
const ncl_if_table_t convTable{1, convOps, nullptr, 0};
constexpr uuid_t kConvId = {0x80878000, 0x1892, 0x11d0, 0x91, 0xbb, {0x08, 0x00, 0x5a, 0xce, 0x01, 0x4c}};
const rpc_if_rep_t convRecord{sizeof(rpc_if_rep_t), kConvId, 1, 0, kNdr, 2, 0, &convTable, {}};

} // namespace

const rpc_if_handle_t comrl_kovacp_v1_0_s_ifspec = &kovacpRecord;
const rpc_if_handle_t comrl_kovacp_v1_0_c_ifspec = &kovacpRecord;
const rpc_if_handle_t wexaSched_v1_0_s_ifspec = &wexaRecord;
const rpc_if_handle_t wexaSched_v1_0_c_ifspec = &wexaRecord;
const rpc_if_handle_t kovaRpcC_v1_0_s_ifspec = &convRecord;
const rpc_if_handle_t kovaRpcC_v1_0_c_ifspec = &convRecord;
