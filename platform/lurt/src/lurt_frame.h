// What the runtime's client and engine exchange over the channel: one fixed-size request and one fixed-size
// answer per verb. Buffers never cross: a data verb hands the buffer's 32-bit address.
#pragma once

#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>

enum LuRTOp : uint16_t {
    LUOP_SHUTDOWN = 1, // FAAFPSIN 2 or 4 from another process of the region
    LUOP_ADD_CONN,
    LUOP_ACQUIRE_CONN,
    LUOP_RELEASE_CONN,
    LUOP_DELETE_CONN,
    LUOP_ACQUIRE_NODE,
    LUOP_RELEASE_NODE,
    LUOP_DELETE_NODE,
    LUOP_ALLOCATE,
    LUOP_FREE,
    LUOP_FORCE_PURGE,
    LUOP_CANCEL_START,
    LUOP_PURGE,
    LUOP_START,
    LUOP_SEND,
    LUOP_RECEIVE,
    LUOP_ISSUE,
    LUOP_EXTRACT_CONV,
    LUOP_EXTRACT_STSN,
    LUOP_DUMP,
    LUOP_LAST = LUOP_DUMP
};

constexpr uint32_t LURT_MAGIC = 0x4C555230u; // "LUR0"

struct LuRTRequest {
    uint32_t Magic;
    uint16_t Op;
    uint16_t Reserved;
    char Name1[8];
    char Name2[8];
    uint32_t Arg[8];
};
static_assert(sizeof(LuRTRequest) == 56);

struct LuRTReply {
    uint32_t Magic;
    uint32_t Code;
    uint32_t Out[8];
};
static_assert(sizeof(LuRTReply) == 40);

// The verb's name as the call log writes it.
const char *luRT_OpName(uint16_t op);
// Whether name is 8 characters that are blanks or printable (a missing name is refused).
bool luRT_NameOk(const char *name);
// A well-formed request: magic, a known verb, and names where the verb takes them.
bool luRT_RequestOk(const LuRTRequest &rq);

// The engine (lurt_engine.cpp): whether it runs in this process, and the verb carried out there.
bool luRT_EngineHere();
void luRT_EngineDo(const LuRTRequest &rq, LuRTReply &rp, int callerPid);

// The call log (KOVA_LURT_LOG): one line per call, with the time, the caller's pid and the arguments.
void luRT_Log(int callerPid, const LuRTRequest &rq, uint32_t code);
void luRT_LogLine(const std::string &text);

// The channel's abstract name for the region set in this process ("" before LuRT_SetRegion).
std::string luRT_ChannelName();
// The socket address of abstract name, and its length.
socklen_t luRT_ChannelAddress(const std::string &name, sockaddr_un *addr);

int64_t luRT_NowMs(); // monotonic
// Moves exactly n bytes over fd before the deadline: false on an end, an error or the deadline.
bool luRT_Transfer(int fd, void *data, size_t n, bool sending, int64_t deadline);
