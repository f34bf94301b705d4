// Monitoring's region side: the control area built from the monitoring definition, the field selection of
// its Include and Exclude lists, and the check of the queue that receives the records.
#include "inf/ev/src/infev_int.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "reg/mo/regmo.h"
#include "reg/td/regtd.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum : uint32_t { IOMODE_OUTPUT = 227, RECORD_VARIABLE = 1 };

InfEV_RCASection *section() {
    return ConCO_RCAptr == nullptr ? nullptr : reinterpret_cast<InfEV_RCASection *>(ConCO_RCAptr->InfEV_RCA);
}

const uint32_t kMandatory[] = {1, 2, 4, 5, 6, 89};

// Sets or clears every field of group code.
void selectGroup(InfEV_MonitorRCA *c, uint32_t code, bool on) {
    for (const InfEV_FieldRow *r = InfEV_FieldMappingTable; r->Offset != 0xFFFFFFFFu; ++r)
        if (InfEV_RowGroup(*r) == code) InfEV_Select(c, InfEV_RowId(*r), on);
}

void scanItem(InfEV_MonitorRCA *c, const char *item, bool exclude) {
    if (std::isdigit(static_cast<unsigned char>(item[0]))) {
        char *end = nullptr;
        errno = 0;
        const unsigned long id = std::strtoul(item, &end, 10);
        if (errno != 0 || *end != '\0' || id < 1 || id > 255) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV050012W, 1, item);
            return;
        }
        InfEV_Select(c, uint32_t(id), !exclude);
        return;
    }
    for (int i = INFEV_GROUP_KEYWORDS - 1; i >= 0; --i) {
        if (std::strncmp(item, InfEV_GroupKeywords[i].Name, sizeof InfEV_GroupKeywords[i].Name) == 0) {
            selectGroup(c, InfEV_GroupKeywords[i].Code >> 24, !exclude);
            return;
        }
    }
    if (exclude && std::strcmp(item, "ALL") == 0) {
        std::memset(c->Selection, 0, sizeof c->Selection);
        return;
    }
    SupER_Log(SUPER_CSMT, kova::msg::QMV050011W, 2, item);
}

// The size of the entries of a record of the current selection.
uint32_t recordSize(const InfEV_MonitorRCA *c) {
    uint32_t size = 0;
    int index = 0;
    for (const InfEV_FieldRow *r = InfEV_FieldMappingTable; r->Offset != 0xFFFFFFFFu; ++r, ++index) {
        if (!InfEV_Selected(c, InfEV_RowId(*r))) continue;
        const uint32_t entry = InfEV_EntrySize(*r);
        if (entry == 0)
            SUPER_HALT_REGION_U5701("type is a field type", INFEV_COMPONENT, 2,
                                    "Unknown type %d in Field Mapping Table %d", int(InfEV_RowType(*r)),
                                    index);
        size += entry;
    }
    return size;
}

} // namespace

InfEV_MonitorRCA *InfEV_Control() {
    InfEV_RCASection *s = section();
    return s == nullptr ? nullptr : s->Control.get();
}

KOVA_EXPORT void InfEV_Scan(char *list, int32_t exclude) {
    InfEV_MonitorRCA *c = InfEV_Control();
    char *p = list;
    while (*p != '\0') {
        char *comma = std::strchr(p, ',');
        char *next = comma != nullptr ? comma + 1 : p + std::strlen(p);
        if (comma != nullptr) *comma = '\0';
        while (std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        char *end = p + std::strlen(p);
        while (end > p && std::isspace(static_cast<unsigned char>(end[-1])))
            *--end = '\0';
        if (*p != '\0') scanItem(c, p, exclude != 0);
        p = next;
    }
    if (exclude != 0)
        for (uint32_t id : kMandatory)
            InfEV_Select(c, id, true);
    for (const uint32_t *id = SupOS_NotSupportableFields; *id != 0; ++id)
        InfEV_Select(c, *id, false);
}

KOVA_EXPORT uint32_t InfEV_CheckTDQ(uint32_t *messageId) {
    const InfEV_MonitorRCA *c = InfEV_Control();
    *messageId = 0;
    if (c->TDQ[0] == '\0') {
        *messageId = kova::msg::QMV050016I;
        SupER_Log(SUPER_CSMT, kova::msg::QMV050016I, 3);
        return 1;
    }
    RegTD_IEntry entry;
    const uint32_t rc = RegTD_GetRun(c->TDQ, &entry);
    uint32_t failed = 0;
    if (rc == REGTD_WENTRY_NOTFOUND)
        failed = kova::msg::QMV050014W;
    else if (rc != QMV_OK)
        failed = kova::msg::QMV050024W;
    else if (entry.DestType != REGTD_DESTTYPE_EXTRAPARTITION)
        failed = kova::msg::QMV050015W;
    else if (entry.IOMode != IOMODE_OUTPUT)
        failed = kova::msg::QMV050027W;
    else if (entry.RecordType != RECORD_VARIABLE)
        failed = kova::msg::QMV050028W;
    else if (entry.MaxSize != 0)
        failed = kova::msg::QMV050031W;
    if (failed == 0) return 1;
    SupER_Log(SUPER_CSMT, failed, 4, c->TDQ);
    *messageId = failed;
    return 0;
}

KOVA_EXPORT void InfEV_SetUpForRegion(void) {
    InfEV_RCASection *s = section();
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(InfEV_MonitorRCA), "QMV50RCA", INFEV_OWNER, &block) != QMV_OK)
        SUPER_HALT_REGION_U5701("StoRE_RegionAllocate(sizeof(InfEV_MonitorRCA), ...) == QMV_OK",
                                INFEV_COMPONENT, 3, "No region storage for the monitoring control area");
    InfEV_MonitorRCA *c = static_cast<InfEV_MonitorRCA *>(block);
    s->Control = c;
    SupPR_MutexInit(&c->Mutex, SUPPR_MUTEXTYPE_NONCRUCIAL, InfEV_MonitorRCA::MutexSignature);
    c->Initialised = 1;
    c->MonitorStatus = 0;
    c->Conversational = 0;
    std::memset(c->Selection, 0xFF, sizeof c->Selection);

    RegMO_IEntry *md = static_cast<RegMO_IEntry *>(std::calloc(1, sizeof(RegMO_IEntry)));
    if (md == nullptr || RegMO_GetPerm(md) != QMV_OK) {
        std::free(md);
        c->DefinitionRead = 0;
        SupER_Log(SUPER_CSMT, INFEV_MSG_NO_DEFINITION, 5);
        return;
    }
    c->DefinitionRead = 1;
    c->MonitorStatus = md->MonitorStatus;
    c->AdminConsoleMonitorStatus = md->AdminConsoleMonitorStatus;
    c->AdminConsoleMonitorPort = md->AdminConsoleMonitorPort;
    c->Conversational = md->Conversational;
    if (c->AdminConsoleMonitorStatus == 1) {
        // The collector's port for every server: put into the main process's environment once, here at
        // region start before it starts any server, rather than at each task start of a threaded server.
        static char port[40];
        std::snprintf(port, sizeof port, "KOVA_CMBT_PORTNO=%u",
                      unsigned(c->AdminConsoleMonitorPort & 0xFFFFu));
        putenv(port);
    }
    std::memcpy(c->TDQ, md->TDQ, 4);
    c->TDQ[4] = '\0';
    InfEV_Scan(md->Exclude, 1);
    InfEV_Scan(md->Include, 0);
    c->SystemRecordSize = recordSize(c);
    SUPER_ASSERT(c->SystemRecordSize + 12 < SHRT_MAX, INFEV_COMPONENT, 6, "U5701", SUPER_HALT_REGION,
                 "Record size too big %d", int(c->SystemRecordSize));
    std::memcpy(c->UserMonitorModule, md->UserMonitorModule, sizeof c->UserMonitorModule - 1);
    std::free(md);
    uint32_t message = 0;
    const uint32_t usable = InfEV_CheckTDQ(&message);
    if (c->MonitorStatus == 1) c->MonitorStatus = usable;
    if (c->MonitorStatus == 1) SupER_Log(SUPER_CONSOLE, kova::msg::QMV050003I, 7);
}

KOVA_EXPORT void InfEV_RegionTermination(void) {
    InfEV_MonitorRCA *c = InfEV_Control();
    if (c != nullptr && c->Initialised == 1) SupPR_MutexTerminate(&c->Mutex);
}
