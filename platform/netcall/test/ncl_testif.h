// The test interface "tst" (version 1.1; a 1.0 client of its first three operations; a copy with looser
// bounds, as a client built against other tables would send) and "nul" (38 operations, no managers), with
// managers that count their calls and report what they saw.
#pragma once

#include "platform/netcall/netcall.h"

#include <cstdint>

struct tst_Buffer_t { // conformant: 4 + length bytes
    unsigned32 length;
    char data[1];
};
struct tst_Data32K_t {
    unsigned32 length;
    char data[32767];
};
struct tst_Data1K_t {
    unsigned32 length;
    char data[1024];
};
struct tst_Counted_t {
    unsigned32 length;
    unsigned8 *data;
};
struct tst_Sized_t { // sized varying: size bytes of room, length of them used
    unsigned32 length;
    unsigned32 size;
    char data[1];
};
struct tst_Entry_t {
    unsigned32 value;
    char name[16];
};
struct tst_List_t {
    unsigned32 count;
    tst_Entry_t entries[1];
};
enum tst_Kind_t { tst_state = 0, tst_locale = 1 };
struct tst_Reply_t {
    int result; // 16-bit enums on the wire
    int state;
    char locale[64];
    unsigned32 zero;
    char message[64];
};
// The loose copy's records: the same shapes with larger bounds.
struct tst_Loose32K_t {
    unsigned32 length;
    char data[40000];
};
struct tst_Loose1K_t {
    unsigned32 length;
    char data[2000];
};

// Operations of "tst" 1.1:
//  0 Echo([in,string] char *text, [in] tst_Buffer_t *in, [out] u32 *textLength, [in,out] tst_Data32K_t *out)
//    -> u32: copies in to out, returns in's length
//  1 Count([out] u32 *calls): manager calls so far (not counting Count)
//  2 Sleep([in] u32 millis) -> u32: the managers running when it started, itself included; a cancellation
//    point
//  3 Run([in] tst_Data1K_t *small, [in,out] tst_Data32K_t *big) -> u32: big's length + small's length
//  4 Caller([out] u32 *uid, [out] u32 *pid, [out] u32 *authenticated, [out,string] char principal[64],
//    [out] u32 *status): rpc_binding_inq_auth_caller of the call
//  5 Raise([in] u32 how) -> u32: 0 raises exc_illaddr_e, 1 a status exception 0x7E570001, 2 ends its thread
//  6 Converse([in] tst_Counted_t *request, [out] tst_Counted_t *reply) -> u32: a reply of request's length
//    (0: a null pointer) holding its bytes reversed
//  7 Query([in] tst_Kind_t kind, [out] tst_Reply_t *reply, [out] u32 *error): result -1 for an unknown kind
//  8 Invoke([in,string] char *name, [in] u32 length, [in] char data[length]) -> u32: the sum of data's bytes
//  9 Connections([out] u32 *accepted): the server's accepted connections so far
// 10 Sized([in,out] tst_Sized_t *buf) -> u32: buf's data reversed in place; returns its size
// 11 List([in] u32 count, [out] tst_List_t **list) -> u32: count entries {k, "e<k>"} (the table's bound is
//    100), a null list for 7777 and for more than 1,000; returns count
// 12 Array([in] u32 count, [in,out] u32 values[count]) -> u32: each value doubled; returns their old sum
// 13 Dirty([in] u32 fill, [in] u32 answer, [in,out] tst_Data32K_t *data), data declared written within its
//    length -> u32: the bytes not zero that the call was handed (data past what came in, a block of
//    rpc_sm_allocate); then fills the first fill bytes of data and the block and answers length answer
//    (tst_dirty_raise: raises tst_raised_status instead of answering)
// 14 Stamp([out] u32 *connection, [out] u32 *status): ncl_binding_inq_caller_stamp of the call, the
//    connection's low half
extern const rpc_if_rep_t tst_v1_1_s_ifspec, tst_v1_0_c_ifspec, tst_loose_c_ifspec, nul_v1_0_s_ifspec;
constexpr unsigned tst_nul_ops = 38;
// The managers (ncl_testif_mgr.cpp's vector) for a registration.
extern void *tst_manager_epv;
constexpr uint32_t tst_raised_status = 0x7E570001;
constexpr uint32_t tst_dirty_raise = 0xFFFFFFFF;
