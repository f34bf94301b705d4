// The SNA attach block that crosses from the SNA listener to the application server inside a work item's
// start data, and that start data's layout. Integers are little-endian (this machine's order).
#pragma once

#include "base/kovabase.h"

#include <cstdint>

enum : uint32_t {
    COMSN_SOURCE_ATTACH_MANAGER = 0,   // the application server issues the RECEIVE_ALLOCATE itself
    COMSN_SOURCE_RECEIVED_ALLOCATE = 1 // the listener holds the conversation
};
constexpr uint32_t COMSN_RCV_ALLOC_VCB_SIZE = 176;
constexpr uint16_t COMSN_OP_RECEIVE_ALLOCATE = 0x0016;

struct ComSN_AttachData_t {
    uint32_t Source;
    uint32_t ListenerPid;
    uint8_t TPName[64];                          // as received: EBCDIC, padded with 0x40
    uint8_t VerbBlock[COMSN_RCV_ALLOC_VCB_SIZE]; // the RECEIVE_ALLOCATE verb block, the APPC library's layout
};
KOVA_LAYOUT_SIZE(ComSN_AttachData_t, 248);
KOVA_LAYOUT_AT(ComSN_AttachData_t, TPName, 8);
KOVA_LAYOUT_AT(ComSN_AttachData_t, VerbBlock, 72);

// An attach indication of the node's attach manager: the TP name (EBCDIC, 64 bytes) at 28, eight bytes at
// 20 that the application server's RECEIVE_ALLOCATE carries at 166.
constexpr uint32_t COMSN_INDICATION_MIN = 92;

// The listen thread's template: zeros, source attach manager, this process's id.
KOVA_EXPORT void ComSN_AttachTemplate(ComSN_AttachData_t *Attach);
// An attach block from an attach indication of Length bytes: the template with the indication's TP name
// (at 8 and in the verb block) and a RECEIVE_ALLOCATE verb block holding only its operation code, byte 3
// set and the eight bytes. QMV_OK, or COMDL_INVALID_PARAMETER for an indication shorter than
// COMSN_INDICATION_MIN (*Attach untouched).
KOVA_EXPORT uint32_t ComSN_AttachFromIndication(const ComSN_AttachData_t *Template, const void *Indication,
                                                uint32_t Length, ComSN_AttachData_t *Attach);
// An attach block from a RECEIVE_ALLOCATE verb block the APPC library completed: source received allocate,
// this process's id, the verb's TP name and the whole verb block.
KOVA_EXPORT void ComSN_AttachFromReceived(const void *VerbBlock, ComSN_AttachData_t *Attach);

// The start data: 1, an empty 256-byte name, the length of what follows (250 + user data), then the
// conversation start data: 0, 'L', the attach block (unaligned) and the user data.
#pragma pack(push, 1)
struct ComSN_StartData_t {
    uint32_t One;
    char Name[256];
    uint32_t Length;
    uint8_t Zero;
    char Tag; // 'L'
    ComSN_AttachData_t Attach;
    // the user data follows
};
#pragma pack(pop)
KOVA_LAYOUT_AT(ComSN_StartData_t, Length, 260);
KOVA_LAYOUT_AT(ComSN_StartData_t, Zero, 264);
KOVA_LAYOUT_AT(ComSN_StartData_t, Attach, 266);
constexpr uint32_t COMSN_START_DATA_FIXED = 514;    // the bytes before the user data
constexpr uint32_t COMSN_START_DATA_ALLOCATE = 517; // what its storage is allocated with, before user data
constexpr uint32_t COMSN_START_CONV_OFFSET = 264;   // where the conversation start data begins

// Writes the start data of attach and userLength bytes of user into buffer (at least
// COMSN_START_DATA_FIXED + userLength bytes); returns the length written.
KOVA_EXPORT uint32_t ComSN_FillStartData(void *buffer, const ComSN_AttachData_t *attach, const void *user,
                                         uint32_t userLength);
