// The receiving side of a conversation with an RPC client: a delivered message is one whole message (the
// client's first in the scheduling data, later ones and answers in region storage), consumed in place by
// header, FMH and GDS reads. A message's lengths are the client's: every read is checked against the message,
// and a record that runs past it is answered with an FMH-7, never read.
#include "com/rl/src/comrl_convint.h"

#include "com/dl/comdl.h"
#include "com/ip/comip_flows.h"
#include "com/rl/comrl.h"
#include "com/rl/comrl_client.h"
#include "com/rl/comrl_wire.h"
#include "sto/re/store.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"

#include <atomic>
#include <cstring>

namespace {

// In this mode recvBytes still waits for its first bytes, but does not wait for more once it has
// some.
constexpr uint32_t MODE_TEST = 4;
// Six steps of 10 seconds make the client check come once a minute.
constexpr int WAIT_STEP_SECONDS = 10, PING_STEPS = 6;

uint8_t *pushed(const ComRL_ConvId_t *c) {
    return reinterpret_cast<uint8_t *>(uintptr_t(c->PushBuf));
}

// The caller holds BufMutex. Setting BufP to null is also what lets deliver accept the next
// message.
void freeDelivered(ComRL_ConvId_t *c) {
    if (c->BufP && c->BufBorrowed == 0) StoRE_RegionDeallocate(c->BufP.get(), 0);
    c->BufP = nullptr;
    c->BufLen = c->BufUsed = c->BufBorrowed = 0;
}

bool purged() {
    const TCA *tca = TasTA_TheTCA;
    return tca != nullptr && (tca->Task.PurgeRequested != 0 || tca->Task.TCA_Purge != 0);
}

// Waits up to one step for a delivery or a posted error; with BufMutex held.
void waitStep(ComRL_ConvId_t *c, int *steps) {
    drav_Time step{};
    step.tv_sec = WAIT_STEP_SECONDS;
    // Any wake-up other than a timeout goes back to the loop in recvBytes, which looks at the
    // state again, so a spurious one does no harm.
    if (drav_CondTimedWait(&c->BufCond, &c->BufMutex, &step) != DRAV_STATUS_TIMED_OUT) return;
    // A delivery or error may have arrived just as the step ran out; it takes precedence over the
    // purge test.
    if (c->BufP || std::atomic_ref<uint32_t>(c->PendingError).load() != 0) return;
    if (purged()) {
        // The purge is reported as a pending error, which recvBytes picks up on its next pass. A
        // waiting task thus notices a purge at the end of a step, not at once.
        std::atomic_ref<uint32_t>(c->PendingError).store(COMDL_PURGED);
        return;
    }
    if (++*steps % PING_STEPS != 0 || !c->Client) return;
    // A minute of silence: ask the client whether it is still there, outside the mutex.
    drav_MutexUnlock(&c->BufMutex);
    // The call may take long, and deliver and post need the mutex meanwhile. After relocking, the
    // caller's loop examines the buffer afresh.
    const int32_t alive = ComRL_CheckClient(c->Client.get(), c->SessionId);
    drav_MutexLock(&c->BufMutex);
    if (alive == 0) std::atomic_ref<uint32_t>(c->PendingError).store(COMDL_CONNECTION_FAILED);
}

// Takes want bytes of the message being received into to: 0, a posted error, or (mode 4) COMRL_TRUNCATED
// with the bytes pushed back. Bytes past the message's length are refused: the client is told, the
// conversation ends.
uint32_t recvBytes(ComRL_ConvId_t *c, uint8_t *to, uint32_t want, uint32_t mode) {
    // RecvMsgUsed never exceeds RecvMsgLen, so the unsigned subtraction cannot wrap. With length
    // 100 and 90 used, a want of 20 is refused before a byte is copied.
    if (want > c->RecvMsgLen - c->RecvMsgUsed) {
        comrl::sendFMH7(c, COMIP_SENSE_PROTOCOL);
        return COMDL_PROVIDER_FAILED;
    }
    uint32_t got = 0, rc = 0;
    int steps = 0;
    bool stop = false;
    while (rc == 0 && got < want && !stop) {
        // The exchange takes the error away, so it is reported once. It is tested before data, so
        // a posted error wins over bytes still unread.
        if (const uint32_t pending = std::atomic_ref<uint32_t>(c->PendingError).exchange(0); pending != 0) {
            c->ReplyMode = COMRL_REPLY_IDLE;
            rc = pending;
            break;
        }
        // Pushed-back bytes were taken from the stream earlier, so they must go out before those
        // in BufP.
        if (c->PushBuf != 0) {
            const uint32_t n = std::min(want - got, c->PushLen - c->PushUsed);
            std::memcpy(to + got, pushed(c) + c->PushUsed, n);
            got += n;
            c->PushUsed += n;
            if (c->PushUsed == c->PushLen) {
                ComRL_FreeTaskStorage(pushed(c));
                c->PushBuf = c->PushLen = c->PushUsed = 0;
            }
            continue;
        }
        drav_MutexLock(&c->BufMutex);
        if (c->BufP) {
            const uint32_t n = std::min(want - got, c->BufLen - c->BufUsed);
            std::memcpy(to + got, c->BufP.get() + c->BufUsed, n);
            got += n;
            c->BufUsed += n;
            // Releases the message as soon as its last byte is copied, which makes room for the
            // next delivery.
            if (c->BufUsed == c->BufLen) freeDelivered(c);
        } else if (mode == MODE_TEST && got > 0) {
            stop = true;
        } else if (std::atomic_ref<uint32_t>(c->PendingError).load() == 0) {
            waitStep(c, &steps);
        }
        drav_MutexUnlock(&c->BufMutex);
    }
    if (rc == 0 && mode == MODE_TEST && got > 0) {
        void *b = nullptr;
        if (ComRL_GetTaskStorage(got, &b) != QMV_OK || b == nullptr) {
            comrl::sendFMH7(c, COMIP_SENSE_PROTOCOL);
            return COMDL_CONNECTION_FAILED;
        }
        std::memcpy(b, to, got);
        c->PushBuf = RegionWordChecked(b);
        c->PushLen = got;
        c->PushUsed = 0;
        return COMRL_TRUNCATED;
    }
    if (rc == 0) c->RecvMsgUsed += got;
    return rc;
}

// Also true before the first message, when both counts are 0; that is what makes the readers fetch
// a header.
bool messageUsedUp(const ComRL_ConvId_t *c) {
    return c->RecvMsgUsed >= c->RecvMsgLen;
}

// The next message's header: 0 and whether an FMH follows.
uint32_t recvRxHeader(ComRL_ConvId_t *c, bool *fmh) {
    // The true length is still unknown, so the limit is set to the header's size to let recvBytes
    // read just that. The count then carries on into the body.
    c->RecvMsgLen = COMRL_TX_HEADER;
    c->RecvMsgUsed = 0;
    uint8_t h[COMRL_TX_HEADER];
    if (uint32_t rc = recvBytes(c, h, sizeof h, 0); rc != 0) return rc;
    // The lower bound keeps the length from falling below the header bytes already counted.
    c->RecvMsgLen = std::max(ComIP_Get32(h), COMRL_TX_HEADER); // checked when it was delivered
    if ((h[8] & COMRL_TX_BINDING) != 0) {
        // The binding is read to step over it; its content is not used here.
        uint8_t binding[COMRL_TX_BIND_LENGTH];
        if (uint32_t rc = recvBytes(c, binding, sizeof binding, 0); rc != 0) return rc;
    }
    *fmh = (h[9] & COMRL_TX_FMH) != 0;
    // Kept until recvGDS has read the message out and reports them.
    c->RecvCD = (h[11] & COMRL_TX_CD) != 0 ? 1 : 0;
    c->RecvEB = (h[11] & COMRL_TX_EB) != 0 ? 1 : 0;
    return 0;
}

// The client is told the sense, while the local caller gets COMDL_PROVIDER_FAILED, on which
// ComRL_Receive frees the conversation.
uint32_t reject(ComRL_ConvId_t *c, uint32_t sense) {
    comrl::sendFMH7(c, sense);
    return COMDL_PROVIDER_FAILED;
}

// Inverts the bits of the text in place up to its terminator: 0xBE becomes 0x41. The value 127 is
// left as it is.
void complementPassword(char *text, size_t size) {
    for (size_t i = 0; i < size && text[i] != '\0'; ++i)
        if (uint8_t(text[i]) != 127) text[i] = char(~uint8_t(text[i]));
}

// The list lives as long as the area filled from it, so both are cleared together.
void clearPip(ComRL_ProcessState_t *s) {
    std::memset(s->PipArea, 0, sizeof s->PipArea);
    if (s->PipList != nullptr) ComRL_FreeTaskStorage(s->PipList);
    s->PipList = nullptr;
}

// The PIP list after an attach: its items into the process's PIP area.
uint32_t recvPip(ComRL_ConvId_t *c, uint32_t *count) {
    ComRL_ProcessState_t *s = ComRL_ProcessState();
    clearPip(s);
    uint8_t head[4];
    if (uint32_t rc = recvBytes(c, head, sizeof head, 0); rc != 0) return rc;
    // LL counts its own two bytes and the id, so 4 is an empty list. A set high bit would mean a
    // continued record, which is refused for PIP data.
    const uint32_t ll = ComIP_Get16(head);
    if ((ll & 0x8000u) != 0 || ll < 4 || ComIP_Get16(head + 2) != COMIP_GDS_PIP)
        return reject(c, COMIP_SENSE_PROTOCOL);
    void *b = nullptr;
    if (ComRL_GetTaskStorage(ll, &b) != QMV_OK || b == nullptr) return reject(c, COMIP_SENSE_PROTOCOL);
    // Stored before the read, so that clearPip finds and frees the list on each failure below.
    s->PipList = b;
    auto *list = static_cast<uint8_t *>(b);
    std::memcpy(list, head, sizeof head);
    uint32_t rc = recvBytes(c, list + 4, ll - 4, 0);
    if (rc != 0) {
        clearPip(s);
        return rc;
    }
    uint32_t length = 0;
    // The items must fill the list exactly; leftover bytes are refused just like a parse error.
    if (ComIP_ParsePIP(list, ll, s->PipArea, count, &length) != 0 || length != ll) {
        clearPip(s);
        *count = 0;
        return reject(c, COMIP_SENSE_PROTOCOL);
    }
    return 0;
}

// Copies the attach's names, sync level and credentials into the conversation, then reads the PIP
// list if one is announced. The outputs are set only after that list was read in full; without one
// they keep the zeros from recvFMH.
uint32_t recvAttach(ComRL_ConvId_t *c, const uint8_t *fmh, uint32_t length, uint32_t *pipCount,
                    void **pipData) {
    ComIP_Attach a{};
    uint32_t used = 0;
    const uint32_t sense = ComIP_ParseFMH5(fmh, length, &a, &used);
    if (sense != 0) return reject(c, sense);
    std::memcpy(c->Tpn, a.Tpn, sizeof c->Tpn);
    c->SyncLevel = a.SyncLevel == COMIP_SYNC_CONFIRM ? COMDL_SYNCLEVEL_CONFIRM : COMDL_SYNCLEVEL_NONE;
    std::memcpy(c->UserId, a.UserId, sizeof c->UserId);
    std::memcpy(c->Password, a.Password, sizeof c->Password);
    std::memset(a.Password, 0, sizeof a.Password);
    complementPassword(c->Password, sizeof c->Password);
    c->Security = a.UserId[0] != '\0' ? 3 : 1;
    c->SecurityLevel = 1;
    if (a.Pip == 0) return 0;
    uint32_t count = 0;
    if (uint32_t rc = recvPip(c, &count); rc != 0) return rc;
    *pipCount = count;
    *pipData = ComRL_ProcessState()->PipArea;
    return 0;
}

} // namespace

namespace comrl {

// Meant for a block that holds no buffers, since the pointers are overwritten without a free. The
// zero counts make both the message and the record count as finished, so the first read starts
// with a header.
void recvInit(ComRL_ConvId_t *c) {
    c->RecvMsgLen = c->RecvMsgUsed = c->RecvCD = c->RecvEB = c->RecLen = c->RecUsed = c->RecContinued = 0;
    c->RecKind = 1;
    c->PushBuf = c->PushLen = c->PushUsed = 0;
    c->BufLen = c->BufUsed = 0;
    c->BufP = nullptr;
}

void recvTerm(ComRL_ConvId_t *c) {
    // Pushed-back bytes are in task storage, unlike a delivered message, so they are freed by a
    // different routine.
    if (c->PushBuf != 0) ComRL_FreeTaskStorage(pushed(c));
    c->PushBuf = c->PushLen = c->PushUsed = 0;
    drav_MutexLock(&c->BufMutex);
    freeDelivered(c);
    drav_MutexUnlock(&c->BufMutex);
}

// Starts a new message if the current one is used up, otherwise reads on where recvRxHeader
// stopped. Returns 0 after an accepted attach; for an FMH-7 the client's sense becomes the return
// code.
uint32_t recvFMH(ComRL_ConvId_t *c, uint32_t *pipCount, void **pipData) {
    *pipCount = 0;
    *pipData = nullptr;
    while (messageUsedUp(c)) {
        bool fmh = false;
        if (uint32_t rc = recvRxHeader(c, &fmh); rc != 0) return rc;
        // A header that announces an FMH and holds none is as wrong as one without.
        if (!fmh || messageUsedUp(c)) return reject(c, COMIP_SENSE_PROTOCOL);
    }
    uint8_t record[256];
    if (uint32_t rc = recvBytes(c, record, 1, 0); rc != 0) return rc;
    // The first byte is the FMH's length including itself. Below 2 there is no type byte, and the
    // largest value, 255, fits the record buffer.
    if (record[0] < 2) return reject(c, COMIP_SENSE_PROTOCOL);
    if (uint32_t rc = recvBytes(c, record + 1, record[0] - 1u, 0); rc != 0) return rc;
    // The top bit is not part of the type: 0x85 is handled as 5.
    switch (record[1] & 0x7F) {
    case 5:
        return recvAttach(c, record, record[0], pipCount, pipData);
    case 7: {
        uint32_t sense = 0;
        if (ComIP_ReadFMH7(record, record[0], &sense) != 0) return reject(c, COMIP_SENSE_PROTOCOL);
        return sense;
    }
    default:
        return reject(c, COMIP_SENSE_PROTOCOL);
    }
}

// Reads up to room bytes of one logical record, joining its segments. Position and kind are kept
// in the conversation, so a record too long for the buffer continues in the next call.
uint32_t recvGDS(ComRL_ConvId_t *c, uint8_t *buffer, uint32_t room, uint32_t mode, Received *out) {
    *out = Received{};
    bool empty = false; // a message of no records: only its CD or EB
    while (messageUsedUp(c)) {
        if (c->RecvCD != 0 || c->RecvEB != 0) {
            // The message is read, its CD or EB not yet reported.
            empty = true;
            break;
        }
        bool fmh = false;
        if (uint32_t rc = recvRxHeader(c, &fmh); rc != 0) return rc;
        if (fmh) {
            uint32_t count = 0;
            void *pip = nullptr;
            const uint32_t rc = recvFMH(c, &count, &pip);
            if (rc != 0) return rc;
            // The attach may have left a PIP list that nobody will use now, so it is released
            // before the refusal.
            ComRL_Free(ComRL_ProcessState()->PipArea);
            return reject(c, COMIP_SENSE_PROTOCOL); // an attach where data was due
        }
    }
    // Both parts are needed: a segment can be used up while the record goes on in the next one.
    const auto complete = [c] { return c->RecUsed == c->RecLen && c->RecContinued == 0; };
    uint32_t rc = 0, got = 0;
    if (!empty) {
        if (complete()) {
            // A new record: its LL and id.
            uint8_t head[4];
            if ((rc = recvBytes(c, head, 4, 0)) != 0) return rc;
            // The high bit says that another segment follows, and the low 15 bits are the length.
            // 0x8068 is 104 bytes with LL and id, so 100 bytes of data and more to come.
            const uint32_t ll = ComIP_Get16(head) & 0x7FFFu;
            if (ll < 4) return reject(c, COMIP_SENSE_PROTOCOL);
            c->RecKind = ComIP_Get16(head + 2) == COMIP_GDS_APPLICATION ? 1 : 2;
            c->RecContinued = (ComIP_Get16(head) & 0x8000u) != 0 ? 1 : 0;
            c->RecLen = ll - 4;
            c->RecUsed = 0;
        }
        out->recordSeen = true;
        while (rc == 0 && got < room && !complete()) {
            // A continuation has an LL but no id, hence the 2: after the 100 bytes above, 0x0034
            // adds 50, and the record ends at 150. RecKind stays that of the first segment.
            if (c->RecUsed == c->RecLen) {
                uint8_t head[2];
                if ((rc = recvBytes(c, head, 2, 0)) != 0) return rc;
                const uint32_t ll = ComIP_Get16(head) & 0x7FFFu;
                if (ll < 2) return reject(c, COMIP_SENSE_PROTOCOL);
                c->RecContinued = (ComIP_Get16(head) & 0x8000u) != 0 ? 1 : 0;
                c->RecLen = ll - 2;
                c->RecUsed = 0;
                continue;
            }
            const uint32_t n = std::min(room - got, c->RecLen - c->RecUsed);
            rc = recvBytes(c, buffer + got, n, mode);
            if (rc == 0) {
                got += n;
                c->RecUsed += n;
            }
        }
        if (rc != 0 && rc != COMRL_TRUNCATED) return rc;
        // The buffer is full before the record's end. RecUsed marks where the next call goes on.
        if (rc == 0 && !complete()) rc = COMRL_TRUNCATED;
    }
    out->kind = c->RecKind;
    out->length = got;
    out->cd = c->RecvCD;
    out->eb = c->RecvEB;
    out->more = messageUsedUp(c) ? 0 : 2;
    // Reported once: if they stayed set, the next call would take the used-up message for an empty
    // one and not read a new header.
    if (out->more == 0) c->RecvCD = c->RecvEB = 0;
    return rc;
}

// Takes over the message and returns true if the previous one is used up. On false nothing was
// stored and the message is still the caller's. An accepted message must be in region storage,
// since freeDelivered returns it there.
bool deliver(ComRL_ConvId_t *c, uint8_t *message, uint32_t length) {
    drav_MutexLock(&c->BufMutex);
    const bool free = !c->BufP;
    if (free) {
        c->BufP = message;
        c->BufLen = length;
        c->BufUsed = 0;
        c->BufBorrowed = 0;
        drav_CondSignal(&c->BufCond);
    }
    drav_MutexUnlock(&c->BufMutex);
    return free;
}

void post(ComRL_ConvId_t *c, uint32_t code) {
    // A waiting reader holds this mutex from its test of PendingError until it sleeps, so the
    // signal cannot fall in between and be lost.
    drav_MutexLock(&c->BufMutex);
    std::atomic_ref<uint32_t>(c->PendingError).store(code);
    drav_CondSignal(&c->BufCond);
    drav_MutexUnlock(&c->BufMutex);
}

} // namespace comrl

// Callers pass back the PIP address they got from an attach. That is the process's own area, not
// allocated storage, so it is recognised by its address and cleared; other addresses are freed as
// task storage.
KOVA_EXPORT uint32_t ComRL_Free(void *Address) {
    ComRL_ProcessState_t *s = ComRL_ProcessState();
    if (Address == s->PipArea) {
        clearPip(s);
        return 0;
    }
    return ComRL_FreeTaskStorage(Address);
}
