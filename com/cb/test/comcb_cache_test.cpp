// The object cache and the object broker's module tables in a region started in this process: object
// definitions of the cold start cached and refused by their clashes, look-ups by operation, interface and
// module, the add table of reloadable definitions installed into the running region and the delete refusal
// it brings, and the update table's reordering.
#include "reg/dc/test/regdc_region.h"

#include "com/cb/comcb.h"
#include "com/cb/src/comcb_listener.h"
#include "inf/du/test/dumpfile.h"
#include "pin/ca/kova_api.h"
#include "pin/cb/pincb.h"
#include "pin/db/pindb.h"
#include "reg/li/regli.h"
#include "reg/od/regod.h"
#include "sto/re/store_faults.h"
#include "test/support/fuzzmutate.h"
#include "tas/pr/taspr.h"
#include "tas/pr/taspr_tca.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

using dctest::TemplateDef;

// Builds an OD definition for the template. Values are wrapped in quotes, so an empty operation is
// still given explicitly, as "". The group matches the Groups=DEMO the fixture starts with.
TemplateDef object(const char *key, const char *module, const char *interface, const char *operation) {
    return {"OD",
            key,
            {{"GroupName", "\"DEMO\""},
             {"Module", std::string("\"") + module + "\""},
             {"Interface", std::string("\"") + interface + "\""},
             {"Operation", std::string("\"") + operation + "\""},
             {"OrbAdapterDllName", "\"orb\""}}};
}

// Gives a test a cold-started region that holds three definitions of M1::I1: O1 and O2 for one
// operation apiece, and OI with an empty operation, which stands for the whole interface. USER1 is
// there for the listener and debugger tests. The expected keys further down count on exactly this
// set.
class ObjectCache : public dctest::TemplateRegion {
  protected:
    void SetUp() override {
        RegionStorageTest::SetUp();
        prepareTemplate({"OD", "UD"}, {object("O1", "M1", "I1", "o1"),
                                       object("O2", "M1", "I1", "o2"),
                                       object("OI", "M1", "I1", ""),
                                       {"UD", "USER1", {{"ActivateOnStartup", "yes"}}}});
        // A fatal assertion inside a helper returns from that helper alone, so SetUp has to look
        // for the failure itself before it goes on.
        if (HasFatalFailure()) return;
        // ComCB_Startup is handed to the start because the cold start's definitions need a cache
        // to go into.
        startFromTemplate({"StartType=cold", "Groups=DEMO"}, [] { ComCB_Startup(); });
        if (HasFatalFailure()) return;
        RegDC_CallInitialise();
        // The broker's area is made after the cold start, so O1, O2 and OI were inserted without
        // it and their AddCount is 0.
        PinCB_InitRegion();
    }
    void TearDown() override {
        TasTA_TheTCA = nullptr;
        RegionStorageTest::TearDown();
    }
    // Returns a copy of the installed definition, so a test can change it without touching the
    // region. An unknown key fails the test but does not stop it: the caller then gets whatever
    // the failed call left in the zeroed entry.
    static RegOD_IEntry entry(const char *key) {
        RegOD_IEntry e{};
        EXPECT_EQ(RegDC_GetRun(REGDC_CLASS_OD, key, &e), QMV_OK) << key;
        return e;
    }
    // A new definition like O1 with another key, module, interface and operation.
    static RegOD_IEntry like(const char *module, const char *interface, const char *operation) {
        RegOD_IEntry e = entry("O1");
        // The header is O1's own, so the copy starts with an empty one. Whatever is not
        // overwritten here, such as the transaction and the amend counter, stays as in O1, and a
        // case differs from O1 just by what it sets.
        e.Header = {};
        std::strcpy(e.Module, module);
        std::strcpy(e.Interface, interface);
        std::strcpy(e.Operation, operation);
        return e;
    }
    // The definition ComCB_RegFindObject returns: its key, or "" with rc 1.
    static std::string find(const char *module, const char *interface, const char *operation) {
        // Filled with 'x' so that a miss can be told from an untouched buffer: the comparison with
        // zeros below fails if even one byte was not cleared.
        std::vector<char> out(sizeof(RegOD_IEntry), 'x');
        const int32_t rc = ComCB_RegFindObject(module, interface, operation, out.data());
        if (rc != 0) {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(std::string(out.size(), '\0'), std::string(out.begin(), out.end()))
                << "a zeroed buffer";
            return "";
        }
        return reinterpret_cast<const RegOD_IEntry *>(out.data())->Key;
    }
    // Lists the entries numbered above from as "name/index", in table order. The bound is
    // exclusive: with three entries, 0 gives all of them, 2 gives the third and 3 would give none.
    static std::vector<std::string> addTable(uint32_t from) {
        std::vector<std::string> names;
        // The lock is held over the whole walk because it follows the links between live entries.
        // The names are copied into strings before it is let go.
        PinCB_LockAddTable();
        for (PinCB_ModuleEntry *e = PinCB_GetAddEntryFromIndex(from); e != nullptr; e = PinCB_GetNextEntry(e))
            names.push_back(std::string(e->name) + "/" + std::to_string(e->index));
        PinCB_UnlockAddTable();
        return names;
    }
};

TEST_F(ObjectCache, TheColdStartCachesAndAnInsertIsRefusedByItsClash) {
    // ComCB_Startup copies eight bytes without a terminator, so the comparison is by length and
    // not as a C string.
    ASSERT_EQ(std::string(ComCB_Section()->Eyecatcher, 8), "QMVB5RCA");
    EXPECT_EQ(installed(REGDC_CLASS_OD), (std::set<std::string>{"O1", "O2", "OI"}));
    EXPECT_EQ(ComCB_RegCacheCheck(), 0);
    EXPECT_EQ(entry("O1").AddCount, 0u) << "no object broker area yet at the cold start";

    struct Case {
        const char *name;
        RegOD_IEntry e;
        uint32_t check; // ComCB_RegValidInsert
    };
    // Operation o9 is free, so the clash can come from nothing but the amend counter, which
    // differs from that of the cached definitions of M1::I1. A different transaction, as in the
    // next entry, is no clash.
    RegOD_IEntry amended = like("M1", "I1", "o9");
    amended.AmendCounter = uint16_t(amended.AmendCounter + 1);
    RegOD_IEntry otherTran = like("M1", "I1", "o8");
    std::strcpy(otherTran.TransId, "ZZZZ");
    // Both wrong at once, which pins the order of the checks: the duplicate is reported before the
    // missing adapter name. The empty-interface case clashes with nothing and so gets
    // COMCB_EINCOMPLETE.
    RegOD_IEntry incompleteClash = like("M1", "I1", "o1");
    incompleteClash.OrbAdapterDllName[0] = '\0';
    const std::vector<Case> cases = {
        {"the same operation", like("M1", "I1", "o1"), COMCB_EDUPLICATE},
        {"a second interface-wide one", like("M1", "I1", ""), COMCB_EDUPLICATE},
        {"another amend counter", amended, COMCB_EDUPLICATE},
        {"empty interface", like("M1", "", "o1"), COMCB_EINCOMPLETE},
        {"incomplete and clashing", incompleteClash, COMCB_EDUPLICATE},
        {"another transaction", otherTran, QMV_OK},
        {"another interface", like("M1", "I2", "o1"), QMV_OK},
        {"a high first byte", like("\xC4M", "I1", "\xE9o"), QMV_OK},
    };
    for (const Case &c : cases) {
        // The callback takes a writable pointer, so it gets a copy and the case stays as it was.
        RegOD_IEntry e = c.e;
        EXPECT_EQ(ComCB_RegValidInsert(nullptr, &e), c.check) << c.name;
    }
    RegOD_IEntry fourth = like("M1", "I1", "o1");
    // The insert answers with its own REGOD_EINVALID and not with the callback's COMCB_EDUPLICATE.
    // A refused delete differs: there the callback's code comes back unchanged.
    EXPECT_EQ(RegOD_InsertRun("O4", &fourth), uint32_t(REGOD_EINVALID)) << "the clash refuses the insert";
    EXPECT_EQ(installed(REGDC_CLASS_OD).count("O4"), 0u);
    // Where char is signed, 0xC4 is -60 and 0xE9 is -23, so a cache that used the first byte as an
    // index without converting it would go below its table. The letters M and o also end the hex
    // escapes, which would swallow a following hex digit.
    RegOD_IEntry high = like("\xC4M", "I1", "\xE9o");
    ASSERT_EQ(RegOD_InsertRun("OH", &high), QMV_OK);
    EXPECT_EQ(find("\xC4M", "I1", "\xE9o"), "OH");
    // Looked at after a refused and a successful insert, so a path that returned without unlocking
    // would show here.
    EXPECT_EQ(ComCB_Section()->CacheMutex.OwnerProcess, 0u) << "the cache mutex is free again";
}

TEST_F(ObjectCache, ALookUpFindsTheOperationTheInterfaceOrNothing) {
    struct Case {
        const char *module, *interface, *operation, *key;
    };
    // The order of preference: a definition of the operation itself, then the interface-wide one,
    // then nothing. So o3, which no definition names, gives OI, while an unknown module or
    // interface gives no key even for a known operation.
    for (const Case &c : std::vector<Case>{{"M1", "I1", "o1", "O1"},
                                           {"M1", "I1", "o2", "O2"},
                                           {"M1", "I1", "o3", "OI"},
                                           {"M1", "I1", "", "OI"},
                                           {"M2", "I1", "", ""},
                                           {"M1", "I9", "o1", ""}})
        EXPECT_EQ(find(c.module, c.interface, c.operation), c.key)
            << c.module << " " << c.interface << " " << c.operation;
    // O1 exists, so the 1 comes from the null buffer and not from a miss.
    EXPECT_EQ(ComCB_RegFindObject("M1", "I1", "o1", nullptr), 1);

    // The object broker's look-up by Module::Interface.
    RegOD_IEntry nested = like("X::Y", "Z", "");
    ASSERT_EQ(RegOD_InsertRun("ON", &nested), QMV_OK);
    std::vector<char> out(sizeof(RegOD_IEntry));
    // X::Y::Z has to resolve to module X::Y and interface Z, so a module name may itself contain
    // the separator. A single colon, a name without a module and an empty module are not found.
    for (const auto &[name, key] : std::vector<std::pair<const char *, const char *>>{
             {"M1::I1", "OI"}, {"X::Y::Z", "ON"}, {"M1:I1", ""}, {"I1", ""}, {"::I1", ""}}) {
        const uint32_t rc = PinCB_RegODLookUp(name, out.data());
        EXPECT_EQ(rc, key[0] != '\0' ? QMV_OK : uint32_t(PINCB_WNO_OBJECT)) << name;
        // The buffer is reused from one name to the next. Were it not emptied on a miss, M1:I1
        // would still show ON from the look-up before it.
        EXPECT_STREQ(reinterpret_cast<const RegOD_IEntry *>(out.data())->Key, key) << name;
    }

    // Without an interface-wide definition an unknown operation gets the newest of the interface.
    ASSERT_EQ(RegOD_DeleteRun("OI"), QMV_OK);
    // O1 and O2 are left, and O2 was inserted later, so it answers for an unknown operation as
    // well as for an empty one.
    EXPECT_EQ(find("M1", "I1", "o3"), "O2");
    EXPECT_EQ(find("M1", "I1", ""), "O2");
    ASSERT_EQ(RegOD_DeleteRun("O2"), QMV_OK);
    // Operation o2 lost its own definition and now falls back to O1, although O1 names o1: the
    // fallback goes by module and interface.
    EXPECT_EQ(find("M1", "I1", "o2"), "O1");
    EXPECT_EQ(ComCB_RegCacheCheck(), 0);
}

TEST_F(ObjectCache, ReloadableDefinitionsFillTheAddTableAndCannotBeDeleted) {
    PinCB_OrbArea *area = PinCB_Section()->OrbArea;
    // Fatal, because the next line reads through the pointer.
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(std::string(area->Eyecatcher, 8), "QMVB4ORB");
    EXPECT_EQ(PinCB_GetAddTableHWM(), 0u);
    EXPECT_EQ(PinCB_GetAddEntryFromIndex(0), nullptr);
    EXPECT_EQ(PinCB_GetUpdateTableHWM(), 0u);
    EXPECT_EQ(PinCB_GetEntryFromIndex(0), nullptr);

    // addCount is the AddCount expected after the insert. It also decides the delete: any count
    // above 0 must refuse it.
    struct Def {
        const char *key, *module, *interface, *operation;
        uint32_t reloadable, addCount;
    };
    // Four definitions are counted but three names are recorded, since RC and RC2 share C::IC. RF
    // is reloadable and still gets no count: CosLifeCycle::GenericFactory is kept out of the
    // table.
    const std::vector<Def> defs = {
        {"RA", "A", "IA", "", 1, 1},
        {"RB", "B", "IB", "", 1, 1},
        {"RC", "C", "IC", "", 1, 1},
        {"RC2", "C", "IC", "op", 1, 1}, // already recorded: counted, not added
        {"RN", "N", "IN", "", 0, 0},    // not reloadable
        {"RF", "CosLifeCycle", "GenericFactory", "", 1, 0},
        {"RI", "", "A::IA", "", 0, 0}, // no module: not java, not reloadable
    };
    for (const Def &d : defs) {
        RegOD_IEntry e = like(d.module, d.interface, d.operation);
        e.Reloadable = d.reloadable;
        // An empty module counts as incomplete when the language is java, so RI needs another
        // language to be accepted at all.
        if (d.module[0] == '\0') e.ImplementationLanguage = 1;
        ASSERT_EQ(RegOD_InsertRun(d.key, &e), QMV_OK) << d.key;
    }
    EXPECT_EQ(PinCB_GetAddTableHWM(), 3u);
    // Numbers follow the order of insertion from 1. RC2 came fourth but took no number, so the
    // highest stays 3.
    EXPECT_EQ(addTable(0), (std::vector<std::string>{"A::IA/1", "B::IB/2", "C::IC/3"}));
    EXPECT_EQ(addTable(2), (std::vector<std::string>{"C::IC/3"}));
    EXPECT_EQ(PinCB_GetAddEntryFromIndex(3), nullptr);
    for (const Def &d : defs) {
        EXPECT_EQ(entry(d.key).AddCount, d.addCount) << d.key;
        // Read again from the region, because the delete check goes by the AddCount that the
        // insert stored there, not by the local definition used for inserting.
        RegOD_IEntry e = entry(d.key);
        EXPECT_EQ(ComCB_RegValidDelete(d.key, &e), d.addCount != 0 ? uint32_t(COMCB_WMODULE_IN_USE) : QMV_OK)
            << d.key;
        EXPECT_EQ(RegOD_DeleteRun(d.key), d.addCount != 0 ? uint32_t(COMCB_WMODULE_IN_USE) : QMV_OK) << d.key;
    }
    EXPECT_EQ(installed(REGDC_CLASS_OD).count("RA"), 1u) << "a refused delete keeps the definition";
    // RA has an empty operation, so it answers for x as the interface-wide definition. Finding it
    // shows that the refused delete left the cache alone too.
    EXPECT_EQ(find("A", "IA", "x"), "RA");
    EXPECT_EQ(find("N", "IN", ""), "") << "a deleted definition left the cache";

    // The module replay offers every cached definition again: recorded ones count once more.
    ComCB_PinCBAddModules();
    EXPECT_EQ(PinCB_GetAddTableHWM(), 3u);
    // One from its insert and one from the replay. The table itself does not grow, as the name
    // A::IA is already in it.
    EXPECT_EQ(entry("RA").AddCount, 2u);
    EXPECT_EQ(entry("O1").AddCount, 0u);
}

TEST_F(ObjectCache, AnUpdatedNameMovesToTheEndWithTheNextNumber) {
    // The update table is locked by the caller, from the first add to the failed one. The add
    // table's function further down is called without a lock, and its mutex is checked to be free
    // afterwards.
    PinCB_LockUpdateTable();
    for (const char *name : {"A", "B", "A"})
        ASSERT_EQ(PinCB_AddUpdateTableEntry(name), QMV_OK);
    std::vector<std::string> seen;
    // A took 1 and B took 2; the second A gave up 1 for 3 and moved behind B. Starting above 1
    // therefore gives B/2, then A/3.
    for (PinCB_ModuleEntry *e = PinCB_GetEntryFromIndex(1); e != nullptr; e = PinCB_GetNextEntry(e))
        seen.push_back(std::string(e->name) + "/" + std::to_string(e->index));
    EXPECT_EQ(seen, (std::vector<std::string>{"B/2", "A/3"}));
    EXPECT_EQ(PinCB_GetUpdateTableHWM(), 3u);
    // A is already last here and still gets a new number, 4, so a reader who had seen everything
    // up to 3 finds it again.
    ASSERT_EQ(PinCB_AddUpdateTableEntry("A"), QMV_OK);
    EXPECT_EQ(PinCB_GetUpdateTableHWM(), 4u);
    EXPECT_EQ(PinCB_Section()->OrbArea->UpdateTail->index, 4u);
    EXPECT_EQ(std::string(PinCB_GetEntryFromIndex(3)->name), "A");

    // No storage for a new entry: logged, the table as it was.
    testing::internal::CaptureStderr();
    // Arming with 1 makes the next region allocation fail, and 0 turns that off again. C is a new
    // name, so its entry needs storage.
    StoRE_FaultArm(1);
    EXPECT_NE(PinCB_AddUpdateTableEntry("C"), QMV_OK);
    StoRE_FaultArm(0);
    PinCB_UnlockUpdateTable();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("QMV114026E"), std::string::npos);
    // The failed add used up no number, so the next entry would still get 5.
    EXPECT_EQ(PinCB_GetUpdateTableHWM(), 4u);
    RegOD_IEntry e = like("D", "ID", "");
    e.Reloadable = 1;
    StoRE_FaultArm(1);
    // Starts at 1 so that the 0 expected below must have been written by the failing call.
    int32_t inTable = 1;
    EXPECT_NE(PinCB_AddAddTableEntry(&e, &inTable), QMV_OK);
    StoRE_FaultArm(0);
    EXPECT_EQ(inTable, 0);
    EXPECT_EQ(PinCB_GetAddTableHWM(), 0u);
    EXPECT_EQ(PinCB_Section()->OrbArea->AddMutex.OwnerProcess, 0u) << "the lock is let go";
}

TEST_F(ObjectCache, TheORBSupportMarksItsTaskAbended) {
    TCA *tca = TasTA_MyTCA();
    // The zero code has to come first, while FirstAbend is still 0: it shows that the task is
    // marked abended without a code being stored.
    PinCB_SetAbCode(0);
    EXPECT_EQ(tca->Task.TasPR.AbendState, TASPR_ABENDSTATE_ABEND);
    EXPECT_EQ(tca->Perm.AbendInfo.FirstAbend, 0u) << "no code, none stored";
    PinCB_SetAbCode(SupER_StrToAb("ORB1", 0));
    EXPECT_EQ(tca->Perm.AbendInfo.FirstAbend, SupER_StrToAb("ORB1", 0));
}

// The IIOP listener's configuration from its definition's TCPService.
RegLI_IEntry iiopListener(const char *service) {
    // Zeroed first, so a listener has no SSL and no certificate unless the test sets them. The
    // service text is copied without a bound and must fit its field.
    RegLI_IEntry li{};
    std::strcpy(li.Key, "IIOPL");
    li.Protocol = REGLI_PROTOCOL_IIOP;
    std::strcpy(li.TCPService, service);
    std::strcpy(li.KOVAUserId, "KUSER");
    return li;
}

TEST_F(ObjectCache, AnIIOPListenersServiceTextGivesItsConfiguration) {
    // Blanks around the separators and keywords in lower case are accepted. The leading IIOP is
    // stricter: the next test has iiop refused.
    RegLI_IEntry li = iiopListener("IIOP/ port = 9100 / u = USER1 / T=OBJ1/NOINIT");
    ComCB_SetupListener(&li);
    // A listener without SSL uses slot 0 and one with SSL slot 1, so the second set-up below
    // leaves this area in place.
    const ComCB_QueryArea *q = ComCB_Section()->QueryArea[0];
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(std::string(q->Tag, 8), "QMVB5QRY");
    // The port is kept in network byte order, so it is checked byte by byte: 9100 is 0x238C, with
    // 0x23 first on any machine.
    const auto *port = reinterpret_cast<const uint8_t *>(&q->Port);
    EXPECT_EQ(port[0], 0x23);
    EXPECT_EQ(port[1], 0x8C);
    EXPECT_STREQ(q->UserId, "USER1");
    EXPECT_STREQ(q->RequestTranId, "OBJ1");
    EXPECT_STREQ(q->ListenerName, "IIOPL");
    EXPECT_EQ(q->NoInit, 1u);
    EXPECT_EQ(q->TargetSupports, 1);
    EXPECT_EQ(q->TargetRequires, 1);
    EXPECT_EQ(q->SSLEnabled, 0u);

    // The plain form: the definition's user unchecked, the port's low 16 bits, the default transaction.
    li = iiopListener("74636");
    li.SSLAuthentication = 2;
    ComCB_SetupListener(&li);
    q = ComCB_Section()->QueryArea[1];
    ASSERT_NE(q, nullptr) << "an SSL listener takes slot 1";
    // 74636 - 65536 is 9100: the plain form keeps the low 16 bits. The keyword form does not wrap,
    // and PORT=65536 is refused in the next test.
    EXPECT_EQ(ntohs(q->Port), 74636 - 65536);
    EXPECT_STREQ(q->UserId, "KUSER");
    EXPECT_STREQ(q->RequestTranId, "CIOD");
    EXPECT_EQ(q->TargetSupports, 126);
    EXPECT_EQ(q->SSLEnabled, 1u);

    // SSL attributes of a listener without SSL are named and ignored.
    li = iiopListener("9100");
    // SSLAuthentication is 0 here, so the certificate alone must bring the warning, and the set-up
    // still returns.
    std::strcpy(li.SSLCertificate, "cert");
    testing::internal::CaptureStderr();
    ComCB_SetupListener(&li);
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find("QMV115094W"), std::string::npos) << console;
    EXPECT_NE(console.find("IIOPL"), std::string::npos) << console;
}

TEST_F(ObjectCache, ABadIIOPServiceTextHaltsTheRegionWithoutShowingThePassword) {
    struct Case {
        const char *service, *shown;
    };
    // One reason for refusal per case: a password to mask, a repeated U, a user that is not
    // installed, a transaction name of seven characters, an unknown keyword, no port, a port one
    // above the highest, IIOP in lower case, and a plain text that is neither number nor known
    // service.
    const std::vector<Case> cases = {
        {"IIOP/PORT=9100/P=secret", "IIOP/PORT=9100/P=######"},
        {"IIOP/PORT=9100/U=USER1/U=USER1", "IIOP/PORT=9100/U=USER1/U=USER1"},
        {"IIOP/PORT=9100/U=NOUSER", "IIOP/PORT=9100/U=NOUSER"},
        {"IIOP/PORT=9100/T=TOOLONG", "IIOP/PORT=9100/T=TOOLONG"},
        {"IIOP/PORT=9100/X=1", "IIOP/PORT=9100/X=1"},
        {"IIOP/U=USER1", "IIOP/U=USER1"},
        {"IIOP/PORT=65536", "IIOP/PORT=65536"},
        {"iiop/PORT=9100", "iiop/PORT=9100"},
        {"nosuchservice-kova", "nosuchservice-kova"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.service);
        // The records of earlier cases are still there, so the count is taken anew and each case
        // must add exactly one.
        const size_t before = symptomCount("ComCB_SetupListener found error in TCPService for IIOP listener");
        RegLI_IEntry li = iiopListener(c.service);
        // The halt ends the process, so it runs in a child. An exit status keeps eight bits, hence
        // 666 % 256, which is 154. The shown text goes into a regular expression as it stands, so
        // a new case must not contain special characters such as a dot or plus.
        EXPECT_EXIT(ComCB_SetupListener(&li), ::testing::ExitedWithCode(666 % 256),
                    std::string("QMV115001E.*") + c.shown + " of IIOP listener IIOPL");
        // The child wrote this record and the parent reads it, so it must have been stored before
        // the child ended.
        EXPECT_EQ(symptomCount("ComCB_SetupListener found error in TCPService for IIOP listener"),
                  before + 1);
        EXPECT_EQ(symptoms().find("secret"), std::string::npos);
    }
}

// The ids of the records of the object broker and of object request support (80 to 95).
std::vector<uint16_t> theirs(const std::vector<dumptest::Record> &recs) {
    // The order of the records is kept, so the comparisons with the result check the sequence of
    // the parts and not just their presence. Other ids in the same dump are passed over.
    std::vector<uint16_t> out;
    for (const dumptest::Record &r : recs)
        if (r.Id >= 80 && r.Id <= 95) out.push_back(r.Id);
    return out;
}

// A system dump's parts of the object broker and of object request support: the broker's section and area,
// the section of the cache, each listener's configuration without its password and its request records up
// to the first empty or unreadable slot; a task dump of an application server writes none of them.
TEST_F(ObjectCache, ASystemDumpHoldsTheAreasButNeverTheListenersPassword) {
    RegLI_IEntry li = iiopListener("9100");
    ComCB_SetupListener(&li);
    ComCB_QueryArea *q = ComCB_Section()->QueryArea[0];
    ASSERT_NE(q, nullptr);
    const char secret[] = "dump-secret";
    // The secret goes in twice: here with its bits inverted, in bytes 0 to 10, and then in plain
    // from byte 12. A search for the plain text would miss the inverted copy, so the dumped field
    // is also compared with 128 zero bytes.
    for (size_t i = 0; i < sizeof secret - 1; ++i)
        q->Password[i] = char(~secret[i]);
    std::strcpy(q->Password + sizeof secret, secret); // as the listener might leave a plain copy
    std::vector<void *> requests;
    for (int i = 0; i < 3; ++i) {
        void *r = nullptr;
        // Taken from region storage because the dump gives up at a slot that points outside it, as
        // the end of this test shows.
        ASSERT_EQ(StoRE_RegionAllocate(340, nullptr, 115, &r), QMV_OK);
        std::memset(r, 'a' + i, 340);
        requests.push_back(r);
        q->RequestSlots[i] = r;
    }
    struct Case {
        const char *what;
        uint32_t (*dump)(int32_t);
        int32_t part;
        std::vector<uint16_t> ids;
        uint32_t rc;
    };
    // Record 93 appears once per filled request slot, so three times here. The task part, 1,
    // writes none of these ids, and that is a success and not an error.
    const std::vector<Case> cases = {
        {"broker", PinCB_Dump, 0, {80, 82, 94, 81}, QMV_OK},
        {"broker, task part", PinCB_Dump, 1, {}, QMV_OK},
        {"object requests", ComCB_Dump, 0, {90, 92, 87, 93, 93, 93, 91}, QMV_OK},
        {"object requests, a server's task part", ComCB_Dump, 1, {}, QMV_OK},
    };
    uint16_t number = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dumptest::DumpDir dir;
        ASSERT_EQ(dir.open(number++), 0u);
        EXPECT_EQ(c.dump(c.part), c.rc);
        const std::vector<dumptest::Record> recs = dir.records();
        EXPECT_EQ(theirs(recs), c.ids);
        for (const dumptest::Record &r : recs) {
            if (r.Id == 82) {
                EXPECT_EQ(r.Data, std::string(reinterpret_cast<char *>(PinCB_Section()), 12));
            }
            if (r.Id == 94) {
                EXPECT_EQ(r.Data.size(), sizeof(PinCB_OrbArea));
            }
            if (r.Id == 92) {
                EXPECT_EQ(r.Data.substr(0, 8), "QMVB5RCA");
            }
            if (r.Id == 87) {
                EXPECT_EQ(r.Data.size(), sizeof(ComCB_QueryArea));
                // The record carries the address of the live area although its password bytes
                // differ from those in storage, so a reader of the dump can still match pointers
                // to it.
                EXPECT_EQ(r.Address, RegionWord(q));
                EXPECT_EQ(r.Data.substr(offsetof(ComCB_QueryArea, Password), 128), std::string(128, '\0'));
            }
            // Checked for the dump's other records as well, not just for the listener's own area.
            EXPECT_EQ(r.Data.find(secret), std::string::npos) << r.Id;
        }
    }

    // A slot the listener left pointing outside region storage ends the walk of its records.
    q->RequestSlots[1] = reinterpret_cast<void *>(uintptr_t(0x1000));
    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(number++), 0u);
    // Slot 0 is written, slot 1 ends the walk, and the good record in slot 2 is not reached. The
    // closing record 91 still follows, and the damage shows in the return code.
    EXPECT_EQ(ComCB_Dump(0), INFDU_EDAMAGED);
    EXPECT_EQ(theirs(dir.records()), (std::vector<uint16_t>{90, 92, 87, 93, 91}));
    // The slots are emptied before the blocks are given back, so the area does not point at freed
    // storage.
    for (int i = 0; i < 3; ++i)
        q->RequestSlots[i] = nullptr;
    for (void *r : requests)
        StoRE_RegionDeallocate(r, 0);
}

// The IIOP listener process's task dump: its socket send data when both its words are set, of the length
// its entry count gives, and not at all for a count whose record could not hold it.
TEST_F(ObjectCache, TheListenersTaskDumpHoldsItsSocketSendData) {
    TCA *tca = TasTA_MyTCA();
    const int32_t type = tca->ProcessType;
    // The task part depends on the process type: for the application server of the test before, it
    // wrote nothing. The old type is put back at the end.
    tca->ProcessType = SUPPR_PROCESSTYPE_CBLISTN;
    std::vector<char> query(400, 0), send(65536, 's');
    struct Case {
        bool set;
        uint32_t entries;
        std::vector<uint16_t> ids;
        size_t length; // of record 88
        uint32_t rc;
    };
    // The lengths fit 24 bytes plus 12 for each entry: 2 entries give 48 and 5459 give 65532. With
    // 5460 it would be 65544, more than the 65536 bytes of the send buffer, so record 88 is left
    // out and the dump reports damage.
    const std::vector<Case> cases = {{false, 2, {83, 84}, 0, QMV_OK},
                                     {true, 2, {83, 88, 84}, 48, QMV_OK},
                                     {true, 5459, {83, 88, 84}, 65532, QMV_OK},
                                     {true, 5460, {83, 84}, 0, INFDU_EDAMAGED}};
    uint16_t number = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entries);
        // The count is stored even when the two pointers stay null, so in the first case it is the
        // unset pointers that hold record 88 back.
        std::memcpy(query.data() + 304, &c.entries, 4);
        ComCB_QueryData = c.set ? query.data() : nullptr;
        ComCB_SocketSendData = c.set ? send.data() : nullptr;
        dumptest::DumpDir dir;
        ASSERT_EQ(dir.open(number++), 0u);
        EXPECT_EQ(ComCB_Dump(1), c.rc);
        const std::vector<dumptest::Record> recs = dir.records();
        EXPECT_EQ(theirs(recs), c.ids);
        for (const dumptest::Record &r : recs)
            if (r.Id == 88) {
                EXPECT_EQ(r.Data.size(), c.length);
            }
    }
    // Both pointers lead into vectors of this test and must not outlive them.
    ComCB_QueryData = ComCB_SocketSendData = nullptr;
    tca->ProcessType = type;
}

// The debugger address of the running task's user: the settings' transaction, program and terminal match
// the task's or are empty, and the address is split at its first colon.
TEST_F(ObjectCache, ATaskLearnsTheDebuggerAddressItsUserSetUp) {
    TCA *tca = TasTA_MyTCA();
    void *level = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(TasPR_ProgramLevel), nullptr, 115, &level), QMV_OK);
    std::memset(level, 0, sizeof(TasPR_ProgramLevel));
    std::strcpy(static_cast<TasPR_ProgramLevel *>(level)->CurrentProg.ProgName, "OBJPGM");
    tca->Task.TasPR.CurrentLevel = static_cast<TasPR_ProgramLevel *>(level);
    // Five bytes are the four characters and their terminator; the terminal id below is copied
    // with its terminator in the same way.
    std::memcpy(tca->Task.TranId, "TRN1", 5);
    std::memcpy(tca->Task.FacilityId, "T1", 3);
    struct Case {
        const char *what, *user, *tran, *program, *term, *display;
        uint32_t disabled;
        int32_t rc;
        const char *host, *port;
    };
    // The settings always belong to USER1; user is the running task's. A filled transaction,
    // program or terminal must match the task's, and an empty one matches any. One character is
    // too short for an address, while a longer text without a colon is all host with an empty
    // port. With a:b:c the port keeps the second colon.
    const std::vector<Case> cases = {
        {"no user", "", "", "", "", "127.0.0.1:9000", 0, 1, "", ""},
        {"every task", "USER1", "", "", "", "127.0.0.1:9000", 0, 0, "127.0.0.1", "9000"},
        {"disabled", "USER1", "", "", "", "127.0.0.1:9000", 1, 1, "", ""},
        {"its own", "USER1", "TRN1", "OBJPGM", "T1", "h:1", 0, 0, "h", "1"},
        {"another transaction", "USER1", "TRN2", "", "", "h:1", 0, 1, "", ""},
        {"another program", "USER1", "", "PGMX", "", "h:1", 0, 1, "", ""},
        {"another terminal", "USER1", "", "", "T2", "h:1", 0, 1, "", ""},
        {"one character", "USER1", "", "", "", "h", 0, 1, "", ""},
        {"no colon", "USER1", "", "", "", "hostonly", 0, 0, "hostonly", ""},
        {"two colons", "USER1", "", "", "", "a:b:c", 0, 0, "a", "b:c"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PinDB_UserRequest set{};
        set.Op = PINDB_USER_SET;
        set.UserId = "USER1";
        std::strcpy(set.Settings.TranId, c.tran);
        std::strcpy(set.Settings.Program, c.program);
        std::strcpy(set.Settings.TermId, c.term);
        std::strcpy(set.Settings.Display, c.display);
        set.Settings.Disabled = c.disabled;
        kova_api_debug_config(5, &set);
        ASSERT_EQ(set.Status, 0u);
        std::strcpy(tca->Task.UserId, c.user);
        // Prefilled so that the refused cases prove something: both texts must come back empty,
        // not merely unchanged.
        char host[255] = "x", port[64] = "x";
        EXPECT_EQ(ComCB_TaskDebug(host, port), c.rc);
        EXPECT_STREQ(host, c.host);
        EXPECT_STREQ(port, c.port);
    }
    PinDB_UserRequest drop{};
    drop.Op = PINDB_USER_DELETE;
    drop.UserId = "USER1";
    kova_api_debug_config(5, &drop);
    char host[255], port[64];
    // The task's user is still USER1 from the last case, so the 1 comes from the deleted settings
    // and not from a missing user.
    EXPECT_EQ(ComCB_TaskDebug(host, port), 1) << "a user without settings";
    // The task lets go of the level before its storage is given back.
    tca->Task.TasPR.CurrentLevel = nullptr;
    StoRE_RegionDeallocate(level, 0);
}

// An error of an object request function: its symptom record's text and the caller's message.
TEST_F(ObjectCache, AnObjectRequestErrorLeavesASymptomAndItsMessage) {
    const char text[] =
        "Error raised in function 'ComCB_Commit': XP send response failure in IIOP Listener mirror";
    const size_t before = symptomCount(text);
    testing::internal::CaptureStderr();
    // The function name and the message are passed separately and joined in the symptom's text.
    // The 7 shows on the console as /0007 after the message id.
    ComCB_Exception(0x1CC15055u, 7, "ComCB_Commit", "XP send response failure in IIOP Listener mirror");
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(symptomCount(text), before + 1) << symptoms();
    EXPECT_NE(console.find("QMV115021E/0007"), std::string::npos) << console;
}

// The reader of a definition's service text over mutated texts: never past its field, an accepted one has a
// port, and a P= value never shows in the masked text, whether the text is read or refused.
TEST_F(ObjectCache, ServiceTextFuzz) {
    const std::vector<std::string> seeds = {"IIOP/ port = 9100 / u = USER1 / T=OBJ1/NOINIT",
                                            "IIOP/PORT=9100/P=secret/U=USER1",
                                            "IIOP/P=ab/P=cd",
                                            "9100",
                                            "IIOP/PORT=http/NOINIT",
                                            "IIOP//PORT=1//T=A"};
    // A fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937 random(149);
    for (int i = 0; i < 3000; ++i) {
        RegLI_IEntry li = iiopListener("");
        std::string text = kovatest::mutate(seeds[size_t(i) % seeds.size()], random);
        // Hits 31 of the 3000 rounds, from 0 to 2910, and fills the field to its last byte.
        if (i % 97 == 0) text.assign(sizeof li.TCPService, 'P'); // no terminator in the field
        // Copied with a bound and without adding a terminator, which is why the text does not go
        // through iiopListener: its plain string copy would overrun the field with a long
        // mutation.
        std::memcpy(li.TCPService, text.data(), std::min(text.size(), sizeof li.TCPService));
        // Zeroed each round, so a port that is not 0 must come from this text.
        ComCB_QueryArea q{};
        std::string masked;
        const bool ok = comcb::readService(&li, &q, masked);
        if (ok) {
            EXPECT_NE(q.Port, 0) << text;
        }
        EXPECT_LE(masked.size(), sizeof li.TCPService);
        // A mutation may have broken up the keyword or the value, so the check applies when
        // P=secret is still whole. It does not depend on ok, as refused texts are shown to the
        // operator too.
        if (text.find("P=secret") != std::string::npos) {
            EXPECT_EQ(masked.find("secret"), std::string::npos) << text;
        }
    }
}

} // namespace
