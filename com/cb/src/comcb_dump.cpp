// Object request support in dumps: the section, the IIOP listeners' configuration areas and the listener's
// request records (system dump), and in the IIOP listener process its socket send data (task dump). Every
// address the listener wrote is checked before it is followed; the listener's password is never written.
#include "com/cb/comcb.h"

#include "base/procwords.h"
#include "inf/du/infdu.h"
#include "kon/co/conco_rca.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>

void *ComCB_QueryData = nullptr;
void *ComCB_SocketSendData = nullptr;

namespace {

enum : uint16_t {
    REC_TASK_BEGIN = 83,
    REC_TASK_END = 84,
    REC_SEND_DATA = 88,
    REC_QUERY_AREA = 87,
    REC_REGION_BEGIN = 90,
    REC_REGION_END = 91,
    REC_SECTION = 92,
    REC_REQUEST = 93,
};
constexpr uint32_t REQUEST_RECORD = 340;
constexpr uint32_t SEND_DATA_HEAD = 24, SEND_DATA_ENTRY = 12;
// A record's length is 16 bits: more entries than this would be cut.
constexpr uint32_t MOST_SEND_ENTRIES = (65535 - SEND_DATA_HEAD) / SEND_DATA_ENTRY;
constexpr size_t ENTRY_COUNT_AT = 304;

// Set by a walk that found an address it would not follow.
thread_local bool damaged = false;

// A query area as a record: from a copy without the listener's password.
uint32_t writeQueryArea(const ComCB_QueryArea *q) {
    static thread_local ComCB_QueryArea copy;
    std::memcpy(&copy, q, sizeof copy);
    std::memset(copy.Password, 0, sizeof copy.Password);
    return InfDU_WriteFrom(REC_QUERY_AREA, q, &copy, sizeof copy);
}

uint32_t walkRegion(int32_t) {
    const ComCB_RCASection *s = ComCB_Section();
    if (uint32_t rc = InfDU_Write(REC_SECTION, s, sizeof *s)) return rc;
    for (const RegionPtr<ComCB_QueryArea> &slot : s->QueryArea) {
        const ComCB_QueryArea *q = slot.get();
        if (q == nullptr) continue;
        if (StoRE_InRegionStorage(q, sizeof *q) == 0) {
            damaged = true;
            continue;
        }
        if (uint32_t rc = writeQueryArea(q)) return rc;
        for (const RegionAddr &request : q->RequestSlots) {
            const void *r = request.get();
            if (r == nullptr) break;
            if (StoRE_InRegionStorage(r, REQUEST_RECORD) == 0) {
                damaged = true;
                break;
            }
            if (uint32_t rc = InfDU_Write(REC_REQUEST, r, REQUEST_RECORD)) return rc;
        }
    }
    return 0;
}

uint32_t walkTask(int32_t) {
    const TCA *tca = TasTA_MyTCA();
    if (tca == nullptr || tca->ProcessType != SUPPR_PROCESSTYPE_CBLISTN) return 0;
    if (uint32_t rc = InfDU_Write(REC_TASK_BEGIN, nullptr, 0)) return rc;
    if (ComCB_SocketSendData != nullptr && ComCB_QueryData != nullptr) {
        uint32_t entries = 0;
        std::memcpy(&entries, static_cast<const char *>(ComCB_QueryData) + ENTRY_COUNT_AT, sizeof entries);
        if (entries > MOST_SEND_ENTRIES)
            damaged = true;
        else if (uint32_t rc = InfDU_Write(REC_SEND_DATA, ComCB_SocketSendData,
                                           SEND_DATA_HEAD + SEND_DATA_ENTRY * entries))
            return rc;
    }
    return InfDU_Write(REC_TASK_END, nullptr, 0);
}

uint32_t walkRegionPart(int32_t part) {
    if (uint32_t rc = InfDU_Write(REC_REGION_BEGIN, nullptr, 0)) return rc;
    if (uint32_t rc = walkRegion(part)) return rc;
    return InfDU_Write(REC_REGION_END, nullptr, 0);
}

} // namespace

KOVA_EXPORT uint32_t ComCB_Dump(int32_t Kind) {
    if (ConCO_RCAptr == nullptr) return 0;
    damaged = false;
    const uint32_t rc = SupER_GuardedDumpAs(Kind == 1 ? walkTask : walkRegionPart, Kind, INFDU_EDAMAGED);
    return rc != 0 ? rc : damaged ? uint32_t(INFDU_EDAMAGED) : 0u;
}
