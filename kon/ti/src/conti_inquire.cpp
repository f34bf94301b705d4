// INQUIRE REQID: what a pending request looks like, named by its reqid or in a browse of the element queue
// from the next start on; the values are taken from a copy of the element made under ICQMutex, and the start
// data read from its queue when asked for.
#include "kon/ti/src/conti_area.h"
#include "msg/msgids.h"

#include "dam/ts/damts.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca_out.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "sup/pr/suppr_packed.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_cmd.h"
#include "tas/ta/tasta_tca.h"

#include <cstdio>
#include <cstring>
#include <ctime>

using namespace pinca_out;

namespace {

// Answers an inquiry in two passes over the option list. The first pass starts or ends a browse,
// or picks the request by NEXT or by REQID, and copies its element into browse.Copy under
// ICQMutex. With the mutex released, the start data are read and the times worked out, and the
// second pass fills the area of each option listed. The browse state lives from call to call, so
// START must come before NEXT or END, and a browse belongs to the task that started it.
enum : uint32_t {
    NO_DATA_ADDRESS = 0xFF000000u,
};

// One browse per process: a server runs one task at a time, and a browse never outlives its task.
struct Browse {
    uint32_t Position = 0; // 0: none; else the position of the next element
    const void *Owner = nullptr;
    int32_t OwnerTask = 0;
    ConTI_ICE Copy{};
} browse;

// Both the TCA address and the task number must match, so that a later task with the same TCA does
// not take over the browse.
bool isOwner() {
    const TCA *t = TasTA_MyTCA();
    return browse.Owner == t && browse.OwnerTask == t->TaskNumber;
}

// The value for REQTYPE by element type; -1 means that there is none, and the caller's area is
// then left unchanged.
int32_t reqType(uint32_t type) {
    switch (type) {
    case CONTI_ICETYPE_START:
    case CONTI_ICETYPE_INTERNAL:
    case CONTI_ICETYPE_FEPI:
        return 635;
    case CONTI_ICETYPE_POST:
        return 636;
    case CONTI_ICETYPE_DELAY:
        return 637;
    case CONTI_ICETYPE_NOTASYNC:
    case CONTI_ICETYPE_TRIGGER:
    case CONTI_ICETYPE_CRSR:
        return 355;
    default:
        return -1;
    }
}

// Builds the time as signed digits before packing: 1 hour, 2 minutes and 3 seconds become
// "+010203". A null area is skipped.
void packedTime(void *area, int h, int m, int s) {
    if (area == nullptr) return;
    char text[16];
    std::snprintf(text, sizeof text, "+%02d%02d%02d", h, m, s);
    SupPR_StrToPacked(text, 4, static_cast<uint8_t *>(area));
}

} // namespace

KOVA_EXPORT uint32_t ConTI_InqReqID(PincaOptions *options) {
    // A browse left behind by another task is dropped here, so below a nonzero Position means a
    // browse of this task.
    if (browse.Position != 0 && !isOwner()) browse.Position = 0;
    ConTI_ControlArea *a = ConTI_Area();
    // REQID names the request unless NEXT is listed too, where it receives the next one's reqid.
    bool after = false, lookup = false, next = false;
    char key[9] = {};
    for (int16_t i = 0; i < options->ListCount; ++i) {
        const PinCA_ArgEntry &e = options->ArgList[i];
        switch (e.Number) {
        case KOVA_OP_REQID:
            // A REQID without an area names nothing and starts no lookup.
            if (e.Area != nullptr) {
                char padded[9];
                PinCA_StrOut(padded, static_cast<const char *>(e.Area), 8);
                std::memcpy(key, padded, 8);
                lookup = true;
            }
            break;
        case KOVA_OP_AFTER:
            after = true;
            break;
        // AT and AFTER override each other, the last one listed counting; with neither, HOURS,
        // MINUTES and SECONDS give the time of day.
        case KOVA_OP_AT:
            after = false;
            break;
        case KOVA_OP_START:
            if (browse.Position != 0) return TasTA_RaiseCondition(KOVA_RESP_ILLOGIC, 1);
            browse.Position = 1;
            // Clears what an earlier browse or lookup left, so the first NEXT does not take an
            // element for one already returned.
            std::memset(static_cast<void *>(&browse.Copy), 0, sizeof browse.Copy);
            browse.Owner = TasTA_MyTCA();
            browse.OwnerTask = TasTA_MyTCA()->TaskNumber;
            // START and END finish the call at once; options listed behind them are not looked at.
            return QMV_OK;
        case KOVA_OP_END:
            if (browse.Position == 0) return TasTA_RaiseCondition(KOVA_RESP_ILLOGIC, 1);
            browse.Position = 0;
            browse.Owner = nullptr;
            return QMV_OK;
        case KOVA_OP_NEXT: {
            if (browse.Position == 0) return TasTA_RaiseCondition(KOVA_RESP_ILLOGIC, 1);
            SupPR_MutexLockFP(&a->ICQMutex);
            // Positions count from the next start, not from the head of the queue: position 1 is
            // the next start itself, position 3 is two elements behind it.
            ConTI_ICE *e2 = a->NextStartICE;
            for (uint32_t n = 1; e2 != nullptr && n < browse.Position; ++n)
                e2 = e2->Next;
            // The element returned last moved down by one when another went in ahead of it.
            if (e2 != nullptr && std::memcmp(e2, &browse.Copy, sizeof browse.Copy) == 0) e2 = e2->Next;
            // The browse stays open with its position unchanged; only END, or a call from another
            // task, closes it.
            if (e2 == nullptr) {
                SupPR_MutexUnlockFP(&a->ICQMutex);
                return TasTA_RaiseCondition(KOVA_RESP_END, 2);
            }
            // Copied before the mutex is released, because the element may be freed as soon as
            // others can take it.
            std::memcpy(static_cast<void *>(&browse.Copy), e2, sizeof browse.Copy);
            SupPR_MutexUnlockFP(&a->ICQMutex);
            ++browse.Position;
            next = true;
            break;
        }
        default:
            break;
        }
    }
    // This is a reference: NEXT and the lookup both fill browse.Copy, and everything below reads
    // from it.
    ConTI_ICE &c = browse.Copy;
    // With NEXT in the list REQID is an output, wherever it stands, so the key taken from its area
    // is ignored.
    lookup = lookup && !next;
    if (lookup) {
        SupPR_MutexLockFP(&a->ICQMutex);
        // Searches from the next start on rather than through the reqid hash, so a request queued
        // ahead of it, or any request when there is no next start, gives NOTFND.
        ConTI_ICE *found = a->NextStartICE;
        while (found != nullptr && std::memcmp(found->ReqId, key, 8) != 0)
            found = found->Next;
        if (found != nullptr) std::memcpy(static_cast<void *>(&c), found, sizeof c);
        SupPR_MutexUnlockFP(&a->ICQMutex);
        if (found == nullptr) return TasTA_RaiseCondition(KOVA_RESP_NOTFND, 1);
    }
    const int64_t now = ConTI_Now();
    // Start data: the header and the FROM data of item 2.
    uint8_t *data = nullptr;
    if (c.DataFlags != 0) {
        void *block = nullptr;
        // The 16 extra bytes are the header: terminal at 0, transaction at 4 and queue at 8, with
        // the FROM data from 16 on. A DataLength of 100 needs 116 bytes.
        if (StoRE_RegionAllocate(uint32_t(c.DataLength) + 16, nullptr, KOVA_COMP_IC, &block) != QMV_OK)
            return ConTI_AbendTask("A07B", kova::msg::QMV007058E, 80);
        data = static_cast<uint8_t *>(block);
        uint16_t length = 0, items = 0;
        const uint32_t rc =
            DamTS_LocalRead(c.ReqId, 2, uint16_t(c.DataLength + 16), 0, data, &length, &items);
        // The mutex is no longer held, so the start data may have gone since the copy was made.
        // The buffer is freed on each failure; an abend is passed on, an I/O error gives INVREQ 3
        // and other failures INVREQ 4.
        if (rc != QMV_OK) {
            StoRE_RegionDeallocate(data, 0);
            if (rc == QMV_ABEND) return rc;
            return TasTA_RaiseCondition(KOVA_RESP_INVREQ, rc == DAMTS_IO_ERROR ? 3 : 4);
        }
    }
    int64_t d = c.ExpiryTime - now;
    if (d < 0) d = 0; // an overdue request has no time to go
    // Whole days are dropped: 90061 seconds, a day and 01:01:01, give 1, 1 and 1.
    const int ih = int(d % 86400 / 3600), im = int(d % 3600 / 60), is = int(d % 60);
    const std::time_t expiry = std::time_t(c.ExpiryTime);
    std::tm local{};
    localtime_r(&expiry, &local);
    bool setFailed = false;
    for (int16_t i = 0; i < options->ListCount; ++i) {
        void *area = options->ArgList[i].Area;
        switch (options->ArgList[i].Number) {
        case KOVA_OP_REQID:
            // When REQID was the key, its area is input and is not written.
            if (!lookup) text(options, area, Name<8>(c.ReqId).s, 8);
            break;
        case KOVA_OP_TRANSID:
            text(options, area, c.Transid, 4);
            break;
        case KOVA_OP_TERMID:
            text(options, area, c.Terminal, 4);
            break;
        case KOVA_OP_USERID:
            text(options, area, c.UserId, 8);
            break;
        case KOVA_OP_INTERVAL:
            packedTime(area, ih, im, is);
            break;
        case KOVA_OP_TIME:
            packedTime(area, local.tm_hour, local.tm_min, local.tm_sec);
            break;
        case KOVA_OP_HOURS:
            // AFTER selects the time still to go, otherwise the local expiry time; INTERVAL and
            // TIME do not depend on it.
            full(area, uint32_t(after ? ih : local.tm_hour));
            break;
        case KOVA_OP_MINUTES:
            full(area, uint32_t(after ? im : local.tm_min));
            break;
        case KOVA_OP_SECONDS:
            full(area, uint32_t(after ? is : local.tm_sec));
            break;
        case KOVA_OP_LENGTH:
            half(area, c.DataLength);
            break;
        case KOVA_OP_RTERMID:
            // The header field counts only if its flag is set; otherwise an empty name is
            // returned.
            text(options, area,
                 data && (c.DataFlags & CONTI_DATA_RTERMID) ? Name<4>(reinterpret_cast<char *>(data)).s : "",
                 4);
            break;
        case KOVA_OP_RTRANSID:
            text(options, area,
                 data && (c.DataFlags & CONTI_DATA_RTRANSID) ? Name<4>(reinterpret_cast<char *>(data + 4)).s
                                                             : "",
                 4);
            break;
        case KOVA_OP_QUEUE:
            text(options, area,
                 data && (c.DataFlags & CONTI_DATA_QUEUE) ? Name<8>(reinterpret_cast<char *>(data + 8)).s
                                                          : "",
                 8);
            break;
        case KOVA_OP_SET:
            if (data != nullptr && c.DataLength != 0) {
                void *copy = nullptr;
                // The caller gets a copy in task storage, because the buffer read above is freed
                // before the return.
                if (StoTA_TaskPrivateAllocate(nullptr, c.DataLength, 0, 0, &copy, 0, KOVA_COMP_IC) !=
                    QMV_OK) {
                    // Leaves only the switch: the remaining options are still filled and the
                    // buffer is freed before INVREQ is raised.
                    setFailed = true;
                    break;
                }
                std::memcpy(copy, data + 16, c.DataLength);
                pointer(area, copy);
            } else {
                // With no start data, or data of length 0, the pointer is set to a fixed address
                // instead of null.
                pointer(area, reinterpret_cast<void *>(uintptr_t(NO_DATA_ADDRESS)));
            }
            break;
        case KOVA_OP_FMHSTATUS:
            full(area, 503);
            break;
        case KOVA_OP_REQTYPE:
            if (reqType(c.Type) >= 0) full(area, uint32_t(reqType(c.Type)));
            break;
        default:
            break;
        }
    }
    if (data != nullptr) StoRE_RegionDeallocate(data, 0);
    return setFailed ? TasTA_RaiseCondition(KOVA_RESP_INVREQ, 3) : QMV_OK;
}
