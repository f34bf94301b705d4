// The send and receive primitives of a TCP/IP conversation. Everything received comes from the partner:
// every length is checked against the bytes its message still holds before it is used, and a message that
// does not hold what it claims is a protocol error answered with an FMH-7, never a read past its end.
#include "com/ip/src/comip_conv_int.h"

#include "com/dl/comdl.h"
#include "com/su/comsu.h"
#include "sup/er/super.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace comip {

namespace {

// Slot 0 holds the message header and slots 1 to 7 its pieces, so a message carries at most seven
// separate pieces.
constexpr uint32_t SLOTS = 8;
// Keeps a PIP record's length below 0x8000, the bit recvPip refuses, and within the 16 bits it is
// written in.
constexpr uint32_t PIP_TOTAL_MAX = 32763;
constexpr uint32_t ERROR_LOG_MAX = 256;

uint8_t *bytes(RegionAddr a) {
    return static_cast<uint8_t *>(a.get());
}
// Valid only while slot 0 is filled: callers go through ensureHeader or sendTxHeader first.
uint8_t *header(ComIP_ConvId_t *c) {
    return bytes(c->SendBufs[0]);
}

// sendTxHeader abends when a header already exists, so code that may run before or after the first
// piece asks here instead.
uint32_t ensureHeader(ComIP_ConvId_t *c) {
    return c->SendBufs[0] ? 0 : sendTxHeader(c);
}

// Takes over buffer, which from then on belongs to the slot until sendFlush hands it to the
// session or sendTerm releases it. The lowest free slot is used, so the filled slots have no gap;
// sendFlush counts on that when it stops at the first empty one.
void addBuffer(ComIP_ConvId_t *c, void *buffer, uint32_t length) {
    for (uint32_t i = 1; i < SLOTS; ++i)
        if (!c->SendBufs[i]) {
            c->SendBufs[i] = buffer;
            c->SendLens[i] = length;
            // The header's first word is the length of the whole message, header included, so it
            // has to grow with each piece; the receiver measures every record against it.
            ComIP_Put32(header(c), ComIP_Get32(header(c)) + length);
            return;
        }
    SUPER_ABEND_TASK("a free send slot", COMPONENT_CONV, 2, "No free send slot");
}

// A protocol error of the partner's: it gets an FMH-7.
uint32_t protocolError(ComIP_ConvId_t *c, uint32_t sense = COMIP_SENSE_PROTOCOL) {
    // The FMH-7 also ends the conversation. Its own result is dropped, because the caller gets the
    // same failure whether or not the partner could be told.
    sendFMH7(c, sense);
    return COMDL_PROVIDER_FAILED;
}

// Unsigned, so RecvMsgPos must never pass RecvMsgLen; recvBytes keeps this by comparing a request
// with the result before it takes anything.
uint32_t left(const ComIP_ConvId_t *c) {
    return c->RecvMsgLen - c->RecvMsgPos;
}

// The error log an FMH-7 may carry after it, as a symptom record of its text's bytes in hexadecimal.
void errorLog(const uint8_t *b, uint32_t n, uint32_t sense) {
    uint32_t text = 0, length = 0;
    // The text is the second of two fields that each begin with a 2-byte length counting itself.
    // In the smallest log with text, n is 9 and first is 2: at is 6, second is cut to 3, and one
    // byte of text starts at 8.
    if (n >= 9 && ComIP_Get16(b + 2) == COMIP_GDS_ERROR_LOG) {
        const uint32_t first = ComIP_Get16(b + 4);
        const uint32_t at = 4 + first;
        if (first >= 2 && at + 2 <= n) {
            const uint32_t second = std::min<uint32_t>(ComIP_Get16(b + at), n - at);
            if (second > 2) {
                text = at + 2;
                length = second - 2;
            }
        }
    }
    char line[600];
    if (length == 0) {
        std::snprintf(line, sizeof line, "Invalid data received after sense 0x%08x", sense);
    } else {
        int used = std::snprintf(line, sizeof line,
                                 "Error log data for sense 0x%08x received (hex, probably EBCDIC): ", sense);
        // Two digits go to each byte. The introduction takes 69 characters, so at most (513 - 69)
        // / 2 = 222 bytes are shown and the text ends at 513 characters, inside line.
        const uint32_t most = (513 - uint32_t(used)) / 2;
        for (uint32_t i = 0; i < length && i < most; ++i)
            used += std::snprintf(line + used, sizeof line - size_t(used), "%02X", b[text + i]);
    }
    SupER_FormatDiag("%s", line);
    SupER_StoreSymptom(__func__, KOVA_SERVICE_LEVEL, __LINE__, 0, 3, COMPONENT_CONV, sense, 0,
                       SUPER_DIAG_FORMATTED);
    SupER_FlushSymptom();
}

// The PIP buffer and table belong to the process, not to a conversation. The list recvFMH hands
// out therefore lasts only until the next PIP is received or fails to be.
void releasePip() {
    ComIP_ProcessState *ps = ComIP_MyProcessState();
    ComSU_XPRlsBuf(ps->PipBuffer);
    ps->PipBuffer = nullptr;
    std::memset(ps->Pip, 0, sizeof ps->Pip);
}

// The PIP GDS that follows an attach, into the process's PIP buffer and table: 0, or a sense.
uint32_t recvPip(ComIP_ConvId_t *c, uint32_t *count) {
    uint8_t head[4];
    if (left(c) < sizeof head) return COMIP_SENSE_PROTOCOL;
    if (uint32_t rc = recvBytes(c, head, 0, sizeof head); rc != 0) return rc;
    const uint32_t total = ComIP_Get16(head);
    // The length counts its own four-byte head, which has been consumed by now, so only total - 4
    // must still be there: a total of 20 needs 16 more bytes. The test for less than 4 has to come
    // before that subtraction, which would wrap.
    if ((total & 0x8000) != 0 || total < 4 || ComIP_Get16(head + 2) != COMIP_GDS_PIP || total - 4 > left(c))
        return COMIP_SENSE_PROTOCOL;
    releasePip();
    ComIP_ProcessState *ps = ComIP_MyProcessState();
    if (ComSU_XPGetBuf(total, &ps->PipBuffer) != 0) return COMIP_SENSE_PROTOCOL;
    // The head goes back in front of the data because the parser is given the whole record, total
    // bytes long.
    std::memcpy(ps->PipBuffer, head, sizeof head);
    // This returns a code of recvBytes where the other exits return a sense; recvFMH tells the two
    // apart.
    if (uint32_t rc = recvBytes(c, static_cast<uint8_t *>(ps->PipBuffer) + 4, 0, total - 4); rc != 0)
        return rc;
    uint32_t length = 0;
    return ComIP_ParsePIP(static_cast<const uint8_t *>(ps->PipBuffer), total, ps->Pip, count, &length);
}

} // namespace

// Empties the slots without releasing them, so it suits only a new block or one sendTerm has just
// been through. BeginChain makes the next header open a chain.
void sendInit(ComIP_ConvId_t *c) {
    for (uint32_t i = 0; i < SLOTS; ++i) {
        c->SendBufs[i] = nullptr;
        c->SendLens[i] = 0;
    }
    c->BeginChain = 1;
}

void sendTerm(ComIP_ConvId_t *c) {
    for (uint32_t i = 0; i < SLOTS; ++i) {
        ComSU_XPRlsBuf(c->SendBufs[i]);
        c->SendBufs[i] = nullptr;
        c->SendLens[i] = 0;
    }
}

// Forgets the receive buffers without releasing them; recvTerm must run first if they may hold
// any. Equal SegLen and SegPos make recvGDS begin by reading a segment head.
void recvInit(ComIP_ConvId_t *c) {
    c->RecvMsgLen = c->RecvMsgPos = 0;
    c->ExpectBeginChain = 1;
    c->CDReceived = c->CEBReceived = 0;
    c->SegLen = c->SegPos = 0;
    c->DataKind = 1;
    c->SegContinued = 0;
    // The held buffer keeps bytes that a no-wait read gathered before it ran short; the receive
    // buffer is the one last taken from the session.
    c->HeldLen = c->HeldPos = 0;
    c->HeldBuf = nullptr;
    c->RecvLen = c->RecvPos = 0;
    c->RecvBuf = nullptr;
}

void recvTerm(ComIP_ConvId_t *c) {
    ComSU_XPRlsBuf(c->HeldBuf);
    ComSU_XPRlsBuf(c->RecvBuf);
    c->HeldBuf = c->RecvBuf = nullptr;
    c->HeldLen = c->HeldPos = c->RecvLen = c->RecvPos = 0;
}

void initConvId(ComIP_ConvId_t *c, bool release) {
    // The release has to come before sendInit and recvInit, which overwrite the pointers. Without
    // release the old contents of the block are not looked at, and buffers it still owned would be
    // lost.
    if (release) {
        recvTerm(c);
        sendTerm(c);
    }
    c->Key = {};
    c->Handle = {};
    c->State = COMDL_STATE_RESET;
    std::memset(c->Tpn, 0, sizeof c->Tpn);
    std::memset(c->UserId, 0, sizeof c->UserId);
    std::memset(c->Password, 0, sizeof c->Password);
    c->SyncLevel = COMDL_SYNCLEVEL_NONE;
    c->SecurityKind = c->AttachSecurity = COMIP_SECURITY_NONE;
    c->SessionUse = COMIP_SESSION_CLOSES;
    sendInit(c);
    recvInit(c);
}

// Puts a fresh header in slot 0, with room spare bytes behind it for a first record. The spare
// bytes are not counted yet: the caller adds them to SendLens[0] and to the header's length once
// it has filled them.
uint32_t sendTxHeader(ComIP_ConvId_t *c, uint32_t room) {
    if (c->SendBufs[0] || c->SendLens[0] != 0)
        SUPER_ABEND_TASK("the header slot is empty", COMPONENT_CONV, 1,
                         "Tx header entry buffer already exists");
    void *b = nullptr;
    if (ComSU_XPGetBuf(COMIP_HEADER_LENGTH + room, &b) != 0) return COMDL_PROVIDER_FAILED;
    auto *h = static_cast<uint8_t *>(b);
    ComIP_PutHeader(h, COMIP_HEADER_LENGTH, uint16_t(c->Key.SessId), COMIP_CTL_DATA, 0, 0);
    c->SendBufs[0] = b;
    c->SendLens[0] = COMIP_HEADER_LENGTH;
    // Only the first message of a chain carries the flag. When sendGDS flushes in mid-chain, the
    // next header goes without it, which is what the partner's recvRxHeader expects.
    if (c->BeginChain == 1) {
        h[9] |= COMIP_RH0_BEGIN_CHAIN;
        c->BeginChain = 0;
    }
    return 0;
}

// Buffers the attach and its PIP data as pieces of the current message; nothing is sent until a
// flush. The PIP list is checked in full first, so a bad entry leaves the slots untouched.
uint32_t sendFMH5(ComIP_ConvId_t *c, const ComDL_Attributes_t *Attrs, uint32_t PipCount,
                  const ComIP_PipArg *PipList) {
    uint32_t pipTotal = 4;
    for (uint32_t i = 0; i < PipCount; ++i) {
        if (PipList[i].Length < 0 || (PipList[i].Length > 0 && PipList[i].Data == nullptr))
            return COMDL_PROVIDER_FAILED;
        // Each variable costs its length plus a four-byte head, on top of the record's own four:
        // lengths 3 and 0 give 4 + 7 + 4 = 15.
        pipTotal += uint32_t(PipList[i].Length) + 4;
        // Tested on each turn rather than after the loop, so the 32-bit sum cannot wrap.
        if (pipTotal > PIP_TOTAL_MAX) return COMDL_PROVIDER_FAILED;
    }
    if (uint32_t rc = ensureHeader(c); rc != 0) return rc;
    ComIP_Attach a{};
    std::snprintf(a.Tpn, sizeof a.Tpn, "%s", c->Tpn);
    a.SyncLevel = c->SyncLevel == COMDL_SYNCLEVEL_CONFIRM ? COMIP_SYNC_CONFIRM : COMIP_SYNC_NONE;
    a.Pip = PipCount > 0 ? 1 : 0;
    a.SecurityKind = int32_t(Attrs->SecurityLevel);
    std::memcpy(a.UserId, Attrs->UserId, COMIP_SECURITY_FIELD_MAX);
    std::memcpy(a.Password, Attrs->Password, COMIP_SECURITY_FIELD_MAX);
    uint8_t fmh5[255];
    uint32_t length = 0;
    const uint32_t built = ComIP_BuildFMH5(&a, fmh5, sizeof fmh5, &length);
    // The password sits in two working copies, a and fmh5. Both are cleared on the failing and the
    // succeeding path, and a new return placed among these lines has to do the same.
    std::memset(a.Password, 0, sizeof a.Password);
    void *b = nullptr;
    if (built != 0 || ComSU_XPGetBuf(length, &b) != 0) {
        std::memset(fmh5, 0, sizeof fmh5);
        return COMDL_PROVIDER_FAILED;
    }
    std::memcpy(b, fmh5, length);
    std::memset(fmh5, 0, sizeof fmh5);
    addBuffer(c, b, length);
    // The receiver looks for an FMH only when this flag is set; otherwise it would read the attach
    // as a data record. The begin bracket bit also makes sendFlush mark the first buffer with
    // COMSU_XP_TURN.
    header(c)[9] |= COMIP_RH0_FMH;
    header(c)[11] |= COMIP_RH2_BEGIN_BRACKET;
    if (PipCount == 0) return 0;
    void *p = nullptr;
    if (ComSU_XPGetBuf(pipTotal, &p) != 0) return COMDL_PROVIDER_FAILED;
    auto *out = static_cast<uint8_t *>(p);
    ComIP_Put16(out, uint16_t(pipTotal));
    ComIP_Put16(out + 2, COMIP_GDS_PIP);
    uint32_t at = 4;
    for (uint32_t i = 0; i < PipCount; ++i) {
        const uint32_t n = uint32_t(PipList[i].Length);
        ComIP_Put16(out + at, uint16_t(n + 4));
        ComIP_Put16(out + at + 2, COMIP_GDS_PIP_VARIABLE);
        if (n > 0) std::memcpy(out + at + 4, PipList[i].Data, n);
        at += n + 4;
    }
    addBuffer(c, p, pipTotal);
    return 0;
}

uint32_t sendGDS(ComIP_ConvId_t *c, uint32_t DataLength, const void *Data, uint32_t Kind) {
    // A message holds at most SLOTS - 1 pieces after its header, whichever buffer the first went in.
    const bool firstInHeader = c->SendLens[0] > COMIP_HEADER_LENGTH;
    // With a record in the header's buffer the message is full once slot 6 is taken, otherwise
    // once slot 7 is; both make seven pieces. Flushing here keeps addBuffer from running out of
    // slots and abending.
    if (c->SendBufs[SLOTS - 1] || (firstInHeader && c->SendBufs[SLOTS - 2]))
        if (uint32_t rc = sendFlush(c); rc != 0) return rc;
    if (DataLength > 0 && Data == nullptr) return COMDL_PROVIDER_FAILED;
    const uint32_t size = ComIP_GDSRecordSize(DataLength);
    const uint16_t id = Kind == 1 ? COMIP_GDS_APPLICATION : COMIP_GDS_SYSTEM;
    const auto *data = static_cast<const uint8_t *>(Data);
    // A message's first record goes in its header's buffer: the same bytes on the wire, one buffer fewer.
    if (!c->SendBufs[0] && size <= COMSU_XP_MAX_BUFFER - COMIP_HEADER_LENGTH) {
        // This path bypasses addBuffer, so both the slot's length and the length in the header are
        // raised by hand below. A record too big to share a buffer with the header takes a slot of
        // its own instead.
        if (uint32_t rc = sendTxHeader(c, size); rc != 0) return rc;
        ComIP_PutGDSRecord(header(c) + COMIP_HEADER_LENGTH, id, data, DataLength);
        c->SendLens[0] += size;
        ComIP_Put32(header(c), COMIP_HEADER_LENGTH + size);
        return 0;
    }
    if (uint32_t rc = ensureHeader(c); rc != 0) return rc;
    void *b = nullptr;
    if (ComSU_XPGetBuf(size, &b) != 0) return COMDL_PROVIDER_FAILED;
    ComIP_PutGDSRecord(static_cast<uint8_t *>(b), id, data, DataLength);
    addBuffer(c, b, size);
    return 0;
}

uint32_t sendFlush(ComIP_ConvId_t *c, uint16_t lastFlags) {
    // The partner's last message ended the conversation: as on a closed session, nothing more of it goes
    // out on the session kept for the next one.
    if (c->SessionUse >= COMIP_SESSION_ENDED) return COMDL_CONNECTION_FAILED;
    // The bits in the header are translated into session flags: the bracket's begin goes on the
    // first buffer, the turn's or conversation's end on the last. A message of one buffer gets
    // both.
    uint16_t first = 0, last = 0;
    if (c->SendBufs[0] && c->SendLens[0] >= COMIP_HEADER_LENGTH) {
        const uint8_t rh2 = header(c)[11];
        if ((rh2 & COMIP_RH2_BEGIN_BRACKET) != 0) first = COMSU_XP_TURN;
        if ((rh2 & COMIP_RH2_CHANGE_DIRECTION) != 0) last |= COMSU_XP_GIVETURN;
        if ((rh2 & COMIP_RH2_COND_END_BRACKET) != 0) last |= uint16_t(COMSU_XP_LAST | lastFlags);
    }
    ComSU_XPSendItem items[SLOTS];
    uint32_t n = 0;
    for (; n < SLOTS && c->SendBufs[n]; ++n)
        items[n] = {0, c->SendBufs[n].get(), c->SendLens[n]};
    if (n > 0) {
        items[0].Flags |= first;
        items[n - 1].Flags |= last;
    }
    // The message's buffers go in one hold of the session: its partner is told once, after the last.
    uint32_t queued = 0;
    // Also called with n at 0, as when sendFMH7 flushes and nothing is buffered.
    const uint32_t rc = ComSU_XPSendAll(c->Handle, items, n, &queued);
    // Buffers the session took are no longer owned here, so their slots are emptied without a
    // release. If 2 of 5 were queued before a failure, sendTerm below releases only the other
    // three.
    for (uint32_t i = 0; i < queued; ++i) {
        c->SendBufs[i] = nullptr;
        c->SendLens[i] = 0;
    }
    if (rc == 0) return 0;
    // What a failed send left is given up: the next message starts afresh.
    sendTerm(c);
    return COMDL_CONNECTION_FAILED;
}

// Ends this side's turn, sending a bare header if nothing is buffered. End of chain goes with it
// because recvRxHeader refuses a change of direction on a message that does not end its chain.
uint32_t sendCDI(ComIP_ConvId_t *c) {
    if (uint32_t rc = ensureHeader(c); rc != 0) return rc;
    header(c)[11] |= COMIP_RH2_CHANGE_DIRECTION;
    header(c)[9] |= COMIP_RH0_END_CHAIN;
    // Set after ensureHeader, which may have just used the flag up, so that it applies to the next
    // message.
    c->BeginChain = 1;
    return sendFlush(c);
}

// On success the conversation no longer has a session handle and cannot send again; on failure the
// handle stays in c. With keep, the last buffer also carries COMSU_XP_KEEP.
uint32_t sendDeallocate(ComIP_ConvId_t *c, bool keep) {
    if (uint32_t rc = ensureHeader(c); rc != 0) return rc;
    header(c)[11] |= COMIP_RH2_COND_END_BRACKET;
    header(c)[9] |= COMIP_RH0_END_CHAIN;
    const uint32_t rc = sendFlush(c, keep ? COMSU_XP_KEEP : 0);
    // The last message is the listener's to close the session with: closing it here would drop it.
    if (rc == 0) c->Handle = {};
    return rc;
}

uint32_t sendFMH7(ComIP_ConvId_t *c, uint32_t Sense) {
    // Data still buffered goes out first, because the FMH-7 needs a message of its own and
    // sendTxHeader abends on a filled slot 0. If this flush fails, no FMH-7 is sent.
    if (uint32_t rc = sendFlush(c); rc != 0) return rc;
    if (uint32_t rc = sendTxHeader(c); rc != 0) return rc;
    void *b = nullptr;
    if (ComSU_XPGetBuf(COMIP_FMH7_LENGTH, &b) != 0) return COMDL_PROVIDER_FAILED;
    ComIP_PutFMH7(static_cast<uint8_t *>(b), Sense);
    addBuffer(c, b, COMIP_FMH7_LENGTH);
    header(c)[9] |= COMIP_RH0_FMH;
    return sendDeallocate(c, false);
}

// To be called only when the current message is used up, since it overwrites the message's
// counters. HasFMH becomes 1 when an FMH follows and 2 when none does.
uint32_t recvRxHeader(ComIP_ConvId_t *c, uint32_t Flags, uint32_t *HasFMH) {
    uint8_t h[COMIP_HEADER_LENGTH];
    // A provisional length, so that recvBytes lets the header itself be read. It goes back to 0 if
    // the read fails; after an incomplete no-wait read the next call thus starts the header again
    // from the held bytes.
    c->RecvMsgLen = COMIP_HEADER_LENGTH;
    c->RecvMsgPos = 0;
    if (uint32_t rc = recvBytes(c, h, Flags, sizeof h); rc != 0) {
        c->RecvMsgLen = c->RecvMsgPos = 0;
        return rc;
    }
    const uint32_t total = ComIP_Get32(h);
    if (!ComIP_HeaderFramed(h)) {
        c->RecvMsgLen = c->RecvMsgPos = 0;
        return protocolError(c);
    }
    // The total includes the header, which RecvMsgPos has already counted, so left now gives the
    // bytes after it.
    c->RecvMsgLen = total;
    *HasFMH = (h[9] & COMIP_RH0_FMH) != 0 ? 1 : 2;
    const uint8_t rh0 = h[9], rh2 = h[11];
    const bool begin = (rh0 & COMIP_RH0_BEGIN_CHAIN) != 0, end = (rh0 & COMIP_RH0_END_CHAIN) != 0;
    // A message must begin a chain exactly when the previous one ended it, a bracket may begin
    // only with a chain, and the turn or conversation may end only with one.
    if (begin != (c->ExpectBeginChain == 1) || ((rh2 & COMIP_RH2_BEGIN_BRACKET) != 0 && !begin) ||
        ((rh2 & (COMIP_RH2_COND_END_BRACKET | COMIP_RH2_CHANGE_DIRECTION)) != 0 && !end))
        return protocolError(c);
    if (begin) c->ExpectBeginChain = 0;
    // Has to follow the line above: a message that both begins and ends a chain must leave the
    // flag at 1.
    if (end) c->ExpectBeginChain = 1;
    if ((rh2 & COMIP_RH2_CHANGE_DIRECTION) != 0) c->CDReceived = 1;
    if ((rh2 & COMIP_RH2_COND_END_BRACKET) != 0) c->CEBReceived = 1;
    return 0;
}

// Delivers exactly Length bytes or reports why not, and moves RecvMsgPos only on success. After
// COMIP_DATA_INCOMPLETE the caller must ask again from the same place: if 6 of 10 bytes had come,
// the next call takes those 6 from the held buffer and 4 from the session.
uint32_t recvBytes(ComIP_ConvId_t *c, void *Dest, uint32_t Flags, uint32_t Length) {
    // A record that claims more than its message holds is the partner's error, not ours.
    if (Length > left(c)) return protocolError(c);
    auto *dest = static_cast<uint8_t *>(Dest);
    uint32_t got = 0;
    while (got < Length) {
        // Held bytes arrived before anything in the receive buffer, so they are used up first.
        RegionAddr *buf = c->HeldBuf ? &c->HeldBuf : c->RecvBuf ? &c->RecvBuf : nullptr;
        if (buf != nullptr) {
            uint32_t &len = buf == &c->HeldBuf ? c->HeldLen : c->RecvLen;
            uint32_t &pos = buf == &c->HeldBuf ? c->HeldPos : c->RecvPos;
            const uint32_t n = std::min(len - pos, Length - got);
            std::memcpy(dest + got, bytes(*buf) + pos, n);
            got += n;
            pos += n;
            // A buffer outlives the call while bytes remain in it. One that arrives empty is
            // released here as well, and the loop goes on to the next.
            if (pos >= len) {
                ComSU_XPRlsBuf(buf->get());
                *buf = nullptr;
                len = pos = 0;
            }
            continue;
        }
        // The partner's last message is all this conversation gets: its kept session waits for no more.
        if (c->SessionUse == COMIP_SESSION_ENDED) return COMDL_CONNECTION_FAILED;
        void *b = nullptr;
        uint32_t n = 0;
        const bool keep = c->SessionUse == COMIP_SESSION_OPENED;
        const uint32_t rc = ComSU_XPRecv(
            c->Handle, uint16_t((Flags & COMIP_RECEIVE_NOWAIT) | (keep ? COMSU_XP_KEEP : 0)), &b, &n);
        // The buffer that came with this code is still read; only a later pass that finds nothing
        // buffered fails.
        if (rc == COMSU_XP_LASTBUF && keep) c->SessionUse = COMIP_SESSION_ENDED;
        // A timeout or a vanished partner is returned without an FMH-7, unlike the other receive
        // failures below.
        if (rc == SUPPR_COND_TIMEDOUT || rc == COMIP_PARTNER_GONE) {
            ComSU_XPRlsBuf(b);
            return COMIP_SENSE_DEALLOC_PROGRAM;
        }
        if (rc != 0 && rc != COMSU_XP_LASTBUF) {
            ComSU_XPRlsBuf(b);
            sendFMH7(c, COMIP_SENSE_PROTOCOL);
            return COMDL_CONNECTION_FAILED;
        }
        if (b != nullptr) {
            c->RecvBuf = b;
            c->RecvLen = n;
            c->RecvPos = 0;
            continue;
        }
        if ((Flags & COMIP_RECEIVE_NOWAIT) == 0) return COMDL_CONNECTION_FAILED; // the session closed
        // Nothing more yet: what this call gathered waits for the next.
        if (got > 0) {
            void *held = nullptr;
            // Both buffers are empty whenever a receive is made, so setting the held one
            // overwrites nothing.
            if (ComSU_XPGetBuf(got, &held) != 0) {
                sendFMH7(c, COMIP_SENSE_PROTOCOL);
                return COMDL_CONNECTION_FAILED;
            }
            std::memcpy(held, dest, got);
            c->HeldBuf = held;
            c->HeldLen = got;
            c->HeldPos = 0;
        }
        return COMIP_DATA_INCOMPLETE;
    }
    c->RecvMsgPos += Length;
    return 0;
}

// Reads an attach into the conversation, or turns an FMH-7 into its return code. It reads without
// the no-wait flag, so it waits even when recvGDS was asked not to.
uint32_t recvFMH(ComIP_ConvId_t *c, uint32_t *PipCount, ComIP_PipItem **PipList) {
    *PipCount = 0;
    *PipList = nullptr;
    uint32_t hasFMH = 0;
    while (left(c) == 0) {
        if (uint32_t rc = recvRxHeader(c, 0, &hasFMH); rc != 0) return rc;
        if (hasFMH != 1) return protocolError(c);
    }
    uint8_t area[256];
    if (uint32_t rc = recvBytes(c, area, 0, 1); rc != 0) return rc;
    const uint32_t length = area[0];
    // The length byte counts itself and cannot exceed 255, so area always has room; below 2 there
    // would be no type byte.
    if (length < 2 || length - 1 > left(c)) return protocolError(c);
    if (uint32_t rc = recvBytes(c, area + 1, 0, length - 1); rc != 0) return rc;
    const uint32_t type = area[1] & 0x7Fu;
    if (type == 5) {
        ComIP_Attach a{};
        uint32_t used = 0;
        if (uint32_t sense = ComIP_ParseFMH5(area, length, &a, &used); sense != 0)
            return protocolError(c, sense);
        std::memcpy(c->Tpn, a.Tpn, sizeof c->Tpn);
        c->SyncLevel = a.SyncLevel == COMIP_SYNC_CONFIRM ? COMDL_SYNCLEVEL_CONFIRM : COMDL_SYNCLEVEL_NONE;
        c->SecurityKind =
            a.SecurityKind >= COMIP_SECURITY_USER ? COMIP_SECURITY_PASSWORD : COMIP_SECURITY_NONE;
        std::memcpy(c->UserId, a.UserId, sizeof c->UserId);
        std::memcpy(c->Password, a.Password, sizeof c->Password);
        ComIP_StorePassword(c->Password);
        // The conversation's copy has been through ComIP_StorePassword; the parsed and the raw
        // copies are cleared here, before the PIP read can return early.
        std::memset(a.Password, 0, sizeof a.Password);
        std::memset(area, 0, sizeof area);
        c->AttachSecurity = COMIP_SECURITY_NONE;
        if (a.Pip == 0) return 0;
        uint32_t count = 0;
        if (uint32_t sense = recvPip(c, &count); sense != 0) {
            releasePip();
            // These codes come from recvBytes, which has already sent an FMH-7 or found the
            // partner out of reach. Anything else is a sense the partner has yet to be told.
            if (sense == COMDL_CONNECTION_FAILED || sense == COMDL_PROVIDER_FAILED ||
                sense == COMIP_SENSE_DEALLOC_PROGRAM)
                return sense;
            return protocolError(c, sense);
        }
        *PipCount = count;
        *PipList = ComIP_MyProcessState()->Pip;
        return 0;
    }
    if (type == 7) {
        uint32_t sense = 0;
        if (ComIP_ReadFMH7(area, length, &sense) != 0) return protocolError(c);
        // The log is only reported: if reading it fails, the sense still decides the result. Bytes
        // beyond ERROR_LOG_MAX are not read here.
        if (left(c) > 0) {
            uint8_t log[ERROR_LOG_MAX];
            const uint32_t n = std::min(left(c), ERROR_LOG_MAX);
            if (recvBytes(c, log, 0, n) == 0) errorLog(log, n, sense);
        }
        return ComIP_SenseToCode(sense);
    }
    return protocolError(c);
}

// Length is the room on entry and the bytes delivered on return. A 100-byte record read with room
// for 60 gives 60 and COMIP_DATA_INCOMPLETE, then 40 and 0; SegPos and SegContinued carry the
// place between calls.
uint32_t recvGDS(ComIP_ConvId_t *c, void *Dest, uint32_t Flags, uint32_t *Length, uint32_t *Kind,
                 uint32_t *More, uint32_t *CD, uint32_t *CEB) {
    const uint32_t room = *Length;
    *Length = 0;
    uint32_t rc = 0;
    // A flow that ended the partner's turn with nothing after it (an attach alone) is read as that end:
    // nothing more comes until this side speaks.
    if (left(c) == 0 && c->CDReceived == 0 && c->CEBReceived == 0) {
        uint32_t hasFMH = 0;
        rc = recvRxHeader(c, Flags, &hasFMH);
        if (rc == 0 && hasFMH == 1) {
            uint32_t count = 0;
            ComIP_PipItem *list = nullptr;
            rc = recvFMH(c, &count, &list);
            if (rc == 0) return protocolError(c); // an attach inside the conversation
            if (rc != COMIP_DATA_INCOMPLETE) return rc;
        }
        if (rc != 0 && rc != COMIP_DATA_INCOMPLETE) return rc;
    }
    auto *dest = static_cast<uint8_t *>(Dest);
    uint32_t delivered = 0;
    bool complete = false;
    while (rc == 0 && !complete) {
        if (c->SegPos == c->SegLen) {
            if (left(c) == 0) break; // the record goes on in the next message, or none began
            const bool first = c->SegContinued == 0;
            uint8_t head[4];
            // Only a record's first segment has an identifier after its length, so later heads are
            // two bytes and DataKind stays as the first one set it.
            const uint32_t headLength = first ? 4 : 2;
            if (left(c) < headLength) return protocolError(c);
            if ((rc = recvBytes(c, head, Flags, headLength)) != 0) break;
            uint32_t h = 0, data = 0;
            bool more = false;
            uint16_t id = 0;
            if (ComIP_ReadGDSSegment(head, headLength, first, &h, &data, &more, &id) != 0 || data > left(c))
                return protocolError(c);
            c->SegLen = data;
            c->SegPos = 0;
            c->SegContinued = more ? 1 : 0;
            if (first) c->DataKind = id == COMIP_GDS_APPLICATION ? 1 : 2;
        }
        if (c->SegPos < c->SegLen) {
            if (delivered == room) break;
            const uint32_t n = std::min(room - delivered, c->SegLen - c->SegPos);
            // If this runs short, the bytes already copied to dest are held and not counted in
            // delivered or SegPos; the next call delivers them again.
            if ((rc = recvBytes(c, dest + delivered, Flags, n)) != 0) break;
            delivered += n;
            c->SegPos += n;
        }
        // A record without data completes here too, with nothing delivered.
        complete = c->SegPos == c->SegLen && c->SegContinued == 0;
    }
    if (rc != 0 && rc != COMIP_DATA_INCOMPLETE) return rc;
    *Kind = c->DataKind;
    *Length = delivered;
    *CD = c->CDReceived;
    *CEB = c->CEBReceived;
    *More = left(c) > 0 ? 2 : 0;
    // The flags are reported with each record of the message but cleared only once it is used up,
    // which lets the next call read a new header.
    if (*More == 0) c->CDReceived = c->CEBReceived = 0;
    return complete ? 0 : COMIP_DATA_INCOMPLETE;
}

} // namespace comip
