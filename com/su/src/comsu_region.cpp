// Region start of intersystem support, in the main region process before any other process exists: the
// communications section of the region control area with the statistics table and its mutex, the local LU
// name, the connection definition of the region's own system id, which a use keeps installed for the life of
// the region, the transport anchor with its session pool, the other connection and gateway definitions
// checked and prepared, and the code-page report.
#include "com/su/comsu.h"

#include "com/cl/comcl.h"
#include "com/fs/comfs.h"
#include "kon/co/conco.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "reg/ga/regga.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "sup/os/supos_icnv.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

enum : uint32_t {
    COMPONENT = 30,
};

struct StatRow {
    uint32_t Id, LabelId, Keep;
};
const StatRow kStats[COMSU_STAT_ITEMS] = {
    {0x3000Cu, 0x2CC38000u, 0}, {0x3000Du, 0x2CC39000u, 0}, {0x3000Eu, 0x2CC3A000u, 1},
    {0x3000Fu, 0x2CC3B000u, 0}, {0x30010u, 0x2CC3C000u, 0}, {0x3000Bu, 0x2CC1C000u, 0},
    {0x30021u, 0x2CC32000u, 0}, {0x30022u, 0x2CC33000u, 0}, {0x30023u, 0x2CC35000u, 0},
    {0x30024u, 0x2CC36000u, 0}, {0x30025u, 0x2CC37000u, 0}, {0x30026u, 0x2CC34000u, 0},
    {0x30011u, 0x2CC1D000u, 0}, {0x30012u, 0x2CC1E000u, 0}, {0x30013u, 0x2CC1F000u, 0},
    {0x30014u, 0x2CC20000u, 0}, {0x30015u, 0x2CC21000u, 0}, {0x30016u, 0x2CC22000u, 0},
    {0x30017u, 0x2CC23000u, 0}, {0x30018u, 0x2CC24000u, 0}, {0x30019u, 0x2CC25000u, 0},
    {0x3001Au, 0x2CC26000u, 0}, {0x3001Bu, 0x2CC27000u, 0}, {0x3001Cu, 0x2CC28000u, 0},
    {0x3001Du, 0x2CC29000u, 0}, {0x3001Eu, 0x2CC2A000u, 0}, {0x3001Fu, 0x2CC2B000u, 0},
    {0x30020u, 0x2CC2C000u, 0}, {0x30000u, 0x2CC2D000u, 1}, {0x30001u, 0x2CC2E000u, 0},
    {0x30002u, 0x2CC2F000u, 0}, {0x30003u, 0x2CC30000u, 0}, {0x30004u, 0x2CC31000u, 0}};

void dbFailure(uint32_t rc, uint32_t msn) {
    SUPER_HALT_REGION_U5701("(RetCode == QMV_OK)", COMPONENT, msn,
                            "Failed to get Database record; reason code <%#x>", unsigned(rc));
}

// The transport anchor, its two chains with their mutexes and the pool of transport sessions.
void makeTransport(uint16_t maxServer) {
    if (const uint32_t rc = ComSU_XPInitTransport(maxServer))
        SUPER_HALT_REGION_U5701(
            "(RetCode == QMV_OK)", COMPONENT, 1513,
            "Failed to get ComSU_XData_t structure or ComSU_XPICB_t pool; reason code <%#x>", unsigned(rc));
}

// Every other connection definition checked and made usable (an invalid one stays installed in state 1).
void prepareConnections(const char *localSysId) {
    if (const uint32_t rc = RegCO_StartBrowseRun())
        SUPER_ABEND_TASK("(RegXXRC == QMV_OK)", COMPONENT, 1516,
                         "Problem browsing COM database; reason code <%#x>", unsigned(rc));
    char key[8] = {};
    RegCO_IEntry copy;
    while (RegCO_NextBrowseRun(key, &copy) == 0) {
        if (std::strcmp(key, localSysId) == 0) continue;
        const bool valid = ComSU_ValidateCD(key, &copy, 1) == QMV_OK;
        void *pinned = nullptr;
        if (const uint32_t rc = RegCO_GetPtrRun(key, &pinned, REGDC_DELTAMODE_CANCEL)) dbFailure(rc, 1517);
        auto *entry = static_cast<RegCO_IEntry *>(pinned);
        ComSU_SetPartnerInfo(entry);
        if (!valid) {
            entry->ConnectionState = 1;
        } else if (entry->ConnectionType == COMSU_CDTYPE_KOVATCP) {
            ComSU_InitKOVATCPSystem(entry);
        } else {
            entry->ConnectionState = 2;
            SupPR_MutexInit(&entry->ConnectionMutex, SUPPR_MUTEXTYPE_NONCRUCIAL,
                            RegCO_IEntry::ConnectionMutexSignature);
        }
        if (const uint32_t rc = RegCO_DeltaRun(key, nullptr, REGDC_DELTAMODE_QUICK)) dbFailure(rc, 1518);
    }
    RegCO_EndBrowseRun();
}

// Every gateway definition given the region's LU name when it has none, reported and checked (for the
// messages only: the gateway configuration checks again and passes an invalid one over).
void prepareGateways(const char *localLUName) {
    if (const uint32_t rc = RegGA_StartBrowseRun())
        SUPER_ABEND_TASK("(RegXXRC == QMV_OK)", COMPONENT, 1519,
                         "Problem browsing Gateway database; reason code <%#x>", unsigned(rc));
    char key[8] = {};
    RegGA_IEntry copy;
    while (RegGA_NextBrowseRun(key, &copy) == 0) {
        if (copy.GatewayLUName[0] == '\0') {
            void *pinned = nullptr;
            if (const uint32_t rc = RegGA_GetPtrRun(key, &pinned, REGDC_DELTAMODE_CANCEL))
                dbFailure(rc, 1521);
            std::snprintf(static_cast<RegGA_IEntry *>(pinned)->GatewayLUName, sizeof copy.GatewayLUName, "%s",
                          localLUName);
            std::snprintf(copy.GatewayLUName, sizeof copy.GatewayLUName, "%s", localLUName);
            if (const uint32_t rc = RegGA_DeltaRun(key, nullptr, REGDC_DELTAMODE_QUICK)) dbFailure(rc, 1522);
        }
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV030006I, 1506, key, copy.GatewayLUName);
        ComSU_ValidateGD(key, &copy, 1);
    }
    RegGA_EndBrowseRun();
}

// The process code page and its short code, as partners are told it.
void reportCodePage() {
    const char *codeSet = SupOS_LangInfo();
    char shortCode[8];
    ComFS_CodePageToShortCode(codeSet, shortCode);
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV030053I, 1507, codeSet, shortCode);
}

// The local system's definition: wexa_tcp, no partner LU, the class's defaults, whatever a stanza held.
void makeLocal(RegCO_IEntry *entry) {
    ComCL_SetDefaultCDAttributes(entry);
    entry->ConnectionType = COMSU_CDTYPE_WEXATCP;
    std::memcpy(entry->RemoteLUName, "        ", 9);
}

void installLocalSystem(const char *sysId) {
    void *pinned = nullptr;
    const uint32_t rc = RegCO_GetPtrRun(sysId, &pinned, REGDC_DELTAMODE_CANCEL);
    if (rc == QMV_OK) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV030003W, 1504, sysId);
        makeLocal(static_cast<RegCO_IEntry *>(pinned));
        if (uint32_t released = RegCO_DeltaRun(sysId, nullptr, REGDC_DELTAMODE_QUICK))
            dbFailure(released, 1510);
    } else if (rc == REGCO_WENTRY_NOTFOUND) {
        RegCO_IEntry fresh;
        std::memset(static_cast<void *>(&fresh), 0, sizeof fresh);
        makeLocal(&fresh);
        if (uint32_t inserted = RegCO_InsertRun(sysId, &fresh)) dbFailure(inserted, 1511);
    } else {
        dbFailure(rc, 1512);
    }
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV030001I, 1505, sysId);
    RegDC_UseControl_t *use = nullptr;
    RegCO_UseRun(sysId, &use); // never ended: the entry cannot be deleted while the region runs
}

} // namespace

KOVA_EXPORT void ComSU_InitRegion(void) {
    RCA *rca = ConCO_RCAptr;
    if (rca->Perm.SizeofRCA != 21620)
        SUPER_HALT_REGION_U5701("(RCA size == 21620)", COMPONENT, 1508, "Mismatched RCA sizes");
    const TCA *tca = TasTA_MyTCA();
    if (tca != nullptr && tca->SizeOfTCA != sizeof(TCA))
        SUPER_ABEND_TASK("TASTA_MYTCA->SizeOfTCA == sizeof(*(TASTA_MYTCA))", COMPONENT, 1509,
                         "Mismatched TCA sizes");
    ComSU_RCASection &s = rca->ComSU_RCA;
    SupPR_MutexInit(&s.StatsMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, ComSU_RCASection::StatsMutexSignature);
    for (uint32_t i = 0; i < COMSU_STAT_ITEMS; ++i)
        s.Stats[i] = {kStats[i].Id, kStats[i].LabelId, kStats[i].Keep, 0};
    SupPR_MutexInit(&s.CFTSMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, ComSU_RCASection::CFTSMutexSignature);
    std::memcpy(s.Eyecatcher, "QMV30RRD", sizeof s.Eyecatcher);
    makeTransport(rca->Perm.RegionRecord->MaxServer);

    RegRE_IEntry *region = rca->Perm.RegionRecord.get();
    if (region->LocalLUName[0] == '\0')
        for (size_t i = 0; i < sizeof region->LocalLUName; ++i) {
            region->LocalLUName[i] = char(std::toupper(static_cast<unsigned char>(region->RegionName[i])));
            if (region->RegionName[i] == '\0') break;
        }
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV030004I, 1501, region->LocalLUName);
    if (ComSU_ValidateSNAName(region->LocalLUName) != QMV_OK)
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV030005W, 1502, region->LocalLUName);
    if (region->LocalSysId[0] == '\0') {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV030002W, 1503);
        return;
    }
    installLocalSystem(region->LocalSysId);
    prepareConnections(region->LocalSysId);
    prepareGateways(region->LocalLUName);
    reportCodePage();
}
