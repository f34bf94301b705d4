// The ts interface table and record, shared by the listener's registration and its clients, and the client
// stub of operation 0. Only operation 0 is described: operations 1-37 return lists and arrays of records
// that the runtime's tables cannot describe yet, and no client can reach them; the listener answers a call of
// any of them with a fault all the same.
#include "com/rl/comrl_tsrpc.h"

#include "platform/netcall/netcall_stub.h"

#include <cstddef>
#include <cstring>
#include <memory>

namespace {

const ncl_type_t tLong{ncl_t_u32, 0, 0, nullptr, 0};
const ncl_type_t tText{ncl_t_string, 0, 256, nullptr, 0};
const ncl_member_t pairMembers[] = {{offsetof(ts_Pair_t, first), &tLong}, {offsetof(ts_Pair_t, second), &tLong}};
const ncl_type_t tPair{ncl_t_struct, sizeof(ts_Pair_t), 0, pairMembers, 2};
const ncl_type_t tBuffer{ncl_t_sized_varying, 0, 1u << 20, nullptr, 0};

const ncl_param_t scheduleParams[] = {{ncl_dir_in, 0, 0, &tText},      {ncl_dir_in, 0, 0, &tText},
                                      {ncl_dir_in, 0, 0, &tText},      {ncl_dir_in, 1, 0, &tLong},
                                      {ncl_dir_in, 1, 0, &tPair},      {ncl_dir_in, 0, 0, &tBuffer},
                                      {ncl_dir_out, 0, 0, &tLong},     {ncl_dir_in_out, 0, 0, &tBuffer},
                                      {ncl_dir_in_out, 0, 0, &tBuffer}};
const ncl_op_t tsOps[] = {{scheduleParams, 9, &tLong, NCL_INVOKER(ts_ScheduleTransaction_t)}};
const ncl_if_table_t tsTable{1, tsOps, nullptr, 0};

constexpr uuid_t kTsId = {0x450bc92a, 0xafc8, 0x0000, 0x02, 0xc0, {0x36, 0xe2, 0x10, 0x00, 0x00, 0x00}};
constexpr uuid_t kNdr = {0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}};
const rpc_if_rep_t tsRecord{sizeof(rpc_if_rep_t), kTsId, 1, 0, kNdr, 2, 0, &tsTable, {}};

// A copy of an [in, out] buffer with the caller's room, handed back only after a good reply.
class BufferCopy {
  public:
    explicit BufferCopy(const ts_Buffer_t *b)
        : bytes_(new unsigned char[8 + (b != nullptr ? b->size : 0)]), caller_(b) {
        if (b != nullptr) std::memcpy(bytes_.get(), b, 8 + b->length);
    }
    ts_Buffer_t *get() { return caller_ != nullptr ? reinterpret_cast<ts_Buffer_t *>(bytes_.get()) : nullptr; }
    void giveBack(ts_Buffer_t *to) {
        const ts_Buffer_t *b = get();
        to->length = b->length;
        std::memcpy(to->data, b->data, b->length);
    }

  private:
    std::unique_ptr<unsigned char[]> bytes_;
    const ts_Buffer_t *caller_;
};

} // namespace

const rpc_if_handle_t ts_v1_0_c_ifspec = &tsRecord;
const rpc_if_handle_t ts_v1_0_s_ifspec = &tsRecord;

KOVA_EXPORT uint32_t tsRPC_ScheduleTransaction(rpc_binding_handle_t binding, char *a, char *b, char *c, int32_t d,
                                               ts_Pair_t pair, ts_Buffer_t *in, uint32_t *taskNo,
                                               ts_Buffer_t *reply, ts_Buffer_t *reply2) {
    uint32_t task = 0, result = 0;
    BufferCopy replyCopy(reply), reply2Copy(reply2);
    uint32_t *taskOut = &task;
    ts_Buffer_t *replyOut = replyCopy.get(), *reply2Out = reply2Copy.get();
    void *args[] = {&a, &b, &c, &d, &pair, &in, &taskOut, &replyOut, &reply2Out};
    ncl_call(binding, ts_v1_0_c_ifspec, 0, args, &result);
    *taskNo = task;
    replyCopy.giveBack(reply);
    reply2Copy.giveBack(reply2);
    return result;
}
