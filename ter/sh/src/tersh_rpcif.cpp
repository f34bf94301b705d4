// The TerSHRpc interface table and record: one list per operation, shared by the region's client stubs and by
// the clients' registration. Every count a client can send is bounded here, so the runtime refuses a frame
// past them before a manager or a stub sees it.
#include "ter/sh/tersh_rpc.h"

#include "platform/netcall/netcall_stub.h"

#include <cstddef>

namespace {

const ncl_type_t tLong{ncl_t_u32, 0, 0, nullptr, 0};
const ncl_type_t tShort{ncl_t_u16, 0, 0, nullptr, 0};
const ncl_type_t tBool{ncl_t_u8, 0, 0, nullptr, 0};
const ncl_type_t tText{ncl_t_string, 0, TERSHRPC_TEXT_MAX, nullptr, 0};
const ncl_type_t tData{ncl_t_sized_bytes, 0, TERSHRPC_DATA_MAX, nullptr, 0};
const ncl_type_t tBuffer{ncl_t_sized_varying, 0, TERSHRPC_BUFFER_MAX, nullptr, 0};
const ncl_type_t tReqId{ncl_t_bytes, 8, 0, nullptr, 0};
const ncl_member_t reqIdElement[] = {{0, &tReqId}};
const ncl_type_t tReqIds{ncl_t_sized_array, 0, TERSHRPC_REQIDS_MAX, reqIdElement, 1};

const ncl_type_t tText5{ncl_t_fixed_string, 5, 0, nullptr, 0};
const ncl_type_t tText9{ncl_t_fixed_string, 9, 0, nullptr, 0};
const ncl_type_t tText15{ncl_t_fixed_string, 15, 0, nullptr, 0};
#define FIELD(record, field, type)                                                                           \
    { offsetof(record, field), &type }
const ncl_member_t idsMembers[] = {
    FIELD(TerSHRpc_TermIds_t, TranId, tText5),      FIELD(TerSHRpc_TermIds_t, TermId, tText5),
    FIELD(TerSHRpc_TermIds_t, NetName, tText9),     FIELD(TerSHRpc_TermIds_t, DeviceType, tText15),
    FIELD(TerSHRpc_TermIds_t, NameSuffix, tText15), FIELD(TerSHRpc_TermIds_t, NamePrefix, tText15)};
const ncl_type_t tIds{ncl_t_struct, sizeof(TerSHRpc_TermIds_t), 0, idsMembers, 6};
const ncl_member_t controlMembers[] = {
    FIELD(TerSHRpc_Control_t, ATIState, tShort), FIELD(TerSHRpc_Control_t, Kill, tShort),
    FIELD(TerSHRpc_Control_t, ReplyState, tShort), FIELD(TerSHRpc_Control_t, KillArgument, tShort)};
const ncl_type_t tControl{ncl_t_struct, sizeof(TerSHRpc_Control_t), 0, controlMembers, 4};
const ncl_member_t replyMembers[] = {
    FIELD(TerSHRpc_InstallReply_t, TermId, tText5),      FIELD(TerSHRpc_InstallReply_t, NetName, tText9),
    FIELD(TerSHRpc_InstallReply_t, ERRLastLine, tShort), FIELD(TerSHRpc_InstallReply_t, ERRIntensify, tShort),
    FIELD(TerSHRpc_InstallReply_t, ERRColor, tLong),     FIELD(TerSHRpc_InstallReply_t, ERRHilight, tLong),
    FIELD(TerSHRpc_InstallReply_t, NumLines, tShort),    FIELD(TerSHRpc_InstallReply_t, NumColumns, tShort),
    FIELD(TerSHRpc_InstallReply_t, Zero, tShort)};
const ncl_type_t tReply{ncl_t_struct, sizeof(TerSHRpc_InstallReply_t), 0, replyMembers, 9};
const ncl_member_t reply2Members[] = {
    FIELD(TerSHRpc_InstallReply2_t, TermId, tText5),     FIELD(TerSHRpc_InstallReply2_t, NetName, tText9),
    FIELD(TerSHRpc_InstallReply2_t, NumLines, tShort),   FIELD(TerSHRpc_InstallReply2_t, NumColumns, tShort),
    FIELD(TerSHRpc_InstallReply2_t, ERRLastLine, tBool), FIELD(TerSHRpc_InstallReply2_t, ERRIntensify, tBool),
    FIELD(TerSHRpc_InstallReply2_t, ERRColor, tShort),   FIELD(TerSHRpc_InstallReply2_t, ERRHilight, tShort),
    FIELD(TerSHRpc_InstallReply2_t, Highlight, tBool),   FIELD(TerSHRpc_InstallReply2_t, Foreground, tBool),
    FIELD(TerSHRpc_InstallReply2_t, IsPrinter, tBool),   FIELD(TerSHRpc_InstallReply2_t, UCTranFlag, tBool),
    FIELD(TerSHRpc_InstallReply2_t, Fixed, tShort),      FIELD(TerSHRpc_InstallReply2_t, Zero, tShort)};
const ncl_type_t tReply2{ncl_t_struct, sizeof(TerSHRpc_InstallReply2_t), 0, reply2Members, 14};
#undef FIELD

constexpr ncl_param_t value(const ncl_type_t &t) {
    return {ncl_dir_in, 1, 0, &t};
}
constexpr ncl_param_t in(const ncl_type_t &t, unsigned16 sizeIs = 0) {
    return {ncl_dir_in, 0, sizeIs, &t};
}
constexpr ncl_param_t out(const ncl_type_t &t) {
    return {ncl_dir_out, 0, 0, &t};
}
constexpr ncl_param_t inOut(const ncl_type_t &t) {
    return {ncl_dir_in_out, 0, 0, &t};
}

// Version 1 and version 2 lists: version 2 puts the protocol word first.
const ncl_param_t send1[] = {value(tIds),  value(tLong), in(tData, 1), in(tText), value(tLong),
                             value(tLong), in(tText),    out(tLong),   out(tLong)};
const ncl_param_t send2[] = {value(tLong), value(tLong), in(tData, 1), in(tText), value(tBool),
                             value(tBool), in(tText),    out(tLong),   out(tLong)};
const ncl_param_t converse1[] = {value(tIds), inOut(tShort), value(tShort), inOut(tBuffer),
                                 out(tLong),  value(tShort), out(tLong)};
const ncl_param_t converse2[] = {value(tLong), inOut(tShort), value(tShort), inOut(tBuffer),
                                 out(tLong),   value(tShort), out(tLong)};
const ncl_param_t dump1[] = {inOut(tBuffer), value(tShort), out(tShort), out(tShort), out(tLong)};
const ncl_param_t dump2[] = {value(tLong), inOut(tBuffer), value(tShort),
                             out(tShort),  out(tShort),    out(tLong)};
const ncl_param_t start1[] = {in(tText), value(tReqId), in(tText), in(tText), out(tLong)};
const ncl_param_t start2[] = {value(tLong), in(tText), value(tReqId), in(tText), in(tText), out(tLong)};
const ncl_param_t stop1[] = {value(tLong), in(tReqIds, 0), out(tLong)};
const ncl_param_t stop2[] = {value(tLong), value(tLong), in(tReqIds, 1), out(tLong)};
const ncl_param_t control1[] = {value(tControl), out(tLong)};
const ncl_param_t control2[] = {value(tLong), value(tShort), value(tShort), out(tLong)};
const ncl_param_t install1[] = {in(tReply), value(tLong), out(tLong)};
const ncl_param_t install2[] = {value(tLong), in(tReply2), out(tLong)};
const ncl_param_t ping1[] = {value(tLong), out(tLong)};
const ncl_param_t ping2[] = {value(tLong), value(tBool), out(tLong)};

#define OP(params, result, member)                                                                           \
    { params, sizeof params / sizeof params[0], result, NCL_INVOKER(decltype(TerSHRpc_epv_t::member)) }
const ncl_op_t ops[] = {
    OP(send1, &tLong, Send),
    OP(converse1, &tLong, Converse),
    OP(dump1, &tLong, ExtractDump),
    OP(start1, &tLong, StartReqid),
    OP(stop1, &tLong, StopReqid),
    OP(control1, &tLong, Control),
    OP(install1, nullptr, AutoInstall),
    OP(ping1, nullptr, Ping),
    OP(send2, &tLong, Send2),
    OP(converse2, &tLong, Converse2),
    OP(dump2, &tLong, ExtractDump2),
    OP(start2, &tLong, StartReqid2),
    OP(stop2, &tLong, StopReqid2),
    OP(control2, &tLong, Control2),
    OP(install2, nullptr, AutoInstall2),
    OP(ping2, nullptr, Ping2),
};
#undef OP
static_assert(sizeof ops / sizeof ops[0] == 16, "the interface has 16 operations");
// A call's data: the largest stream, its texts and headers.
const ncl_if_table_t table{16, ops, nullptr, TERSHRPC_DATA_MAX + 4 * TERSHRPC_TEXT_MAX + 1024};

constexpr uuid_t kTerSHRpcId = {0x4e922d54, 0xceda, 0x0000, 0x02, 0x0b, {0x07, 0x01, 0x04, 0x00, 0x00, 0x00}};
constexpr uuid_t kNdr = {0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}};
const rpc_if_rep_t record{sizeof(rpc_if_rep_t), kTerSHRpcId, 1, 1, kNdr, 2, 0, &table, {}};

} // namespace

const rpc_if_handle_t TerSHRpc_v1_1_c_ifspec = &record;
const rpc_if_handle_t TerSHRpc_v1_1_s_ifspec = &record;
