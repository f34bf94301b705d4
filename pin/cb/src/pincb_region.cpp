// The object broker's region start: the area, filled from the region definition's IIOP group settings,
// which a bad value of halts the region. Made after the definitions are installed, so the start's own
// object definitions are not recorded in the add table.
#include "pin/cb/pincb.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "pin/cb/src/pincb_int.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// An unsigned decimal setting: leading blanks skipped, trailing text ignored; a negative one or one above
// 65535 gives a value above 65535. *digits tells whether a digit was read.
uint64_t readPort(const char *text, bool *digits) {
    const char *p = text;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    *digits = std::isdigit(static_cast<unsigned char>(*p)) != 0;
    uint64_t value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)) && value <= 65535; ++p)
        value = value * 10 + uint64_t(*p - '0');
    return negative && value != 0 ? 65536 : value;
}

} // namespace

[[noreturn]] void pincb::haltBadSetting(SupER_MessageNumber id, uint32_t msn, const char *abend, uint32_t rc,
                                        const char *text) {
    SupER_FatalWithMessage("PinCB_InitRegion", int32_t(msn), id, msn, abend, 0, SUPER_HALT_REGION, rc,
                           SUPER_CONSOLE, "%s", text);
    std::abort(); // not reached: a region halt does not return
}

const char *pincb::objrefsVersion(const RegRE_IEntry *def) {
    // Left empty (the template's and the built-in default) the reference is of the newer version.
    return def->IIOPObjrefsVersion[0] != '\0' ? def->IIOPObjrefsVersion : "1.1";
}

void pincb::checkSizes(uint32_t msn) {
    if (ConCO_RCAptr->Perm.SizeofRCA != sizeof(RCA))
        SUPER_HALT_REGION_U5701("Mismatched RCA sizes", pincb::COMPONENT, int32_t(msn), "");
    if (TasTA_TheTCA != nullptr && TasTA_TheTCA->SizeOfTCA != sizeof(TCA))
        SUPER_ABEND_TASK("Mismatched TCA sizes", pincb::COMPONENT, int32_t(msn + 1), "");
}

KOVA_EXPORT void PinCB_InitRegion(void) {
    pincb::checkSizes(1);
    PinCB_RCASection *s = PinCB_Section();
    std::memcpy(s->Eyecatcher, "QMVB4RRD", 8);
    const RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord;
    const char *version = pincb::objrefsVersion(def);
    if (std::strcmp(version, "1.0") != 0 && std::strcmp(version, "1.1") != 0)
        pincb::haltBadSetting(kova::msg::QMV114049E, 3, "UB408", 0,
                              "IIOPObjrefsVersion is set to an invalid value");
    void *block = nullptr;
    const uint32_t rc = StoRE_RegionAllocate(sizeof(PinCB_OrbArea), "QMVB4ORB", pincb::COMPONENT, &block);
    if (rc != QMV_OK)
        pincb::haltBadSetting(kova::msg::QMV114041E, 4, "UB407", rc,
                              "Failed to allocate pincb region storage");
    auto *a = static_cast<PinCB_OrbArea *>(block);
    gethostname(a->HostName, sizeof a->HostName - 1);
    std::memcpy(a->DefaultId, "1234", 4);
    // Each table its own lock: left zero, both would share the one mutex of every never-set-up record.
    SupPR_MutexInit(&a->AddMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, PinCB_OrbArea::AddMutexSignature);
    SupPR_MutexInit(&a->UpdateMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, PinCB_OrbArea::UpdateMutexSignature);
    s->OrbArea = a;
    if (def->IIOPGroupUUID[0] != '\0') {
        const size_t uuid = strnlen(def->IIOPGroupUUID, sizeof def->IIOPGroupUUID);
        if (uuid > 36)
            pincb::haltBadSetting(kova::msg::QMV114042E, 5, "UB408", 0, "IIOPGroupUUID is of invalid length");
        std::memset(a->GroupUUID, ' ', 36);
        a->GroupUUID[36] = '\0';
        std::memcpy(a->GroupUUID, def->IIOPGroupUUID, uuid);
        if (def->IIOPGroupHost[0] == '\0')
            pincb::haltBadSetting(kova::msg::QMV114043E, 6, "UB408", 0,
                                  "IIOPGroupHost is invalid or not set");
        bool digits = false;
        const uint64_t port = readPort(def->IIOPGroupPort, &digits);
        if (port == 0 || port > 65535)
            pincb::haltBadSetting(kova::msg::QMV114044E, 7, "UB408", 0,
                                  "IIOPGroupPort is invalid or not set");
        a->GroupPort = uint16_t(port);
        uint64_t ssl = 0;
        if (def->IIOPGroupSSLPort[0] != '\0') {
            ssl = readPort(def->IIOPGroupSSLPort, &digits);
            if (ssl > 65535 || !digits)
                pincb::haltBadSetting(kova::msg::QMV114050E, 8, "UB408", 0, "IIOPGroupSSLPort is invalid");
            if (ssl != 0 && std::strcmp(version, "1.0") == 0)
                pincb::haltBadSetting(kova::msg::QMV114050E, 9, "UB408", 0,
                                      "IIOPGroupSSLPort cannot be set if IIOPObjrefsVersion is 1.0");
        }
        a->GroupSSLPort = uint16_t(ssl);
    }
    a->Spare = 0;
}
