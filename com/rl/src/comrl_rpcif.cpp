// The ComRL interface tables, one per version, and the interface records that name them. The 1.1 record is
// both the listener's registration and its clients' handle; the 1.0 record describes the first three
// operations of the same table, so a 1.0 caller marshals exactly what the 1.1 listener reads.
#include "com/rl/comrl_rpc.h"

#include "platform/netcall/netcall_stub.h"

#include <cstddef>

namespace {

const ncl_type_t tLong{ncl_t_u32, 0, 0, nullptr, 0};
const ncl_type_t tBoolean{ncl_t_u8, 0, 0, nullptr, 0};
const ncl_type_t tResult{ncl_t_enum16, 0, 0, nullptr, 0};
// A [string] char * of the interface: transaction and terminal ids and principal names. Bounded by the frame
// only: an id longer than its field reaches the manager, which refuses it with a result.
const ncl_type_t tText{ncl_t_string, 0, 0, nullptr, 0};
// Request data and packed terminal details: what a frame holds.
const ncl_type_t tBuffer{ncl_t_conformant, 0, NCL_FRAME_MAX - 4096, nullptr, 0};
const ncl_type_t tPrincipal{ncl_t_fixed_string, 64, 0, nullptr, 0};
const ncl_type_t tCode{ncl_t_fixed_string, 5, 0, nullptr, 0};
// The reply rooms: the manager writes only the data it answers (the task's last data), so after a call the
// runtime clears only that much of them.
const ncl_type_t tReply32K{ncl_t_varying, 0, COMRL_BUFFER32K, nullptr, 0};
const ncl_type_t tReply1K{ncl_t_varying, 0, COMRL_BUFFER1K, nullptr, 0};

const ncl_param_t scheduleParams[] = {{ncl_dir_in, 0, 0, &tText},   {ncl_dir_in, 0, 0, &tText},
                                      {ncl_dir_in, 0, 0, &tText},   {ncl_dir_in, 1, 0, &tLong},
                                      {ncl_dir_in, 1, 0, &tLong},   {ncl_dir_in, 0, 0, &tBuffer},
                                      {ncl_dir_in, 0, 0, &tBuffer}, {ncl_dir_out, 0, 0, &tLong}};
const ncl_param_t killParams[] = {{ncl_dir_in, 1, 0, &tLong}};
const ncl_param_t principalParams[] = {{ncl_dir_in_out, 0, 0, &tPrincipal}};
const ncl_param_t runParams[] = {{ncl_dir_in, 0, 0, &tText},          {ncl_dir_in, 0, 0, &tText},
                                 {ncl_dir_in, 0, 0, &tText},          {ncl_dir_in, 1, 0, &tLong},
                                 {ncl_dir_in, 0, 0, &tBuffer},        {ncl_dir_in, 0, 0, &tBuffer},
                                 {ncl_dir_out, 0, 0, &tLong},         {ncl_dir_out, 0, 0, &tBoolean},
                                 {ncl_dir_out, 0, 0, &tCode},         {ncl_dir_out, 0, 0, &tBoolean},
                                 {ncl_dir_out, 0, 0, &tCode},         {ncl_dir_in_out, 0, 0, &tReply32K, 1},
                                 {ncl_dir_in_out, 0, 0, &tReply1K, 1}};

const ncl_op_t comrlOps[] = {
    {scheduleParams, 8, &tResult, NCL_INVOKER(ComRL_ScheduleTransaction_t)},
    {killParams, 1, &tResult, NCL_INVOKER(ComRL_KillTasks_t)},
    {principalParams, 1, &tResult, NCL_INVOKER(ComRL_GetPrincipalId_t)},
    {runParams, 13, &tResult, NCL_INVOKER(ComRL_RunTransaction_t)},
};
const ncl_if_table_t comrl11Table{4, comrlOps, nullptr, 0};
const ncl_if_table_t comrl10Table{3, comrlOps, nullptr, 0};

constexpr uuid_t kComRLId = {0x00939856, 0xb996, 0x1cb2, 0xa1, 0xd2, {0x10, 0x00, 0x5a, 0x4f, 0xa4, 0x41}};
constexpr uuid_t kNdr = {0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}};

const rpc_if_rep_t comrl11Record{sizeof(rpc_if_rep_t), kComRLId, 1, 1, kNdr, 2, 0, &comrl11Table, {}};
const rpc_if_rep_t comrl10Record{sizeof(rpc_if_rep_t), kComRLId, 1, 0, kNdr, 2, 0, &comrl10Table, {}};

} // namespace

const rpc_if_handle_t ComRL_v1_0_c_ifspec = &comrl10Record;
const rpc_if_handle_t ComRL_v1_1_s_ifspec = &comrl11Record;
const rpc_if_handle_t ComRL_v1_1_c_ifspec = &comrl11Record;
