// The peer-to-peer communications executive as this platform has it: an executive that reaches no partner.
// Every call answers as the callers rely on (start, conversation ids, the gateway tables), an allocate finds
// no partner, and syncpoint and backout end the calling thread's toolkit transaction. For tests every call
// is recorded with its arguments in the file KOVA_WEXA_LOG names, and statuses (with failed-name masks) are
// taken in order from the file KOVA_WEXA_SCRIPT names: lines "wexa_Name status [mask]", each used once.
#pragma once

#include <cstdint>

#define WEXA_EXPORT extern "C" __attribute__((visibility("default")))

enum : uint32_t {
    WEXA_OK = 0,
    WEXA_NO_SESSION = 0x7601A001u,     // allocate: the partner is registered but cannot be reached
    WEXA_RETRY = 0x7601A019u,          // gateway LU entry: try once more
    WEXA_ROLLED_BACK = 0x7601A00Fu,    // syncpoint: the toolkit rolled the unit back
    WEXA_UNKNOWN_PARTNER = 0x7601A058u // allocate: no partner of that key; gateway: no such LU entry
};

// A PIP item of an allocate: the data's length and its bytes (Reserved zero).
struct wexa_PipItem {
    uint16_t Length;
    uint16_t Reserved[3];
    const uint8_t *Data;
};
static_assert(sizeof(wexa_PipItem) == 16, "a PIP item of an allocate is 16 bytes");

// A PIP item of an attach as wexa_ExtractConvId hands them: the items in one block with their bytes behind
// them, which wexa_Free releases.
struct wexa_AttachPip {
    uint16_t Length;
    const uint8_t *Data;
};

// The 10 words of a conversation's attributes: local LU, partner LU, TPN, mode, sync level, security level,
// user id, password (never recorded), a word not read, the encrypt word.
typedef uintptr_t wexa_Attributes[10];

WEXA_EXPORT uint32_t wexa_Init(const char *localLU);
WEXA_EXPORT uint32_t wexa_CreateConvId(uint32_t *conversation);
WEXA_EXPORT uint32_t wexa_Allocate(uint32_t conversation, const char *partner, const char *tpn, int32_t type,
                                   const wexa_Attributes *attributes, int32_t noWait, int32_t timeout,
                                   int32_t pipCount, const void *pipList);
WEXA_EXPORT uint32_t wexa_ExtractConvId(const void *attach, uint32_t length, uint32_t *conversation,
                                        int32_t *pipCount, void **pipList);
WEXA_EXPORT uint32_t wexa_GetAttributes(uint32_t conversation, wexa_Attributes **record);
WEXA_EXPORT uint32_t wexa_Receive(uint32_t conversation, uint32_t maxLength, uint32_t options, void *data,
                                  uint32_t *received, uint32_t *requestToSend, uint32_t *dataIndicator,
                                  uint32_t *controlIndicator);
WEXA_EXPORT uint32_t wexa_ExtractState(uint32_t conversation, uint32_t *state);
// The data verbs: send options 1 application data, 2 data with headers; receive options 0 wait, 4 at once.
WEXA_EXPORT uint32_t wexa_SendData(uint32_t conversation, uint32_t length, const void *data, uint32_t options,
                                   uint32_t *requestToSend);
WEXA_EXPORT uint32_t wexa_Converse(uint32_t conversation, uint32_t sendLength, const void *sendData,
                                   uint32_t sendOptions, uint32_t receiveOptions, uint32_t maxLength,
                                   void *data, uint32_t *received, uint32_t *requestToSend,
                                   uint32_t *dataIndicator, uint32_t *controlIndicator);
WEXA_EXPORT uint32_t wexa_Flush(uint32_t conversation);
// type 1 confirm, 2 flush, 3 by sync level.
WEXA_EXPORT uint32_t wexa_PrepareToReceive(uint32_t conversation, uint32_t type);
WEXA_EXPORT uint32_t wexa_Confirm(uint32_t conversation, uint32_t *requestToSend);
WEXA_EXPORT uint32_t wexa_Deallocate(uint32_t conversation, int32_t type);
WEXA_EXPORT uint32_t wexa_Free(void *storage);
WEXA_EXPORT uint32_t wexa_DestroyConvId(uint32_t conversation);
WEXA_EXPORT uint32_t wexa_Syncpoint(int32_t newTran);
WEXA_EXPORT uint32_t wexa_Backout(int32_t newTran);
WEXA_EXPORT uint32_t wexa_AddPartner(const char *partner, uint32_t flags, const char *alias);
WEXA_EXPORT uint32_t wexa_DeletePartner(const char *partner);
WEXA_EXPORT uint32_t wexa_GwyCreateLuEntry(const char *gateway, const char *lu, const char *address);
WEXA_EXPORT uint32_t wexa_GwyDeleteLuEntry(const char *gateway, const char *lu);
WEXA_EXPORT uint32_t wexa_GwyCreateTpnEntries(const char *gateway, const char *lu, const char *profile,
                                              int32_t count, const char *const *names, uint32_t *failedMask);
WEXA_EXPORT uint32_t wexa_GwyDeleteTpnEntries(const char *gateway, const char *lu, int32_t count,
                                              const char *const *names, uint32_t *failedMask);
// Describes the executive's state (conversation ids made, partners, gateway LU entries) as toolkit trace
// output of the state class, a line each.
WEXA_EXPORT uint32_t wexa_DumpState(void);
// Forgets the partners, the gateway tables and the script read so far (tests).
WEXA_EXPORT void wexa_Reset(void);
// Tests: the first thread of the region that reaches point stops there while KOVA_WEXA_HOLD names it, for a
// resource manager's own points in the settling of a unit of work (as the executive's own points stop).
WEXA_EXPORT void wexa_HoldAt(const char *point);
