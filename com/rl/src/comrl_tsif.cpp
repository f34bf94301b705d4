// The ts interface table and record, shared by the listener's registration and its clients, and the client
// stubs: operation 0's exported, 1-37 built but reached by nobody. A stub receives its out parameters into
// copies and hands them over only after a good reply.
#include "com/rl/comrl_tsrpc.h"
#include "com/rl/src/comrl_stubcall.h"
#include "com/rl/src/comrl_tsstubs.h"

#include "platform/netcall/netcall_stub.h"

#include <cstddef>
#include <cstring>
#include <memory>

namespace {

// Describes the ts interface to the netcall runtime as constant data and sends its calls through
// ncl_call. Type descriptions nest into records, lists and arrays; parameter arrays point at
// those, the operation table at the parameter arrays, and one record at the table. A stub gathers
// the addresses of its arguments in parameter order and passes an operation number, which is the
// index into the operation table. The addresses travel as void pointers, so the compiler cannot
// compare a stub with its parameter array: the two have to be changed together.
const ncl_type_t tLong{ncl_t_u32, 0, 0, nullptr, 0};
const ncl_type_t tText{ncl_t_string, 0, 256, nullptr, 0};
const ncl_member_t pairMembers[] = {{offsetof(ts_Pair_t, first), &tLong},
                                    {offsetof(ts_Pair_t, second), &tLong}};
const ncl_type_t tPair{ncl_t_struct, sizeof(ts_Pair_t), 0, pairMembers, 2};
// The bound is 1u << 20, that is 1048576; the length in use travels with the buffer itself.
const ncl_type_t tBuffer{ncl_t_sized_varying, 0, 1u << 20, nullptr, 0};

// A name lies inside its record as 64 bytes, whereas tText describes a string reached through a
// pointer, with 256 as its bound.
const ncl_type_t tName{ncl_t_fixed_string, 64, 0, nullptr, 0};
const ncl_member_t tripleMembers[] = {{offsetof(ts_Triple_t, pair), &tPair},
                                      {offsetof(ts_Triple_t, value), &tLong}};
const ncl_type_t tTriple{ncl_t_struct, sizeof(ts_Triple_t), 0, tripleMembers, 2};
// Same shape as tPair, but described apart because the offsets and size belong to another struct.
const ncl_member_t ulongPairMembers[] = {{offsetof(ts_ULongPair_t, first), &tLong},
                                         {offsetof(ts_ULongPair_t, second), &tLong}};
const ncl_type_t tULongPair{ncl_t_struct, sizeof(ts_ULongPair_t), 0, ulongPairMembers, 2};

// The field's description is named by hand: offsetof keeps the position right, yet a wrong type
// name here would still compile.
#define TS_FIELD(record, field, type)                                                                        \
    { offsetof(record, field), &type }
const ncl_member_t aMembers[] = {TS_FIELD(ts_RecordA_t, name, tName), TS_FIELD(ts_RecordA_t, value, tLong)};
const ncl_member_t bMembers[] = {TS_FIELD(ts_RecordB_t, name, tName), TS_FIELD(ts_RecordB_t, other, tName),
                                 TS_FIELD(ts_RecordB_t, value, tLong), TS_FIELD(ts_RecordB_t, a, tLong),
                                 TS_FIELD(ts_RecordB_t, b, tLong)};
const ncl_member_t cMembers[] = {TS_FIELD(ts_RecordC_t, name, tName), TS_FIELD(ts_RecordC_t, a, tLong),
                                 TS_FIELD(ts_RecordC_t, b, tLong),    TS_FIELD(ts_RecordC_t, c, tLong),
                                 TS_FIELD(ts_RecordC_t, pair, tPair), TS_FIELD(ts_RecordC_t, d, tLong)};
const ncl_member_t dMembers[] = {TS_FIELD(ts_RecordD_t, name, tName),  TS_FIELD(ts_RecordD_t, second, tName),
                                 TS_FIELD(ts_RecordD_t, third, tName), TS_FIELD(ts_RecordD_t, p1, tPair),
                                 TS_FIELD(ts_RecordD_t, p2, tPair),    TS_FIELD(ts_RecordD_t, a, tLong),
                                 TS_FIELD(ts_RecordD_t, b, tLong)};
const ncl_member_t eMembers[] = {TS_FIELD(ts_RecordE_t, name, tName), TS_FIELD(ts_RecordE_t, value, tLong)};
const ncl_member_t fMembers[] = {TS_FIELD(ts_RecordF_t, name, tName), TS_FIELD(ts_RecordF_t, value, tLong)};
// The five names are an array inside the record, so each gets its own entry, 64 bytes after the
// one before: the last begins at 4 * 64 = 256 past the start of names. The step has to equal the
// size in tName.
const ncl_member_t gMembers[] = {TS_FIELD(ts_RecordG_t, a, tLong),
                                 TS_FIELD(ts_RecordG_t, b, tLong),
                                 {offsetof(ts_RecordG_t, names) + 0 * 64, &tName},
                                 {offsetof(ts_RecordG_t, names) + 1 * 64, &tName},
                                 {offsetof(ts_RecordG_t, names) + 2 * 64, &tName},
                                 {offsetof(ts_RecordG_t, names) + 3 * 64, &tName},
                                 {offsetof(ts_RecordG_t, names) + 4 * 64, &tName},
                                 TS_FIELD(ts_RecordG_t, p1, tPair),
                                 TS_FIELD(ts_RecordG_t, p2, tPair),
                                 TS_FIELD(ts_RecordG_t, c, tLong),
                                 TS_FIELD(ts_RecordG_t, d, tLong)};
#undef TS_FIELD
// The last number of each description is the length of its member array, counted by hand; for
// tRecG it is 11: two longs, five names, two pairs and two longs. A member added above stays
// undescribed until its count is raised.
const ncl_type_t tRecA{ncl_t_struct, sizeof(ts_RecordA_t), 0, aMembers, 2};
const ncl_type_t tRecB{ncl_t_struct, sizeof(ts_RecordB_t), 0, bMembers, 5};
const ncl_type_t tRecC{ncl_t_struct, sizeof(ts_RecordC_t), 0, cMembers, 6};
const ncl_type_t tRecD{ncl_t_struct, sizeof(ts_RecordD_t), 0, dMembers, 7};
const ncl_type_t tRecE{ncl_t_struct, sizeof(ts_RecordE_t), 0, eMembers, 2};
const ncl_type_t tRecF{ncl_t_struct, sizeof(ts_RecordF_t), 0, fMembers, 2};
const ncl_type_t tRecG{ncl_t_struct, sizeof(ts_RecordG_t), 0, gMembers, 11};

// Lists of at most kListMax entries; arrays of at most kArrayMax elements.
constexpr unsigned32 kListMax = 65536, kArrayMax = 65536;
// Makes two constants per list: a one-element member array that gives the offset of the entries
// and the record they consist of, and the list type that points at it. The closing semicolon comes
// from the place of use.
#define TS_LIST_TYPE(name, list, record)                                                                     \
    const ncl_member_t name##Entries[] = {{offsetof(list, entries), &record}};                               \
    const ncl_type_t name {                                                                                  \
        ncl_t_list, 0, kListMax, name##Entries, 1                                                            \
    }
TS_LIST_TYPE(tListA, ts_ListA_t, tRecA);
TS_LIST_TYPE(tListB, ts_ListB_t, tRecB);
TS_LIST_TYPE(tListC, ts_ListC_t, tRecC);
TS_LIST_TYPE(tListD, ts_ListD_t, tRecD);
TS_LIST_TYPE(tListE, ts_ListE_t, tRecE);
TS_LIST_TYPE(tListF, ts_ListF_t, tRecF);
TS_LIST_TYPE(tListG, ts_ListG_t, tRecG);
#undef TS_LIST_TYPE
// An array has no enclosing struct, so its single member only names the element type, at offset 0.
const ncl_member_t ulongElement[] = {{0, &tLong}};
const ncl_type_t tULongArray{ncl_t_sized_array, 0, kArrayMax, ulongElement, 1};
const ncl_member_t ulongPairElement[] = {{0, &tULongPair}};
const ncl_type_t tULongPairArray{ncl_t_sized_array, 0, kArrayMax, ulongPairElement, 1};

// For arguments that are pointers already, such as strings and buffers: the by-value flag is 0.
constexpr ncl_param_t in(const ncl_type_t &t) {
    return {ncl_dir_in, 0, 0, &t};
}
// The flag 1 marks an argument passed by value: its slot in the args array is the address of the
// value itself, not of a pointer to it.
constexpr ncl_param_t value(const ncl_type_t &t) {
    return {ncl_dir_in, 1, 0, &t};
}
constexpr ncl_param_t out(const ncl_type_t &t) {
    return {ncl_dir_out, 0, 0, &t};
}

// In the order of the args array in tsRPC_ScheduleTransaction. The binding handle is not listed,
// since it is no part of the marshalled data.
const ncl_param_t scheduleParams[] = {in(tText),
                                      in(tText),
                                      in(tText),
                                      value(tLong),
                                      value(tPair),
                                      in(tBuffer),
                                      out(tLong),
                                      {ncl_dir_in_out, 0, 0, &tBuffer},
                                      {ncl_dir_in_out, 0, 0, &tBuffer}};
const ncl_param_t recA[] = {value(tRecA)}, recB[] = {value(tRecB)}, recC[] = {value(tRecC)},
                  recD[] = {value(tRecD)}, recE[] = {value(tRecE)}, recF[] = {value(tRecF)};
const ncl_param_t text[] = {in(tText)}, twoTexts[] = {in(tText), in(tText)};
// The A list is asked for with a whole record by value, the other lists with a string.
const ncl_param_t listA[] = {value(tRecA), out(tListA)}, listB[] = {in(tText), out(tListB)},
                  listC[] = {in(tText), out(tListC)}, listD[] = {in(tText), out(tListD)},
                  listE[] = {in(tText), out(tListE)}, listF[] = {in(tText), out(tListF)};
const ncl_param_t textPairTriple[] = {in(tText), value(tPair), value(tTriple), out(tLong)};
const ncl_param_t textPairTripleLong[] = {in(tText), value(tPair), value(tTriple), value(tLong), out(tLong)};
const ncl_param_t op32[] = {in(tText), value(tLong), in(tText), in(tText)};
// The third field of the array parameter is the position of its element count: 0 here, the leading
// long, and 1 in op35, where the triple comes first.
const ncl_param_t op34[] = {value(tLong), {ncl_dir_in, 0, 0, &tULongArray}, out(tListG)};
const ncl_param_t op35[] = {value(tTriple), value(tLong), {ncl_dir_in_out, 0, 1, &tULongPairArray}};
const ncl_param_t op36[] = {value(tPair)};
const ncl_param_t op37[] = {{ncl_dir_in_out, 0, 0, &tName}};

// Takes the parameter count from the array's size and the invoker from the stub's prototype, so
// neither is repeated by hand. It needs the array's own name; through a pointer the sizeof
// division would give a wrong count.
#define TS_OP(params, fn)                                                                                    \
    { params, sizeof params / sizeof params[0], &tLong, NCL_INVOKER(decltype(&fn)) }
// The position of an entry is its operation number on the wire, so entries must not be reordered
// or left out. Operation 0 is written out because its function type has a name of its own.
const ncl_op_t tsOps[] = {
    {scheduleParams, 9, &tLong, NCL_INVOKER(ts_ScheduleTransaction_t)},
    TS_OP(recA, ts_op01_cstub),
    TS_OP(recA, ts_op02_cstub),
    TS_OP(text, ts_op03_cstub),
    TS_OP(listA, ts_op04_cstub),
    TS_OP(recB, ts_op05_cstub),
    TS_OP(recB, ts_op06_cstub),
    TS_OP(text, ts_op07_cstub),
    TS_OP(listB, ts_op08_cstub),
    TS_OP(text, ts_op09_cstub),
    TS_OP(textPairTriple, ts_op10_cstub),
    TS_OP(recC, ts_op11_cstub),
    TS_OP(recC, ts_op12_cstub),
    TS_OP(text, ts_op13_cstub),
    TS_OP(listC, ts_op14_cstub),
    TS_OP(text, ts_op15_cstub),
    TS_OP(textPairTripleLong, ts_op16_cstub),
    TS_OP(recD, ts_op17_cstub),
    TS_OP(recD, ts_op18_cstub),
    TS_OP(text, ts_op19_cstub),
    TS_OP(listD, ts_op20_cstub),
    TS_OP(text, ts_op21_cstub),
    TS_OP(textPairTriple, ts_op22_cstub),
    TS_OP(recE, ts_op23_cstub),
    TS_OP(recE, ts_op24_cstub),
    TS_OP(text, ts_op25_cstub),
    TS_OP(listE, ts_op26_cstub),
    TS_OP(recF, ts_op27_cstub),
    TS_OP(recF, ts_op28_cstub),
    TS_OP(text, ts_op29_cstub),
    TS_OP(listF, ts_op30_cstub),
    TS_OP(twoTexts, ts_op31_cstub),
    TS_OP(op32, ts_op32_cstub),
    TS_OP(twoTexts, ts_op33_cstub),
    TS_OP(op34, ts_op34_cstub),
    TS_OP(op35, ts_op35_cstub),
    TS_OP(op36, ts_op36_cstub),
    TS_OP(op37, ts_op37_cstub),
};
#undef TS_OP
// Catches an entry added or dropped, but not two that changed places. The 38 in tsTable has to
// follow as well.
static_assert(sizeof tsOps / sizeof tsOps[0] == 38, "ts has 38 operations");
const ncl_if_table_t tsTable{38, tsOps, nullptr, 0};

constexpr uuid_t kTsId = {0x450bc92a, 0xafc8, 0x0000, 0x02, 0xc0, {0x36, 0xe2, 0x10, 0x00, 0x00, 0x00}};
constexpr uuid_t kNdr = {0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}};
// Version 1, 0 of the interface, paired with version 2, 0 of the transfer syntax.
const rpc_if_rep_t tsRecord{sizeof(rpc_if_rep_t), kTsId, 1, 0, kNdr, 2, 0, &tsTable, {}};

// A copy of an [in, out] buffer with the caller's room, handed back only after a good reply.
class BufferCopy {
  public:
    // The 8 bytes are the size and length fields ahead of the data. A buffer with size 100 and
    // length 20 gets 108 bytes, of which 28 are filled. A null buffer still gets 8 bytes, which
    // get() does not show.
    explicit BufferCopy(const ts_Buffer_t *b)
        : bytes_(new unsigned char[8 + (b != nullptr ? b->size : 0)]), caller_(b) {
        // Only the part in use is copied, so the bytes past length stay uninitialised. This relies
        // on length being no greater than size.
        if (b != nullptr) std::memcpy(bytes_.get(), b, 8 + b->length);
    }
    // A null from the caller stays null, so the call sees the same argument that the caller gave.
    ts_Buffer_t *get() {
        return caller_ != nullptr ? reinterpret_cast<ts_Buffer_t *>(bytes_.get()) : nullptr;
    }
    // Writes length and data only: the size field remains the caller's, and so do any old bytes
    // beyond the new length.
    void giveBack(ts_Buffer_t *to) {
        const ts_Buffer_t *b = get();
        to->length = b->length;
        std::memcpy(to->data, b->data, b->length);
    }

  private:
    std::unique_ptr<unsigned char[]> bytes_;
    // Not owned, and used only to remember whether there was a buffer.
    const ts_Buffer_t *caller_;
};

} // namespace

const rpc_if_handle_t ts_v1_0_c_ifspec = &tsRecord;
const rpc_if_handle_t ts_v1_0_s_ifspec = &tsRecord;

KOVA_EXPORT uint32_t tsRPC_ScheduleTransaction(rpc_binding_handle_t binding, char *a, char *b, char *c,
                                               int32_t d, ts_Pair_t pair, ts_Buffer_t *in, uint32_t *taskNo,
                                               ts_Buffer_t *reply, ts_Buffer_t *reply2) {
    uint32_t task = 0, result = 0;
    // Both copies belong to this frame and are freed on return, so the results have to be given
    // back before that.
    BufferCopy replyCopy(reply), reply2Copy(reply2);
    uint32_t *taskOut = &task;
    ts_Buffer_t *replyOut = replyCopy.get(), *reply2Out = reply2Copy.get();
    // Each slot is the address of a variable, also for pointers; hence the locals taskOut,
    // replyOut and reply2Out, whose own addresses are taken.
    void *args[] = {&a, &b, &c, &d, &pair, &in, &taskOut, &replyOut, &reply2Out};
    // If this call does not return normally, the lines below are not reached and the caller's task
    // number and buffers keep their contents. A nonzero result, by contrast, does not hold them
    // back.
    ncl_call(binding, ts_v1_0_c_ifspec, 0, args, &result);
    *taskNo = task;
    replyCopy.giveBack(reply);
    reply2Copy.giveBack(reply2);
    return result;
}

namespace {

// Common path of the stubs for operations 1 to 36; opnum has to be the index of the matching entry
// in tsOps.
uint32_t callTs(rpc_binding_handle_t binding, unsigned32 opnum, void **args) {
    uint32_t result = 0;
    ncl_call(binding, ts_v1_0_c_ifspec, opnum, args, &result);
    return result;
}

// Operations with [in] parameters only.
template <unsigned32 Op, typename... A> uint32_t inOnly(rpc_binding_handle_t binding, A... a) {
    // The pack holds this function's own copies, which live until the call has returned. For
    // operation 32 the slots are &a, &n, &b and &c.
    void *args[] = {&a...};
    return callTs(binding, Op, args);
}

// Covers the operations with one key and one list; K is a string or, for operation 4, a record.
template <unsigned32 Op, typename K, typename L>
uint32_t listOp(rpc_binding_handle_t binding, K key, L **list) {
    // Starts as null, so the caller never receives an indeterminate pointer.
    L *got = nullptr;
    L **gotOut = &got;
    void *args[] = {&key, &gotOut};
    const uint32_t result = callTs(binding, Op, args);
    *list = got;
    return result;
}

} // namespace

// Operations 1 and 2 have the same parameters and differ only in the number sent.
uint32_t ts_op01_cstub(rpc_binding_handle_t h, ts_RecordA_t r) {
    return inOnly<1>(h, r);
}
uint32_t ts_op02_cstub(rpc_binding_handle_t h, ts_RecordA_t r) {
    return inOnly<2>(h, r);
}
uint32_t ts_op03_cstub(rpc_binding_handle_t h, char *s) {
    return inOnly<3>(h, s);
}
uint32_t ts_op04_cstub(rpc_binding_handle_t h, ts_RecordA_t r, ts_ListA_t **l) {
    return listOp<4>(h, r, l);
}
uint32_t ts_op05_cstub(rpc_binding_handle_t h, ts_RecordB_t r) {
    return inOnly<5>(h, r);
}
uint32_t ts_op06_cstub(rpc_binding_handle_t h, ts_RecordB_t r) {
    return inOnly<6>(h, r);
}
uint32_t ts_op07_cstub(rpc_binding_handle_t h, char *s) {
    return inOnly<7>(h, s);
}
uint32_t ts_op08_cstub(rpc_binding_handle_t h, char *s, ts_ListB_t **l) {
    return listOp<8>(h, s, l);
}
uint32_t ts_op09_cstub(rpc_binding_handle_t h, char *s) {
    return inOnly<9>(h, s);
}
uint32_t ts_op11_cstub(rpc_binding_handle_t h, ts_RecordC_t r) {
    return inOnly<11>(h, r);
}
uint32_t ts_op12_cstub(rpc_binding_handle_t h, ts_RecordC_t r) {
    return inOnly<12>(h, r);
}
uint32_t ts_op13_cstub(rpc_binding_handle_t h, char *s) {
    return inOnly<13>(h, s);
}
uint32_t ts_op14_cstub(rpc_binding_handle_t h, char *s, ts_ListC_t **l) {
    return listOp<14>(h, s, l);
}
uint32_t ts_op15_cstub(rpc_binding_handle_t h, char *s) {
    return inOnly<15>(h, s);
}
uint32_t ts_op17_cstub(rpc_binding_handle_t h, ts_RecordD_t r) {
    return inOnly<17>(h, r);
}
uint32_t ts_op18_cstub(rpc_binding_handle_t h, ts_RecordD_t r) {
    return inOnly<18>(h, r);
}
uint32_t ts_op19_cstub(rpc_binding_handle_t h, char *s) {
    return inOnly<19>(h, s);
}
uint32_t ts_op20_cstub(rpc_binding_handle_t h, char *s, ts_ListD_t **l) {
    return listOp<20>(h, s, l);
}
uint32_t ts_op21_cstub(rpc_binding_handle_t h, char *s) {
    return inOnly<21>(h, s);
}
uint32_t ts_op23_cstub(rpc_binding_handle_t h, ts_RecordE_t r) {
    return inOnly<23>(h, r);
}
uint32_t ts_op24_cstub(rpc_binding_handle_t h, ts_RecordE_t r) {
    return inOnly<24>(h, r);
}
uint32_t ts_op25_cstub(rpc_binding_handle_t h, char *s) {
    return inOnly<25>(h, s);
}
uint32_t ts_op26_cstub(rpc_binding_handle_t h, char *s, ts_ListE_t **l) {
    return listOp<26>(h, s, l);
}
uint32_t ts_op27_cstub(rpc_binding_handle_t h, ts_RecordF_t r) {
    return inOnly<27>(h, r);
}
uint32_t ts_op28_cstub(rpc_binding_handle_t h, ts_RecordF_t r) {
    return inOnly<28>(h, r);
}
uint32_t ts_op29_cstub(rpc_binding_handle_t h, char *s) {
    return inOnly<29>(h, s);
}
uint32_t ts_op30_cstub(rpc_binding_handle_t h, char *s, ts_ListF_t **l) {
    return listOp<30>(h, s, l);
}
uint32_t ts_op31_cstub(rpc_binding_handle_t h, char *a, char *b) {
    return inOnly<31>(h, a, b);
}
// The argument types are deduced, so n has to stay 32 bits wide to agree with tLong.
uint32_t ts_op32_cstub(rpc_binding_handle_t h, char *a, uint32_t n, char *b, char *c) {
    return inOnly<32>(h, a, n, b, c);
}
uint32_t ts_op33_cstub(rpc_binding_handle_t h, char *a, char *b) {
    return inOnly<33>(h, a, b);
}
uint32_t ts_op36_cstub(rpc_binding_handle_t h, ts_Pair_t p) {
    return inOnly<36>(h, p);
}

// The three operations of a string, a pair, a triple (16: and a long) that return a long.
namespace {
// The out pointer stands before the pack so that the pack can be deduced, although on the wire the
// long comes last.
template <unsigned32 Op, typename... A>
uint32_t longOp(rpc_binding_handle_t binding, int32_t *value, A... a) {
    int32_t got = 0;
    int32_t *gotOut = &got;
    // For operation 16 this gives five slots, &s, &p, &t, &n and &gotOut, in the order of
    // textPairTripleLong.
    void *args[] = {&a..., &gotOut};
    const uint32_t result = callTs(binding, Op, args);
    *value = got;
    return result;
}
} // namespace

uint32_t ts_op10_cstub(rpc_binding_handle_t h, char *s, ts_Pair_t p, ts_Triple_t t, int32_t *v) {
    return longOp<10>(h, v, s, p, t);
}
uint32_t ts_op16_cstub(rpc_binding_handle_t h, char *s, ts_Pair_t p, ts_Triple_t t, int32_t n, int32_t *v) {
    return longOp<16>(h, v, s, p, t, n);
}
uint32_t ts_op22_cstub(rpc_binding_handle_t h, char *s, ts_Pair_t p, ts_Triple_t t, int32_t *v) {
    return longOp<22>(h, v, s, p, t);
}

// Not built on listOp, because an array and its count precede the list.
uint32_t ts_op34_cstub(rpc_binding_handle_t h, uint32_t count, uint32_t *values, ts_ListG_t **list) {
    uint32_t none = 0;
    if (values == nullptr && count == 0) values = &none; // an empty array still has an address
    ts_ListG_t *got = nullptr;
    ts_ListG_t **gotOut = &got;
    void *args[] = {&count, &values, &gotOut};
    const uint32_t result = callTs(h, 34, args);
    *list = got;
    return result;
}

uint32_t ts_op35_cstub(rpc_binding_handle_t h, ts_Triple_t t, uint32_t count, ts_ULongPair_t *pairs) {
    // At least one element is allocated, so the call gets the address of a real element even when
    // count is 0; pairs is not read or written then and may be null.
    std::unique_ptr<ts_ULongPair_t[]> copy(new ts_ULongPair_t[count > 0 ? count : 1]);
    if (count > 0) std::memcpy(copy.get(), pairs, count * sizeof *pairs);
    ts_ULongPair_t *copyOut = copy.get();
    void *args[] = {&t, &count, &copyOut};
    const uint32_t result = callTs(h, 35, args);
    // The count went by value, so the same number of pairs comes back as was sent.
    if (count > 0) std::memcpy(pairs, copy.get(), count * sizeof *pairs);
    return result;
}

// The helper ends its copy at byte 63, so a text that fills all 64 bytes is sent one character
// shorter.
uint32_t ts_op37_cstub(rpc_binding_handle_t h, char text[64]) {
    return comrl_callInOutText64<uint32_t>(h, ts_v1_0_c_ifspec, 37, text);
}
