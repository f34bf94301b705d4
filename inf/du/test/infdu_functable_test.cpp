// The dump-function table's walk over a real dump file in the host of a region: the definition classes'
// rows in their order and record lengths, a debugged program's debug block, masked XA open strings, a
// transaction dump of the file class, and the classes' self-checks under their own components.
#include "inf/du/test/dumpfile.h"
#include "kon/ts/test/sched_region.h"
#include "pin/db/pindb.h"
#include "reg/fi/regfi.h"
#include "reg/jo/regjo.h"
#include "reg/mo/regmo.h"
#include "reg/pr/regpr.h"
#include "reg/td/regtd.h"
#include "reg/ts/regts.h"
#include "reg/xa/regxa.h"

#include <algorithm>
#include <string>
#include <vector>

namespace infdu_functable_test {

enum : uint16_t { REC_CLASS_NAME = 0xB02, REC_CLASS_DB = 0xB03, REC_PART = 0xB09 };

// One class's part of a dump: its number and the ids and lengths of the records up to the next part.
struct Part {
    int32_t Class;
    std::vector<dumptest::Record> Records;
};

std::vector<Part> definitionParts(const std::vector<dumptest::Record> &records) {
    std::vector<Part> parts;
    bool inDefinition = false;
    for (const dumptest::Record &r : records) {
        if (r.Id == REC_PART && r.Data.size() == 4) {
            int32_t c;
            std::memcpy(&c, r.Data.data(), 4);
            inDefinition = c >= 0 && c < REGDC_CLASS_COUNT;
            if (inDefinition) parts.push_back({c, {}});
            continue;
        }
        if (inDefinition) parts.back().Records.push_back(r);
    }
    return parts;
}

template <class E> void insert(int32_t Class, const char *key, E &entry) {
    schedtest::insertEntry(Class, key, entry);
}
void *entryOf(int32_t Class, const char *key) {
    return schedtest::installedEntry(Class, key);
}

} // namespace infdu_functable_test

using namespace infdu_functable_test;
using schedtest::RegionHostTest;

KOVATEST_CHILD(infdu_functable_host) {
    KOVATEST_CHILD_CHECK(schedtest::startRegion(schedtest::definition()));
    // File control, journals and the queues take no definitions yet: this process inserts without their
    // callbacks.
    auto &callbacks = TasTA_MyTCA()->Perm.RegDC.ClassCallbacks;
    for (int32_t c : {REGDC_CLASS_FI, REGDC_CLASS_JO, REGDC_CLASS_TD, REGDC_CLASS_TS})
        callbacks[c][REGDC_CB_PROCESSINSERT] = callbacks[c][REGDC_CB_POSTINSERT] = 0;

    RegFI_IEntry file{};
    insert(REGDC_CLASS_FI, "FILEA", file);
    RegPR_IEntry program{};
    insert(REGDC_CLASS_PR, "PROGA", program);
    RegJO_IEntry journal{};
    insert(REGDC_CLASS_JO, "01", journal);
    RegTD_IEntry tdQueue{};
    insert(REGDC_CLASS_TD, "TQ01", tdQueue);
    RegTS_IEntry tsQueue{};
    insert(REGDC_CLASS_TS, "AB", tsQueue);
    RegXA_IEntry xa{};
    std::strcpy(xa.XAOpen, "user=scott/tiger");
    std::strcpy(xa.XAClose, "close=secret");
    insert(REGDC_CLASS_XA, "XA1", xa);
    RegMO_IEntry monitoring{};
    KOVATEST_CHILD_CHECK(RegMO_InsertRun(&monitoring) == QMV_OK);
    KOVATEST_CHILD_CHECK(RegMO_InsertRun(&monitoring) == REGMO_WENTRY_EXISTS);
    // The program is debugged: its entry carries a debug block.
    void *block = nullptr;
    KOVATEST_CHILD_CHECK(StoRE_RegionAllocate(sizeof(PinDB_DebugBlock), nullptr, KOVA_COMP_PINDB, &block) ==
                         0);
    auto *debug = static_cast<PinDB_DebugBlock *>(block);
    *debug = {};
    debug->State = 2;
    debug->Pid = 4242;
    static_cast<RegPR_IEntry *>(entryOf(REGDC_CLASS_PR, "PROGA"))->DebugRecord = block;

    // A system dump: the classes in the table's order, each with its name, class database and
    // entries at the class's entry size.
    {
        dumptest::DumpDir dir;
        KOVATEST_CHILD_CHECK(dir.open(1) == 0);
        KOVATEST_CHILD_CHECK(InfDU_DumpTaskFuncs(dir.descriptor(), 0x143F, 0) == 0);
        const std::vector<Part> parts = definitionParts(dir.records());
        std::vector<int32_t> order;
        for (const Part &p : parts)
            order.push_back(p.Class);
        // The whole classes, then the task's parts of the principal-facility classes and of TD.
        KOVATEST_CHILD_CHECK(
            order == std::vector<int32_t>({REGDC_CLASS_CO, REGDC_CLASS_FI, REGDC_CLASS_OD, REGDC_CLASS_PR,
                                           REGDC_CLASS_RE, REGDC_CLASS_TD, REGDC_CLASS_TE, REGDC_CLASS_TR,
                                           REGDC_CLASS_JO, REGDC_CLASS_TS, REGDC_CLASS_US, REGDC_CLASS_MO,
                                           REGDC_CLASS_XA, REGDC_CLASS_LI, REGDC_CLASS_GA, REGDC_CLASS_TE,
                                           REGDC_CLASS_CO, REGDC_CLASS_TD}));
        const uint16_t entryIds[REGDC_CLASS_COUNT] = {0x21, 0x1F, 0x1E, 0x18, 0x1C, 0x1B, 0x19, 0x1D,
                                                      0x23, 0x1A, 0x22, 0x20, 0x24, 0x25, 0x59};
        for (const Part &p : parts) {
            const RegDC_ClassDB *db = ConCO_RCAptr->RegDC_RCARunControl.ClassDB[p.Class].get();
            KOVATEST_CHILD_CHECK(p.Records.size() >= 2 && p.Records[0].Id == REC_CLASS_NAME);
            KOVATEST_CHILD_CHECK(p.Records[0].Data == RegDC_ClassNames[p.Class].ShortName);
            KOVATEST_CHILD_CHECK(p.Records[1].Id == REC_CLASS_DB &&
                                 p.Records[1].Data.size() == REGDC_CLASSDB_SIZE(db->TableEntries));
            size_t entries = 0;
            for (const dumptest::Record &r : p.Records)
                if (r.Id == entryIds[p.Class]) {
                    KOVATEST_CHILD_CHECK(r.Data.size() == RegDC_ClassEntrySize(uint32_t(p.Class)));
                    ++entries;
                }
            // This host installs no connection, object, listener or gateway definition.
            const bool none = p.Class == REGDC_CLASS_CO || p.Class == REGDC_CLASS_OD ||
                              p.Class == REGDC_CLASS_LI || p.Class == REGDC_CLASS_GA;
            KOVATEST_CHILD_CHECK(none ? entries == 0 : entries >= 1);
        }
        // The debugged program's entry is followed by its debug block; the XA strings are masked.
        std::vector<uint16_t> program = dumptest::ids(parts[3].Records);
        const std::vector<uint16_t> debugged = {0x1E, 42, 44, 43};
        KOVATEST_CHILD_CHECK(std::search(program.begin(), program.end(), debugged.begin(), debugged.end()) !=
                             program.end());
        for (const dumptest::Record &r : parts[3].Records)
            if (r.Id == 44)
                KOVATEST_CHILD_CHECK(r.Data.size() == 60 &&
                                     r.Data.substr(4, 4) == std::string("\x92\x10\0\0", 4));
        for (const dumptest::Record &r : parts[12].Records)
            if (r.Id == 0x23) {
                KOVATEST_CHILD_CHECK(r.Data.find("tiger") == std::string::npos &&
                                     r.Data.find("secret") == std::string::npos);
                KOVATEST_CHILD_CHECK(r.Data.substr(offsetof(RegXA_IEntry, XAOpen), 4) == "****");
            }
        // The live entry keeps its strings.
        KOVATEST_CHILD_CHECK(
            std::string(static_cast<RegXA_IEntry *>(entryOf(REGDC_CLASS_XA, "XA1"))->XAOpen) ==
            "user=scott/tiger");
    }
    // A transaction dump of the file class: the whole class, no other definition class.
    {
        dumptest::DumpDir dir;
        KOVATEST_CHILD_CHECK(dir.open(2) == 0);
        KOVATEST_CHILD_CHECK(InfDU_DumpTaskFuncs(dir.descriptor(), 0x0002, 0) == 0);
        const std::vector<Part> parts = definitionParts(dir.records());
        KOVATEST_CHILD_CHECK(parts.size() == 1 && parts[0].Class == REGDC_CLASS_FI);
        KOVATEST_CHILD_CHECK(dumptest::ids(parts[0].Records) ==
                             std::vector<uint16_t>({REC_CLASS_NAME, REC_CLASS_DB, 0x1F}));
    }

    // Self-checks: a damaged entry's signature comes back under the class module's component.
    KOVATEST_CHILD_CHECK(RegFI_Introspect(0) == 0 && RegPR_Introspect(0) == 0 && RegRE_Introspect(0) == 0);
    KOVATEST_CHILD_CHECK(RegTR_Introspect(0) == 0 && RegMO_Introspect(0) == 0 && RegXA_Introspect(0) == 0);
    struct Damage {
        int32_t Class;
        const char *Key;
        uint32_t (*Introspect)(int32_t);
        uint32_t Code;
    };
    for (const Damage &d : {
             Damage{REGDC_CLASS_FI, "FILEA", RegFI_Introspect, 0x23200001u},
             Damage{REGDC_CLASS_XA, "XA1", RegXA_Introspect, 0x28200001u},
             Damage{REGDC_CLASS_PR, "PROGA", RegPR_Introspect, 0x24A00001u},
         }) {
        auto *header = static_cast<RegDC_Private_t *>(entryOf(d.Class, d.Key));
        char saved[8];
        std::memcpy(saved, header->Signature, 8);
        std::memcpy(header->Signature, "QMV34BAD", 8);
        const uint32_t rc = d.Introspect(0);
        std::memcpy(header->Signature, saved, 8);
        KOVATEST_CHILD_CHECK(rc == d.Code);
    }
    // The debug block of a class that has none is a task's fault.
    KOVATEST_CHILD_CHECK(kovatest::abends([&] { PinDB_RegPrivateDump("FILEA", &file, REGDC_CLASS_FI); }));
    return 0;
}

TEST_F(RegionHostTest, DumpTableWritesTheDefinitionClassesInOrderAndTheirSelfChecksCarryTheirComponent) {
    EXPECT_EQ(kovatest::runChild("infdu_functable_host"), 0);
}
