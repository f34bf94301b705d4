// Debugger attach in the host of a region: the configuration requests through the command interface's
// configuration entry (switch-on, the tool's pid update, switch-off, configuration keys, user settings), the
// attach decision over the task's terminal, transaction and program entries, the key chain's self-check,
// and the debug records of a dump.
#include "inf/du/test/dumpfile.h"
#include "kon/co/conco_rca.h"
#include "kon/ts/test/sched_region.h"
#include "pin/ca/kova_api.h"
#include "pin/db/pindb.h"
#include "platform/toolkit/ombrix.h"
#include "reg/co/regco.h"
#include "reg/pr/regpr.h"
#include "reg/te/regte.h"
#include "reg/tr/regtr.h"
#include "reg/us/regus.h"
#include "ter/sh/tersh.h"

#include <arpa/inet.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace pindb_host_test {

template <class E> void insert(int32_t Class, const char *key, E &entry) {
    schedtest::insertEntry(Class, key, entry);
}
void *entryOf(int32_t Class, const char *key) {
    return schedtest::installedEntry(Class, key);
}

PinDB_DebugBlock *blockOf(int32_t Class, const char *key) {
    void *e = entryOf(Class, key);
    switch (Class) {
    case REGDC_CLASS_TE:
        return static_cast<PinDB_DebugBlock *>(static_cast<RegTE_IEntry *>(e)->DebugBlock.get());
    case REGDC_CLASS_CO:
        return static_cast<PinDB_DebugBlock *>(static_cast<RegCO_IEntry *>(e)->DebugBlock.get());
    case REGDC_CLASS_TR:
        return static_cast<PinDB_DebugBlock *>(static_cast<RegTR_IEntry *>(e)->DebugAttach.get());
    default:
        return static_cast<PinDB_DebugBlock *>(static_cast<RegPR_IEntry *>(e)->DebugRecord.get());
    }
}

std::unique_ptr<PinDB_ConfigRequest> configure(uint32_t type, uint32_t sw, uint16_t mask) {
    auto r = std::make_unique<PinDB_ConfigRequest>();
    r->Type = type;
    r->Switch = sw;
    r->Mask = mask;
    return r;
}

std::unique_ptr<PinDB_CADBRequest> cadb(uint32_t op, const char *key, const char *user) {
    auto r = std::make_unique<PinDB_CADBRequest>();
    r->Op = op;
    std::strcpy(r->Key, key);
    std::strcpy(r->UserId, user);
    return r;
}

std::string messages(const PinDB_ConfigRequest &r) {
    std::string all;
    for (uint16_t i = 0; i < r.MessageCount && i < PINDB_MESSAGES; ++i)
        all += std::string(r.Messages[i]) + "\n";
    return all;
}

// The running task of this process: its number, transaction (of transaction key 2), terminal and user.
void runAs(EIB *eib, uint8_t number, const char *tran, const char *term, const char *user) {
    TCA_Task &t = TasTA_MyTCA()->Task;
    std::strcpy(t.TranId, tran);
    std::strcpy(t.FacilityId, term);
    std::strcpy(t.UserId, user);
    t.TCACache.TSLKey[0] = 2;
    eib->EIBTASKN[3] = number;
    t.EIBPtr = eib;
}

// The records of debugger attach's ids among the records, in order, with their lengths.
std::vector<std::pair<uint16_t, size_t>> debugRecords(const std::vector<dumptest::Record> &records) {
    std::vector<std::pair<uint16_t, size_t>> out;
    for (const dumptest::Record &r : records)
        if ((r.Id >= 42 && r.Id <= 50) || r.Id == 95) out.emplace_back(r.Id, r.Data.size());
    return out;
}

} // namespace pindb_host_test

using namespace pindb_host_test;
using schedtest::RegionHostTest;

KOVATEST_CHILD(pindb_host) {
    RegRE_IEntry def = schedtest::definition();
    def.AllowDebugging = 1;
    KOVATEST_CHILD_CHECK(schedtest::startRegion(def));
    PinDB_Startup();
    RCA *rca = ConCO_RCAptr;
    KOVATEST_CHILD_CHECK(rca->PinDB_DebugAllowed == 1 && rca->PinDB_DebugConfigured == 0);
    KOVATEST_CHILD_CHECK(PinDB_IsDebuggerAllowed() == 1 && PinDB_IsCADBConfigured() == 0);
    KOVATEST_CHILD_CHECK(PinDB_CADBIntrospect(0) == 0);

    // Terminals, connections and users of this host take no part of their owners' installs.
    auto &callbacks = TasTA_MyTCA()->Perm.RegDC.ClassCallbacks;
    for (int32_t c : {REGDC_CLASS_TE, REGDC_CLASS_CO, REGDC_CLASS_US})
        callbacks[c][REGDC_CB_PROCESSINSERT] = callbacks[c][REGDC_CB_POSTINSERT] = 0;
    for (const char *id : {"T1", "T2"}) {
        RegTE_IEntry term{};
        insert(REGDC_CLASS_TE, id, term);
    }
    RegCO_IEntry conn{};
    insert(REGDC_CLASS_CO, "S1", conn);
    // DBGU holds transaction key 2, OTHR only the public one.
    for (const char *id : {"DBGU", "OTHR"}) {
        RegUS_IEntry user{};
        user.TSLKeyList[0] = std::strcmp(id, "DBGU") == 0 ? 2 : 0;
        insert(REGDC_CLASS_US, id, user);
    }
    for (const char *id : {"P1", "KJWX"}) {
        RegPR_IEntry program{};
        insert(REGDC_CLASS_PR, id, program);
    }
    schedtest::defineTransaction("TST1", 0, 0, "P1");
    schedtest::defineTransaction("CSMT", 0, 0, "P1");

    // Switch-on of T1: a block in use with the display and the debugging user; again: in use, refused.
    auto on = configure(0, 0, 2);
    std::strcpy(on->TermId, "T1");
    std::strcpy(on->Display, "127.0.0.1:8001");
    std::strcpy(on->UserId, "DBGU");
    kova_api_debug_config(-1, on.get());
    const PinDB_DebugBlock *t1 = blockOf(REGDC_CLASS_TE, "T1");
    KOVATEST_CHILD_CHECK(t1 != nullptr && t1->State == 2 && t1->Pid == 0);
    KOVATEST_CHILD_CHECK(std::string(t1->Display) == "127.0.0.1:8001" && std::string(t1->UserId) == "DBGU");
    KOVATEST_CHILD_CHECK(on->Configured == 2 && on->Status == 0 && on->MessageCount == 0);
    auto again = configure(0, 0, 2);
    std::strcpy(again->TermId, "T1");
    std::strcpy(again->Display, "127.0.0.1:9009");
    std::strcpy(again->UserId, "OTHR");
    kova_api_debug_config(-1, again.get());
    KOVATEST_CHILD_CHECK(again->Status == 2 && again->MessageCount == 1 && again->Configured == 0);
    KOVATEST_CHILD_CHECK(messages(*again).find("QMV104046E") != std::string::npos);
    KOVATEST_CHILD_CHECK(messages(*again).find("T1") != std::string::npos);
    KOVATEST_CHILD_CHECK(std::string(t1->Display) == "127.0.0.1:8001" && std::string(t1->UserId) == "DBGU");

    // A display longer than the block's field is cut to it.
    auto longer = configure(0, 0, 16);
    std::strcpy(longer->Program, "P1");
    std::memset(longer->Display, 'x', sizeof longer->Display); // no terminator at all
    std::strcpy(longer->UserId, "DBGU");
    kova_api_debug_config(-1, longer.get());
    const PinDB_DebugBlock *p1 = blockOf(REGDC_CLASS_PR, "P1");
    KOVATEST_CHILD_CHECK(p1 != nullptr && p1->State == 2 && std::strlen(p1->Display) == 40);

    // The tool's pid update: T1 started (pid 4242), S1 lost (no block: nothing), the region configured; the
    // program's debugger did not start either: its block is off.
    auto pids = configure(1, 0, 2 | 4 | 16);
    pids->Configured = 2 | 4 | 16;
    pids->Started = 2;
    std::strcpy(pids->TermId, "T1");
    pids->TermPid = 4242;
    std::strcpy(pids->SysId, "S1");
    std::strcpy(pids->Program, "P1");
    kova_api_debug_config(-1, pids.get());
    KOVATEST_CHILD_CHECK(t1->State == 1 && t1->Pid == 4242);
    KOVATEST_CHILD_CHECK(blockOf(REGDC_CLASS_CO, "S1") == nullptr && p1->State == 0);
    KOVATEST_CHILD_CHECK(rca->PinDB_DebugConfigured == 1 && rca->PinDB_ExternalDebugger == 0);

    // Switch-off of a terminal without a block: no debugger, its bit of Started cleared.
    auto off = configure(0, 1, 2);
    off->Started = 2 | 16;
    std::strcpy(off->TermId, "T2");
    kova_api_debug_config(-1, off.get());
    KOVATEST_CHILD_CHECK(off->Status == 2 && off->Started == 16);
    KOVATEST_CHILD_CHECK(messages(*off).find("QMV104042W") != std::string::npos);

    dumptest::LowArea low(4096); // the task's EIB is task storage, below 4 GiB
    KOVATEST_CHILD_CHECK(low.base() != nullptr);
    EIB *eib = low.at<EIB>(0);

    // The attach decision of TST1 from T1 running P1: the terminal's free block is taken, the debugger
    // address set, the task debug record filled.
    runAs(eib, 1, "TST1", "T1", "DBGU");
    KOVATEST_CHILD_CHECK(PinDB_AttachRequired("P1", nullptr) == 1);
    KOVATEST_CHILD_CHECK(t1->State == 2);
    KOVATEST_CHILD_CHECK(PinDB_DebuggerHost == inet_addr("127.0.0.1") && PinDB_DebuggerPort == 8001);
    const auto *record = static_cast<PinDB_TaskDebugRecord *>(TasTA_MyTCA()->Perm.DebugConfig.get());
    KOVATEST_CHILD_CHECK(record != nullptr && record->State == 1 && record->Pid == 4242 && record->Kind == 0);
    KOVATEST_CHILD_CHECK(std::string(record->Name) == "T1");
    // In use: the search stops there, with the display of what it looked at.
    char display[41] = {};
    KOVATEST_CHILD_CHECK(PinDB_AttachRequired("P1", display) == 0 &&
                         std::string(display) == "127.0.0.1:8001");
    PinDB_AttachFailed("P1");
    KOVATEST_CHILD_CHECK(t1->State == 1);
    // A program "KJW..." and a built-in transaction take nothing.
    KOVATEST_CHILD_CHECK(PinDB_AttachRequired("KJWX", nullptr) == 0 && t1->State == 1);
    runAs(eib, 2, "CSMT", "T1", "DBGU");
    KOVATEST_CHILD_CHECK(PinDB_AttachRequired("P1", nullptr) == 0 && t1->State == 1);
    // Without a terminal, only the transaction and program levels: none has a free block.
    runAs(eib, 3, "TST1", "", "DBGU");
    KOVATEST_CHILD_CHECK(PinDB_AttachRequired("P1", nullptr) == 0 && t1->State == 1);

    // A debugging user that security refuses the transaction: the block is free again, and the task's next
    // program asks nothing; the next task asks again.
    auto t2 = configure(0, 0, 2);
    std::strcpy(t2->TermId, "T2");
    std::strcpy(t2->Display, "127.0.0.1:8004");
    std::strcpy(t2->UserId, "OTHR");
    kova_api_debug_config(-1, t2.get());
    auto t2pid = configure(1, 0, 2);
    t2pid->Configured = t2pid->Started = 2;
    std::strcpy(t2pid->TermId, "T2");
    t2pid->TermPid = 4343;
    kova_api_debug_config(-1, t2pid.get());
    PinDB_DebugBlock *t2block = blockOf(REGDC_CLASS_TE, "T2");
    KOVATEST_CHILD_CHECK(t2block != nullptr && t2block->State == 1);
    runAs(eib, 4, "TST1", "T2", "DBGU");
    KOVATEST_CHILD_CHECK(PinDB_AttachRequired("P1", nullptr) == 0 && t2block->State == 1);
    KOVATEST_CHILD_CHECK(record->RefusedTask != 0 && record->State == 1 && std::string(record->Name) == "T1");
    t2block->UserId[0] = '\0'; // security would now refuse differently: the mark decides first
    KOVATEST_CHILD_CHECK(PinDB_AttachRequired("P1", nullptr) == 0 && t2block->State == 1);
    std::strcpy(t2block->UserId, "DBGU");
    runAs(eib, 5, "TST1", "T2", "DBGU");
    KOVATEST_CHILD_CHECK(PinDB_AttachRequired("P1", nullptr) == 1 && t2block->State == 2);
    KOVATEST_CHILD_CHECK(record->Pid == 4343 && std::string(record->Name) == "T2");

    // Inside a task a request may configure only for the task's own user.
    // (as an application server's task thread in region code, which makes the request without entering)
    ConCO_ProcIsAppServer = 1;
    TasTA_TheTCA = TasTA_MyTCA();
    const drav_Thread thread = TasTA_TheTCA->TaskThread;
    TasTA_TheTCA->TaskThread = drav_ThreadSelf();
    auto foreign = configure(0, 0, 8);
    std::strcpy(foreign->TranId, "TST1");
    std::strcpy(foreign->Display, "10.9.9.9:1");
    std::strcpy(foreign->UserId, "OTHR");
    kova_api_debug_config(-1, foreign.get());
    KOVATEST_CHILD_CHECK(blockOf(REGDC_CLASS_TR, "TST1") == nullptr && foreign->Configured == 0);
    KOVATEST_CHILD_CHECK(messages(*foreign).find("QMV104110E") != std::string::npos);
    auto unchecked = cadb(PINDB_CADB_CONFIGURE, "K9.OTHR", "OTHR");
    unchecked->NoUserCheck = 1;
    kova_api_debug_config(1, unchecked.get());
    KOVATEST_CHILD_CHECK(unchecked->Result == 2 && PinDB_IsCADBConfigured() == 0);
    // Its own user's switch-on without a display takes the one of the client's profile file.
    char profile[] = "/tmp/kovatest.profileXXXXXX";
    const int fd = mkstemp(profile);
    KOVATEST_CHILD_CHECK(fd >= 0);
    const std::string lines = "NAME client\nHOST h\nDISPLAY 127.0.0.1:8005\r\n";
    KOVATEST_CHILD_CHECK(::write(fd, lines.data(), lines.size()) == ssize_t(lines.size()));
    close(fd);
    auto *details = low.at<TerSH_TerminalDetails>(512);
    std::strcpy(low.at<char>(1024), profile);
    details->Strings[6] = low.at<const char>(1024);
    TasTA_TheTCA->TermDetails = details;
    auto own = configure(0, 0, 8);
    std::strcpy(own->TranId, "TST1");
    std::strcpy(own->UserId, "DBGU");
    kova_api_debug_config(-1, own.get());
    unlink(profile);
    TasTA_TheTCA->TermDetails = nullptr;
    const PinDB_DebugBlock *tst1 = blockOf(REGDC_CLASS_TR, "TST1");
    KOVATEST_CHILD_CHECK(own->Configured == (8 | 1) && tst1->State == 2);
    KOVATEST_CHILD_CHECK(std::string(tst1->Display) == "127.0.0.1:8005" &&
                         std::string(own->ProfilePath) == profile);
    ConCO_ProcIsAppServer = 0;
    TasTA_TheTCA->TaskThread = thread;
    runAs(eib, 0, "", "", "");

    // Configuration keys: a key bound to its user, a second key for the same user refused unless unchecked.
    auto k1 = cadb(PINDB_CADB_CONFIGURE, "K1.DBGU", "DBGU");
    std::strcpy(k1->Display, "127.0.0.1:8002");
    std::strcpy(k1->TermId, "T1");
    kova_api_debug_config(1, k1.get());
    KOVATEST_CHILD_CHECK(k1->Result == 0 && k1->Mask == 2);
    KOVATEST_CHILD_CHECK(
        std::string(static_cast<RegUS_IEntry *>(entryOf(REGDC_CLASS_US, "DBGU"))->DebugKey) == "K1.DBGU");
    auto k2 = cadb(PINDB_CADB_CONFIGURE, "K2.DBGU", "DBGU");
    std::strcpy(k2->TermId, "T1");
    std::strcpy(k2->SysId, "S1");
    kova_api_debug_config(1, k2.get());
    KOVATEST_CHILD_CHECK(k2->Result == 2);
    k2->NoUserCheck = 1;
    kova_api_debug_config(1, k2.get());
    KOVATEST_CHILD_CHECK(k2->Result == 0 && k2->Mask == (2 | 4));
    auto check = cadb(PINDB_CADB_CHECK, "K1.DBGU", "");
    kova_api_debug_config(1, check.get());
    KOVATEST_CHILD_CHECK(check->Result == 0 && std::string(check->Display) == "127.0.0.1:8002");
    const char *found = PinDB_IsDebugConfigured("T1", "", "", "", "DBGU");
    KOVATEST_CHILD_CHECK(found != nullptr && std::string(found) == "127.0.0.1:8002");
    KOVATEST_CHILD_CHECK(PinDB_IsDebugConfigured("T2", "", "", "", "DBGU") == nullptr);
    auto validate = cadb(PINDB_CADB_VALIDATE, "", "NOSUCH");
    kova_api_debug_config(1, validate.get());
    KOVATEST_CHILD_CHECK(validate->Result == 2);
    auto unknownOp = cadb(4, "K1.DBGU", "DBGU");
    kova_api_debug_config(1, unknownOp.get());
    KOVATEST_CHILD_CHECK(unknownOp->Result == 2);

    // The self-check: a damaged system record of the second key is named; the walk stops there.
    PinDB_HashEntry *second = PinDB_FindCADBKey("K2.DBGU");
    KOVATEST_CHILD_CHECK(second != nullptr && second->Systems);
    std::memcpy(second->Systems->EyeCatcher, "QMV104XX", 8);
    KOVATEST_CHILD_CHECK(PinDB_CADBIntrospect(0) == PINDB_RC_DAMAGED);
    std::memcpy(second->Systems->EyeCatcher, "QMV104SY", 8);
    KOVATEST_CHILD_CHECK(PinDB_CADBIntrospect(0) == 0);
    KOVATEST_CHILD_CHECK(kovatest::abends([] { PinDB_CADBIntrospect(1); }));

    // A deleted terminal leaves both keys, which stay (with the system only, or empty), and its debug block
    // goes with it.
    KOVATEST_CHILD_CHECK(RegDC_DeleteRun(REGDC_CLASS_TE, "T1") == QMV_OK);
    KOVATEST_CHILD_CHECK(PinDB_FindCADBKey("K2.DBGU") != nullptr && !PinDB_FindCADBKey("K2.DBGU")->Terminals);
    KOVATEST_CHILD_CHECK(PinDB_UnconfigureResource("T1", PINDB_KIND_TERMINAL) == 0);
    KOVATEST_CHILD_CHECK(RegDC_DeleteRun(REGDC_CLASS_PR, "P1") == QMV_OK); // with its block
    KOVATEST_CHILD_CHECK(PinDB_FindCADBKey("K1.DBGU") != nullptr && !PinDB_FindCADBKey("K1.DBGU")->Terminals);
    // Unconfigure naming only the key removes it whole; a key without an entry clears the mask bits.
    auto remove = cadb(PINDB_CADB_UNCONFIGURE, "K2.DBGU", "");
    kova_api_debug_config(1, remove.get());
    KOVATEST_CHILD_CHECK(remove->Result == 0 && remove->KeyDeleted == 1 &&
                         PinDB_FindCADBKey("K2.DBGU") == nullptr);
    auto none = cadb(PINDB_CADB_UNCONFIGURE, "K7.DBGU", "");
    none->Mask = 0xFF;
    kova_api_debug_config(1, none.get());
    KOVATEST_CHILD_CHECK(none->Result == 0 && none->Mask == (0xFF & ~(2 | 4 | 8 | 16)));

    // A user's own settings: set, get, delete, get; an unknown user fails.
    PinDB_UserRequest user{};
    user.UserId = "DBGU";
    user.Op = PINDB_USER_SET;
    std::strcpy(user.Settings.TranId, "TST1");
    std::strcpy(user.Settings.Display, "127.0.0.1:8003");
    kova_api_debug_config(5, &user);
    KOVATEST_CHILD_CHECK(user.Status == 0);
    PinDB_UserRequest get{};
    get.UserId = "DBGU";
    get.Op = PINDB_USER_GET;
    kova_api_debug_config(5, &get);
    KOVATEST_CHILD_CHECK(get.Status == 0 && std::memcmp(&get.Settings, &user.Settings, 80) == 0);
    PinDB_UserRequest del{};
    del.UserId = "DBGU";
    del.Op = PINDB_USER_DELETE;
    kova_api_debug_config(5, &del);
    KOVATEST_CHILD_CHECK(del.Status == 0);
    kova_api_debug_config(5, &get);
    const PinDB_UserSettings zero{};
    KOVATEST_CHILD_CHECK(get.Status == 1 && std::memcmp(&get.Settings, &zero, 80) == 0);
    get.UserId = "NOSUCH";
    kova_api_debug_config(5, &get);
    KOVATEST_CHILD_CHECK(get.Status == 2);
    get.UserId = "DBGU";
    get.Op = 3;
    kova_api_debug_config(5, &get);
    KOVATEST_CHILD_CHECK(get.Status == 2);

    // Dumps: the region flags and the key mutex with the chain's head (system dump), the task debug record
    // (the task's part), and a terminal entry's debug block; a connection without one writes nothing.
    {
        dumptest::DumpDir dir;
        KOVATEST_CHILD_CHECK(dir.open(1) == 0);
        KOVATEST_CHILD_CHECK(PinDB_Dump(0) == 0 && PinDB_Dump(1) == 0 && PinDB_Dump(7) == 0);
        KOVATEST_CHILD_CHECK(PinDB_RegPrivateDump("T2", entryOf(REGDC_CLASS_TE, "T2"), REGDC_CLASS_TE) == 0);
        KOVATEST_CHILD_CHECK(PinDB_RegPrivateDump("S1", entryOf(REGDC_CLASS_CO, "S1"), REGDC_CLASS_CO) == 0);
        const std::vector<std::pair<uint16_t, size_t>> expected = {
            {45, 0}, {47, 12}, {95, 64}, {46, 0}, {48, 0}, {50, 36}, {49, 0}, {42, 0}, {44, 60}, {43, 0}};
        KOVATEST_CHILD_CHECK(debugRecords(dir.records()) == expected);
    }
    return 0;
}

TEST_F(RegionHostTest, DebugConfigurationRequestsTheAttachDecisionAndTheDebugRecords) {
    EXPECT_EQ(kovatest::runChild("pindb_host"), 0);
}
