// The classes of the run-time store: their names and tags, the class descriptor table that binds each
// class to its owner's callbacks, and the three set-up entry points (the region's class databases, each
// process's callback copy and use-list mutex). A process's copy holds the fixed function tokens of the
// descriptor table's slots, which mean the same in every process.
#include "reg/dc/src/regdc_int.h"

#include "base/functoken.h"

#include "com/cb/comcb.h"
#include "com/su/comsu.h"
#include "dam/fi/damfi.h"
#include "dam/jo/damjo.h"
#include "dam/td/damtd.h"
#include "dam/ts/damts.h"
#include "reg/co/regco.h"
#include "reg/fi/regfi.h"
#include "reg/ga/regga.h"
#include "reg/jo/regjo.h"
#include "reg/li/regli.h"
#include "reg/mo/regmo.h"
#include "reg/od/regod.h"
#include "reg/pr/regpr.h"
#include "reg/re/regre.h"
#include "reg/se/regse.h"
#include "reg/td/regtd.h"
#include "reg/te/regte.h"
#include "reg/tr/regtr.h"
#include "reg/ts/regts.h"
#include "reg/us/regus.h"
#include "reg/xa/regxa.h"
#include "tas/pr/taspr.h"
#include "ter/sh/tersh.h"
#include "msg/msgids.h"

#include <chrono>
#include <cstdio>
#include <cstring>

// Ties a class number to its names, entry size and callbacks through two tables indexed by that
// number, so their rows must stay in the same order. Loading the library binds the callbacks of
// the descriptor table to fixed tokens; RegDC_CallInitialise copies those tokens into the TCA, and
// RegDC_Callback resolves them from there. RegDC_Initialise sets up the region's shared part: the
// pool, the class databases, the recovery images, the region record and then the installs. Rows 15
// and 16 are blank, and row 15 also answers for class numbers out of range.
const RegDC_ClassName RegDC_ClassNames[REGDC_CLASS_MAX] = {
    {"CD", "cd", "QMV34COR", "QMV34COD"},
    {"FD", "fd", "QMV34FIR", "QMV34FID"},
    {"PD", "pd", "QMV34PRR", "QMV34PRD"},
    {"RD", "rd", "QMV34RER", "QMV34RED"},
    {"TSD", "tsd", "QMV34TSR", "QMV34TSD"},
    {"WD", "wd", "QMV34TER", "QMV34TED"},
    {"TD", "td", "QMV34TRR", "QMV34TRD"},
    {"TDD", "tdd", "QMV34TDR", "QMV34TDD"},
    {"XAD", "xad", "QMV34XAR", "QMV34XAD"},
    {"UD", "ud", "QMV34USR", "QMV34USD"},
    {"MD", "md", "QMV34MOR", "QMV34MOD"},
    {"JD", "jd", "QMV34JOR", "QMV34JOD"},
    {"LD", "ld", "QMV34LIR", "QMV34LID"},
    {"GD", "gd", "QMV34GAR", "QMV34GAD"},
    {"OD", "od", "QMV34ODR", "QMV34ODD"},
    {"", "", "", nullptr},
    {"", "", "", nullptr},
    {"SSD", "ssd", "QMV34SYS", nullptr},
    {"GSD", "gsd", "QMV34GYS", nullptr},
    {"SCD", "scd", "QMV34SCS", nullptr},
};

namespace {

constexpr uint32_t SERVER_ENTRY = 2048; // a converted entry of classes 17 to 19 (stanza files only)

} // namespace

// A row gives the entry size and then the owner's callbacks, nullptr where the class has none. The
// last column, Restore, has no slot in descriptorSlot and so gets no token. The blank rows have
// size 0, which RegDC_ClassEntrySize and RegDC_LargestEntrySize make up for with SERVER_ENTRY.
const RegDC_ClassDescriptor RegDC_ClassDescriptorTable[REGDC_CLASS_MAX] = {
    {sizeof(RegCO_IEntry), RegCO_Install, ComSU_AddSystem, nullptr, nullptr, ComSU_DeleteSystem, nullptr,
     RegCO_Introspect, nullptr, RegCO_DumpCallBack, nullptr},
    {sizeof(RegFI_IEntry), RegFI_Install, DamFI_RegInsert, DamFI_RegPostInsert, DamFI_RegDelete, nullptr,
     DamFI_RegUpdate, RegFI_Introspect, RegFI_IEntryIntrospect, RegFI_DumpCallBack, RegFI_Restore},
    {sizeof(RegPR_IEntry), RegPR_Install, TasPR_RDOAddProgram, nullptr, StoRE_DeleteProgChk,
     RegPR_ProcessDelete, nullptr, RegPR_Introspect, RegPR_IEntryIntrospect, RegPR_DumpCallBack,
     RegPR_Restore},
    {sizeof(RegRE_IEntry), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, RegRE_Introspect, nullptr,
     nullptr, nullptr},
    {sizeof(RegTS_IEntry), RegTS_Install, DamTS_ProcessInsert, nullptr, DamTS_ValidDelete,
     DamTS_ProcessDelete, nullptr, RegTS_Introspect, RegTS_IEntryIntrospect, RegTS_DumpCallBack, nullptr},
    {sizeof(RegTE_IEntry), RegTE_Install, TerSH_ProcessInsert, nullptr, nullptr, TerSH_ProcessDelete,
     TerSH_ProcessDelta, RegTE_Introspect, nullptr, RegTE_DumpCallBack, nullptr},
    {sizeof(RegTR_IEntry), RegTR_Install, RegTR_ProcessInsert, nullptr, nullptr, RegTR_ProcessDelete, nullptr,
     RegTR_Introspect, RegTR_IEntryIntrospect, RegTR_DumpCallBack, nullptr},
    {sizeof(RegTD_IEntry), RegTD_Install, DamTD_ProcessInsert, nullptr, DamTD_ValidDelete,
     DamTD_ProcessDelete, DamTD_ProcessDelta, RegTD_Introspect, RegTD_IEntryIntrospect, RegTD_DumpCallBack,
     nullptr},
    {sizeof(RegXA_IEntry), RegXA_Install, nullptr, nullptr, nullptr, nullptr, nullptr, RegXA_Introspect,
     nullptr, nullptr, nullptr},
    {sizeof(RegUS_IEntry), RegUS_Install, RegSE_ProcessInsert, nullptr, nullptr, RegSE_ProcessDelete, nullptr,
     RegUS_Introspect, nullptr, nullptr, nullptr},
    {sizeof(RegMO_IEntry), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, RegMO_Introspect, nullptr,
     nullptr, nullptr},
    {sizeof(RegJO_IEntry), RegJO_Install, DamJO_ProcessInsert, nullptr, DamJO_ValidDelete, nullptr,
     DamJO_ProcessDelta, RegJO_Introspect, DamJO_IntrospectRegData, nullptr, nullptr},
    {sizeof(RegLI_IEntry), RegLI_Install, nullptr, nullptr, nullptr, nullptr, nullptr, RegLI_Introspect,
     nullptr, nullptr, nullptr},
    {sizeof(RegGA_IEntry), RegGA_Install, ComSU_AddGateway, nullptr, nullptr, ComSU_DeleteGateway, nullptr,
     RegGA_Introspect, nullptr, nullptr, nullptr},
    {sizeof(RegOD_IEntry), RegOD_Install, ComCB_RegValidInsert, nullptr, ComCB_RegValidDelete,
     ComCB_RegDelete, nullptr, RegOD_Introspect, nullptr, nullptr, nullptr},
    {},
    {},
    {},
    {},
    {},
};

namespace {

// The descriptor slots (0 Install ... 8 DumpCallBack) of class c as fixed function tokens of the store:
// row c x 9 + slot + 1, bound when the library loads, so a token means the same in every process.
constexpr uint32_t SLOTS = 9;

// Class 0 takes numbers 1 to 9, class 1 takes 10 to 18, so class 1 with slot 1 gives 1 x 9 + 1 + 1
// = 11. A change to SLOTS or to the order of the classes renumbers the tokens.
uint32_t slotToken(int32_t c, uint32_t slot) {
    return KOVA_FUNCTOKEN(KOVA_COMP_DC, uint32_t(c) * SLOTS + slot + 1);
}

// Lays the differently typed callbacks out as one array so they can be picked by number. The order
// of this array defines what a slot means, for binding and for the TCA copy alike. slot is not
// checked and must be below SLOTS.
KovaFT_Function descriptorSlot(int32_t c, uint32_t slot) {
    const RegDC_ClassDescriptor &d = RegDC_ClassDescriptorTable[c];
    const KovaFT_Function slots[SLOTS] = {
        reinterpret_cast<KovaFT_Function>(d.Install),
        reinterpret_cast<KovaFT_Function>(d.ProcessInsert),
        reinterpret_cast<KovaFT_Function>(d.PostInsert),
        reinterpret_cast<KovaFT_Function>(d.ValidDelete),
        reinterpret_cast<KovaFT_Function>(d.ProcessDelete),
        reinterpret_cast<KovaFT_Function>(d.ProcessDelta),
        reinterpret_cast<KovaFT_Function>(d.Introspect),
        reinterpret_cast<KovaFT_Function>(d.IEntryIntrospect),
        reinterpret_cast<KovaFT_Function>(d.DumpCallBack),
    };
    return slots[slot];
}

// Its constructor does the binding at load time, ahead of any call into the store. It can read the
// descriptor table at that point because the table comes earlier in the same source file.
const struct BindDescriptorTokens {
    BindDescriptorTokens() {
        for (int32_t c = 0; c < REGDC_CLASS_COUNT; ++c)
            for (uint32_t slot = 0; slot < SLOTS; ++slot)
                if (descriptorSlot(c, slot) != nullptr)
                    KovaFT_BindFixed(slotToken(c, slot), descriptorSlot(c, slot));
    }
} bindDescriptorTokens;

// Builds one class database; halts the region when it cannot.
void makeClassDB(int32_t Class, uint16_t buckets) {
    // A class needs at least one bucket even when it stays empty: RegDC_StartBrowseRun, for one,
    // locks Buckets[0] without looking at the size.
    if (buckets == 0) {
        char diagnosis[128];
        std::snprintf(diagnosis, sizeof diagnosis, "%d hash entries requested for class: %s", 0,
                      regdc::fileName(Class));
        REGDC_HALT(kova::msg::QMV034004E, 3, "U3406", diagnosis, regdc::fileName(Class));
        return;
    }
    void *block = nullptr;
    // One block holds the class structure and its buckets together, so the bucket count is fixed
    // here for as long as the database exists.
    if (StoRE_RegionAllocate(regdc::classDBBlockSize(buckets), RegDC_ClassNames[Class].DatabaseTag,
                             KOVA_COMP_DC, &block) != QMV_OK) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034021E, 4);
        REGDC_HALT(
            kova::msg::QMV034005E, 5, "U3405",
            "StoRE_Allocate failed to provide bytes of memory for a RegDC_ClassDB struct and associated "
            "hash tables",
            nullptr);
        return;
    }
    RegDC_ClassDB *db = static_cast<RegDC_ClassDB *>(block);
    db->TableEntries = buckets;
    // This is the number of bytes a browse copies into the caller's buffer, so it has to agree
    // with the entry type the class's owner uses.
    db->RecordLength = RegDC_ClassDescriptorTable[Class].IEntrySize;
    // labels and ids are both indexed by statistic item. The values do not run in ascending order,
    // so a new item has to go into the same position in both arrays.
    static const uint32_t labels[REGDC_STAT_ITEMS] = {
        0x2CC7B000, 0x2CC7C000, 0x2CC7D000, 0x2CC7E000, 0x2CC82000, 0x2CC83000, 0x2CC84000,
        0x2CC85000, 0x2CC7F000, 0x2CC80000, 0x2CC81000, 0x2CC79000, 0x2CC7A000};
    static const uint32_t ids[REGDC_STAT_ITEMS] = {0x70000, 0x70001, 0x70002, 0x70003, 0x70009,
                                                   0x7000A, 0x7000B, 0x7000C, 0x70004, 0x70005,
                                                   0x70006, 0x70007, 0x70008};
    for (uint32_t i = 0; i < buckets; ++i) {
        RegDC_HashEntry *bucket = &db->Buckets[i];
        SupPR_MutexInit(&bucket->Mutex, SUPPR_MUTEXTYPE_CRUCIAL, RegDC_HashEntry::MutexSignature);
        SupPR_CondInit(&bucket->FreeCond);
        // Every bucket carries its own full set of counters, starting at 0. The third value is 1
        // for the items from REGDC_STAT_ENTRIES on and 0 for those before it.
        for (uint32_t item = 0; item < REGDC_STAT_ITEMS; ++item)
            bucket->Stats[item] = {ids[item], labels[item], item >= REGDC_STAT_ENTRIES ? 1u : 0u, 0};
    }
    // A store started anew in the same process counts its births from elsewhere: a copy kept from the old
    // store at an address the new one uses again does not pass for the new entry.
    regdc::births(db).store(uint32_t(std::chrono::steady_clock::now().time_since_epoch().count()),
                            std::memory_order_relaxed);
    // Stored last, so the database only becomes reachable through the run control once its sizes,
    // mutexes and counters are set.
    regdc::runControl().ClassDB[Class] = db;
}

} // namespace

// The order of the steps matters: the region record and the installs need the class databases, and
// the installs also need the images. A step that fails halts the region, and the later ones are
// not run.
KOVA_EXPORT void RegDC_Initialise(void *IEntry) {
    if (IEntry == nullptr) {
        SUPER_HALT_REGION_U5701("(IEntry != NULL)", KOVA_COMP_DC, 1, "Facility misuse; NULL IEntry input");
        return;
    }
    RegRE_IEntry *def = static_cast<RegRE_IEntry *>(IEntry);
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV034108I, 1);
    RegDC_RCARunControl &run = regdc::runControl();
    std::memcpy(run.Signature, REGDC_RCA_SIGNATURE, 8);

    // Keeps the server count between 2 and 10 before it sizes the pool: MaxServer 1 counts as 2
    // and gives 12 and 6 in the call below, 5 gives 30 and 15, and 25 counts as 10 and gives 60
    // and 30.
    uint32_t servers = def->MaxServer < 2 ? 2 : def->MaxServer > 10 ? 10 : def->MaxServer;
    StoRE_QCPool *pool = nullptr;
    if (StoRE_QCInit(6 * servers, sizeof(RegDC_UseControl_t), 3 * servers, "QMV34UES", &pool) != QMV_OK) {
        REGDC_HALT(kova::msg::QMV034005E, 2, "U3405", "Unable to get memory - quickcell pool", nullptr);
        return;
    }
    run.UseControlPool = pool;
    // The bucket counts come from the region definition, one for each class; a count of 0 halts
    // the region in makeClassDB.
    for (int32_t c = 0; c < REGDC_CLASS_COUNT; ++c)
        makeClassDB(c, def->ClassTableSize[c]);
    SupPR_MutexInit(&run.Mutex, SUPPR_MUTEXTYPE_CRUCIAL, RegDC_RCARunControl::MutexSignature);

    // Recovery images first: the installs that follow read and trim them.
    RegDC_InitRegionAutoStanzas(IEntry);
    // The region class has no Install callback in the descriptor table, so its record is put into
    // the store here, ahead of the general install.
    if (RegRE_InsertRun(IEntry) != QMV_OK) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034021E, 6);
        REGDC_HALT(kova::msg::QMV034005E, 7, "U3405", "Unable to insert the region record", nullptr);
        return;
    }
    // Points at the definition's own group list instead of copying it, so IEntry has to stay valid
    // until the install returns.
    SelectCriteria args = {def->Groups, def->NumGroups, 0, 0};
    // StartType 0 asks for install mode 2 and any other value for mode 3. Only
    // REGDC_EINSTALL_FAILED halts the region; other results go on to the closing message.
    if (RegDC_Install(def->StartType == 0 ? 2 : 3, &args) == REGDC_EINSTALL_FAILED) {
        REGDC_HALT(kova::msg::QMV034021E, 8, "U3411", "Unable to install runtime database", nullptr);
        return;
    }
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV034109I, 9);
}

// Has to run in a process before RegDC_Callback is used there, since that reads nothing but this
// copy.
KOVA_EXPORT void RegDC_CallInitialise(void) {
    TCA *tca = TasTA_MyTCA();
    // A different size means the TCA was laid out by another definition of the structure, and the
    // writes below would land on the wrong fields.
    if (tca->SizeOfTCA != sizeof(TCA)) {
        SUPER_ABEND_TASK("TASTA_MYTCA->SizeOfTCA == sizeof(*(TASTA_MYTCA))", KOVA_COMP_DC, 10,
                         "Mismatched TCA sizes");
        return;
    }
    // The copy's slot 0 is descriptor slot 1, ProcessInsert. For class 9 it holds the token
    // numbered 9 x 9 + 1 + 1 = 83. A callback the class lacks is stored as 0 and not as a token,
    // because nothing was bound for it.
    for (int32_t c = 0; c < REGDC_CLASS_COUNT; ++c)
        for (uint32_t slot = 0; slot < REGDC_CB_COUNT; ++slot) // the copy starts after Install
            tca->Perm.RegDC.ClassCallbacks[c][slot] =
                descriptorSlot(c, slot + 1) != nullptr ? slotToken(c, slot + 1) : 0;
}

KOVA_EXPORT void RegDC_TaskInit(void) {
    drav_MutexInit(&TasTA_MyTCA()->Perm.RegDC.UseListMutex);
}

// slot counts as in the TCA copy, without Install, so it is one less than the number
// descriptorSlot uses. The result is untyped, and the caller must cast it back to that callback's
// exact type before calling it.
void *RegDC_Callback(int32_t Class, uint32_t slot) {
    return reinterpret_cast<void *>(KovaFT_Resolve(TasTA_MyTCA()->Perm.RegDC.ClassCallbacks[Class][slot]));
}

namespace {

// Spares the three getters below a range check of their own. A negative class converted to
// uint32_t becomes a very large number and so also lands on row 15, whose names are empty strings
// and not null pointers.
const RegDC_ClassName &nameRow(uint32_t Class) {
    return RegDC_ClassNames[Class < uint32_t(REGDC_CLASS_MAX) ? Class : 15];
}

} // namespace

// The region start builds directory and file names from this, as in "FD/FD.stanza" for class 1, so
// changing a short name moves the class's files.
KOVA_EXPORT const char *RegDC_ClassShortName(uint32_t Class) {
    return nameRow(Class).ShortName;
}

KOVA_EXPORT const char *RegDC_ClassFileName(uint32_t Class) {
    return nameRow(Class).FileName;
}

KOVA_EXPORT const char *RegDC_ClassSignature(uint32_t Class) {
    return nameRow(Class).EntryTag;
}

// Returns 0 for a number that has no entry type, such as 15, 16 or anything past the table, so a
// caller can tell that there is nothing to allocate.
KOVA_EXPORT uint32_t RegDC_ClassEntrySize(uint32_t Class) {
    if (Class < uint32_t(REGDC_CLASS_COUNT)) return RegDC_ClassDescriptorTable[Class].IEntrySize;
    return Class >= uint32_t(REGDC_CLASS_SS) && Class < uint32_t(REGDC_CLASS_MAX) ? SERVER_ENTRY : 0;
}

KOVA_EXPORT uint32_t RegDC_LargestEntrySize() {
    // Starts from SERVER_ENTRY because the table holds 0 for the classes that use that size; the
    // loop alone would miss them.
    uint32_t largest = SERVER_ENTRY;
    for (const RegDC_ClassDescriptor &d : RegDC_ClassDescriptorTable)
        largest = d.IEntrySize > largest ? d.IEntrySize : largest;
    return largest;
}

// Relies on the entry beginning with the RegDC_Private_t part. The pointer leads into the entry
// itself, so the caller can set the length through it, and it is good only as long as the entry
// is.
KOVA_EXPORT uint16_t *RegDC_EntryStanzaLength(void *IEntry) {
    return &static_cast<RegDC_Private_t *>(IEntry)->StanzaLength;
}
