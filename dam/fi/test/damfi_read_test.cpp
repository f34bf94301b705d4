// READ through the command's handler over the test switch: the first READ opens the file once, plain READs
// of a unit of work share one FRTE and handle until syncpoint, READ UPDATE holds until syncpoint, the
// request checks and the switch's codes give their conditions, the retry rule, and program areas that are
// checked whole before anything is read.
#include "dam/fi/test/damfi_region.h"
#include "pin/ca/kova_api.h"

#include <array>
#include <functional>

#include <sys/mman.h>
#include <unistd.h>

using namespace fctest;

namespace damfi_read_test {

class DamFIRead : public FileControl {};

TEST_F(DamFIRead, TheFirstReadOpensTheFileOnceAndAShortLengthGetsLengerrWithTheRecordsLength) {
    // The helper makes the first READ. The statistics below are taken before the second READ, so
    // each is still 1, and a READ that ended in LENGERR is counted like any other.
    expectShortReadGetsLengerr("FILA", 2);

    RegFI_IEntry *e = file("FILA");
    EXPECT_EQ(e->OpenInRegion, 1u);
    EXPECT_EQ(e->FileOrganisation, uint32_t(DAMFI_ORG_KSDS));
    EXPECT_EQ(e->Stats[DAMFI_STAT_OPEN].Value, 1u);
    EXPECT_EQ(e->Stats[DAMFI_STAT_READ].Value, 1u);
    EXPECT_EQ(ConCO_RCAptr->DamFI_RCA.RegionStats[DAMFI_STAT_READ].Value, 1u);
    EXPECT_EQ(ConCO_RCAptr->DamFI_RCA.RegionStats[DAMFI_STAT_READ].Kind, 0x20007u);
    std::string got;
    EXPECT_EQ(readKey("FILA", key(3), &got), QMV_OK);
    EXPECT_EQ(got, record(3));
    // Still one after two READs: the second found the file open and did not ask the switch for it
    // by name again.
    EXPECT_EQ(KovaSwTest_Count("GetHandleByName"), 1u);
    EXPECT_EQ(std::string(task().EIBPtr->EIBDS, 8), "FILA    ");
}

// The command's file name as the EIB and the task file record show it: blank-padded and zero-filled, the
// bytes after its terminator in the command's field never part of it.
TEST_F(DamFIRead, TheFileNameIsTakenUpToItsTerminatorIntoTheEIBAndTheRecord) {
    struct Case {
        // Eight bytes of name and one for the terminator. The cases put the terminator at
        // different places with other letters after it, and the last one fills all eight name
        // bytes.
        std::array<char, 9> field;
        const char *eib;
    };
    const Case cases[] = {
        {{'F', 'I', 'L', 'A', 0, 'X', 'Y', 'Z', 0}, "FILA    "},
        {{'Q', 0, 'R', 'S', 'T', 'U', 'V', 'W', 0}, "Q       "},
        {{'N', 'O', 'S', 'U', 'C', 'H', 'F', 0, 'X'}, "NOSUCHF "},
        {{'N', 'O', 'S', 'U', 'C', 'H', 'F', 'I', 0}, "NOSUCHFI"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.eib);
        char area[64] = {};
        std::string rid = key(1);
        Command c(KOVA_FN_READ, "");
        // The nine bytes are copied over the built command because a name given as a C string
        // would end at its first zero and could not carry the bytes behind it.
        std::memcpy(c.o->Values.FILE.Str, k.field.data(), 9);
        c.into(area).ridfld(rid.data());
        const uint32_t rc = run(c);
        EXPECT_EQ(std::string(task().EIBPtr->EIBDS, 8), k.eib);
        EXPECT_EQ(std::string(task().EIBPtr->EIBRSRCE, 8), k.eib);
        // The names other than FILA are not installed. Their commands are refused, yet the EIB
        // must already show the name, which is why it is checked before this branch.
        if (std::strncmp(k.eib, "FILA", 4) != 0) {
            EXPECT_EQ(rc, QMV_CONDITION);
            EXPECT_EQ(resp(), uint32_t(KOVA_RESP_FILENOTFOUND));
            continue;
        }
        ASSERT_EQ(rc, QMV_OK);
        // FILA is the first case, so the head of the task's list can only be its record here.
        const DamFI_TaskFile *tf = task().TCA_DamFI.TCAList.get();
        ASSERT_NE(tf, nullptr);
        // All nine bytes are compared: the record fills the rest with zeros where the EIB has
        // blanks, and the X, Y and Z behind the terminator must be gone.
        EXPECT_EQ(std::string(tf->FileName, 9), std::string("FILA\0\0\0\0\0", 9));
    }
}

TEST_F(DamFIRead, PlainReadsOfAUnitOfWorkShareOneFRTEUntilSyncpointAndTheNextUnitRegistersAgain) {
    // Four READs, the last going back to a key already read, must need only one duplicated handle
    // between them.
    for (int n : {1, 2, 3, 1})
        ASSERT_EQ(readKey("FILA", key(n)), QMV_OK) << n;
    RegFI_IEntry *e = file("FILA");
    EXPECT_EQ(e->FRTECount, 1u);
    EXPECT_EQ(KovaSwTest_Count("DupHandle"), 1u);
    EXPECT_EQ(task().TCA_DamFI.Registered, 1u);
    ASSERT_EQ(syncpoint(), QMV_OK);
    EXPECT_EQ(e->FRTECount, 0u);
    EXPECT_FALSE(e->FRTEBrowse);
    EXPECT_EQ(KovaSwTest_Count("FreeHandle"), 1u);
    EXPECT_EQ(KovaSwTest_LiveHandles(), 0u);
    EXPECT_EQ(task().TCA_DamFI.Registered, 0u);
    // The syncpoint leaves the task file record on the list and only marks it unused. The next
    // unit of work takes it up again but duplicates a new handle, hence the count of 2 and the
    // null Next below.
    EXPECT_FALSE(task().TCA_DamFI.TCAList->InUse);
    ASSERT_EQ(readKey("FILA", key(1)), QMV_OK);
    EXPECT_EQ(task().TCA_DamFI.Registered, 1u);
    EXPECT_EQ(KovaSwTest_Count("DupHandle"), 2u);
    EXPECT_EQ(task().TCA_DamFI.TCAList->Next.get(), nullptr) << "one task file record per file";
}

TEST_F(DamFIRead, ReadUpdateHoldsTheRecordUntilSyncpointUnderEveryNameOfItsTable) {
    ASSERT_EQ(readKey("FILA", key(1), nullptr, true), QMV_OK);
    RegFI_IEntry *e = file("FILA");
    ASSERT_NE(e->FRTEBrowse.get(), nullptr);
    // The update's FRTE carries what a later REWRITE or DELETE without RIDFLD has to go by: the
    // use, the record's length and key, and a handle in the read-for-update state.
    const FRTE *f = static_cast<const FRTE *>(e->FRTEBrowse.get());
    EXPECT_EQ(f->FRTEUse, uint32_t(DAMFI_FRTEUSE_UPDATE));
    EXPECT_EQ(f->UpdateLength, 40);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(f->Key), 8), key(1));
    EXPECT_EQ(DamFS_HandleState(f->Handle.get()), uint32_t(DAMFS_STATE_READUPDATE));
    EXPECT_EQ(readKey("FILA", key(2), nullptr, true), QMV_CONDITION);
    EXPECT_EQ(resp(), 16u);
    // The refusal goes by the data set, not by the file name. FILB has no update of its own, but
    // the one held through FILA blocks it.
    EXPECT_EQ(readKey("FILB", key(2), nullptr, true), QMV_CONDITION) << "the same table under another name";
    EXPECT_EQ(resp(), 16u);
    EXPECT_EQ(readKey("FILA", key(2)), QMV_OK) << "a plain READ beside the update";
    EXPECT_EQ(e->FRTECount, 2u) << "the held handle is not reused";

    ASSERT_EQ(syncpoint(), QMV_OK);
    EXPECT_EQ(KovaSwTest_Count("UnlockAtSyncpoint"), 1u);
    EXPECT_EQ(KovaSwTest_Count("FreeHandle"), 2u);
    EXPECT_EQ(e->FRTECount, 0u);
    // Key 2 was refused above while key 1 was held. That it succeeds now shows that the syncpoint
    // ended the hold, not just the handle.
    EXPECT_EQ(readKey("FILA", key(2), nullptr, true), QMV_OK);
}

TEST_F(DamFIRead, AReadUpdateThatFindsNothingHoldsNothing) {
    EXPECT_EQ(readKey("FILA", key(9), nullptr, true), QMV_CONDITION);
    EXPECT_EQ(resp(), 13u);
    // The FRTE made for the request outlives the miss, but its use is changed to one that only
    // waits for the syncpoint. If UpdateHeld stayed set, the READ UPDATE of key 1 at the end would
    // be refused within this same unit of work.
    EXPECT_FALSE(task().TCA_DamFI.TCAList->UpdateHeld);
    const FRTE *f = static_cast<const FRTE *>(file("FILA")->FRTEBrowse.get());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->FRTEUse, uint32_t(DAMFI_FRTEUSE_LEAVE_UNTIL_SYNCPOINT));
    EXPECT_EQ(readKey("FILA", key(1), nullptr, true), QMV_OK);
}

TEST_F(DamFIRead, RequestsAndSwitchAnswersGiveTheirConditions) {
    // Names another system and switches the option on. It works on a command already built, so
    // cases can combine it with KEYLENGTH or RBA.
    const auto remoteSys = [](Command &c) {
        std::strcpy(c.o->Values.SYSID.Str, "REMO");
        c.on(DAMFI_OPT_SYSID);
    };
    struct Case {
        const char *what;
        const char *file;
        // Answers the switch is to give, as pairs of operation and code, each used up by one call.
        std::vector<std::pair<const char *, uint32_t>> script;
        std::function<void(Command &)> options;
        uint32_t result, resp;
        uint32_t reads; // read calls of the switch
    };
    // The read count tells the retry rule apart from the response. A lost server or stale
    // descriptor is tried once more, so one scripted failure gives success after 2 reads, and two
    // give an error, also after 2. The other scripted codes stop after 1 read. A count of 0 means
    // the request was refused before the switch was asked for a record.
    const Case cases[] = {
        {"missing key", "FILA", {}, [](Command &) {}, QMV_CONDITION, KOVA_RESP_NOTFND, 1},
        {"GTEQ past the last key",
         "FILA",
         {},
         [](Command &c) { c.on(DAMFI_OPT_GTEQ); },
         QMV_CONDITION,
         KOVA_RESP_NOTFND,
         1},
        {"unknown file", "NOFILE", {}, [](Command &) {}, QMV_CONDITION, KOVA_RESP_FILENOTFOUND, 0},
        {"not readable", "NOREAD", {}, [](Command &) {}, QMV_CONDITION, KOVA_RESP_INVREQ, 0},
        {"KSDS with RBA",
         "FILA",
         {},
         [](Command &c) { c.on(DAMFI_OPT_RBA); },
         QMV_CONDITION,
         KOVA_RESP_INVREQ,
         0},
        {"ESDS without RBA", "FILE", {}, [](Command &) {}, QMV_CONDITION, KOVA_RESP_INVREQ, 0},
        {"RRDS without RRN", "FILR", {}, [](Command &) {}, QMV_CONDITION, KOVA_RESP_INVREQ, 0},
        {"KEYLENGTH short, not generic",
         "FILA",
         {},
         [](Command &c) { c.keyLength(7); },
         QMV_CONDITION,
         KOVA_RESP_INVREQ,
         0},
        {"KEYLENGTH negative",
         "FILA",
         {},
         [](Command &c) { c.keyLength(-1); },
         QMV_CONDITION,
         KOVA_RESP_INVREQ,
         0},
        {"GENERIC EQUAL KEYLENGTH 0",
         "FILA",
         {},
         [](Command &c) { c.keyLength(0).on(DAMFI_OPT_GENERIC).on(DAMFI_OPT_EQUAL); },
         QMV_CONDITION,
         KOVA_RESP_NOTFND,
         0},
        {"lost server once", "FILA", {{"ReadByKey", 0x0CA0000Fu}}, [](Command &) {}, QMV_OK, 0, 2},
        {"lost server twice",
         "FILA",
         {{"ReadByKey", 0x0CA0000Fu}, {"ReadByKey", 0x0CA0000Fu}},
         [](Command &) {},
         QMV_CONDITION,
         KOVA_RESP_IOERR,
         2},
        {"stale descriptor twice",
         "FILA",
         {{"ReadByKey", 0x0CA0000Du}, {"ReadByKey", 0x0CA0000Du}},
         [](Command &) {},
         QMV_CONDITION,
         KOVA_RESP_ILLOGIC,
         2},
        {"data store error, no retry",
         "FILA",
         {{"ReadByKey", 0x0CA00004u}},
         [](Command &) {},
         QMV_CONDITION,
         KOVA_RESP_IOERR,
         1},
        {"an unlisted code",
         "FILA",
         {{"ReadByKey", 0x0CA0000Eu}},
         [](Command &) {},
         QMV_CONDITION,
         KOVA_RESP_ILLOGIC,
         1},
        {"duplicate key delivered",
         "FILA",
         {{"ReadByKey", 0x0C800001u}},
         [](Command &) {},
         QMV_CONDITION,
         KOVA_RESP_DUPKEY,
         1},
        {"deadlock", "FILA", {{"ReadByKey", 0x0CC00001u}}, [](Command &) {}, QMV_ABEND, 0, 1},
        // Shipped by SYSID no definition here gives the key's length: without KEYLENGTH the request is
        // refused; with it, it goes to a system this region has no connection to.
        {"SYSID of another system, no KEYLENGTH", "FILA", {}, remoteSys, QMV_CONDITION, KOVA_RESP_INVREQ, 0},
        {"SYSID of another system, KEYLENGTH",
         "FILA",
         {},
         [remoteSys](Command &c) { remoteSys(c.keyLength(8)); },
         QMV_CONDITION,
         KOVA_RESP_SYSIDERR,
         0},
        {"SYSID of another system, RBA",
         "FILA",
         {},
         [remoteSys](Command &c) { remoteSys(c.on(DAMFI_OPT_RBA)); },
         QMV_CONDITION,
         KOVA_RESP_SYSIDERR,
         0},
    };
    for (const Case &k : cases) {
        // Each scripted case makes at least as many reads as it has answers, so none is left in
        // the queue to fail the next case.
        for (const auto &[op, code] : k.script)
            KovaSwTest_Script(op, code);
        // The switch's counters run on through the whole table, so each case is judged by the
        // difference. All three read calls are summed because the cases use files of different
        // organisations.
        const uint32_t before =
            KovaSwTest_Count("ReadByKey") + KovaSwTest_Count("ReadByRBA") + KovaSwTest_Count("ReadByRRN");
        char area[64] = {};
        // Key 9 has no record, which the missing key and GTEQ cases rely on. Scripted cases need
        // key 1, so that a retry which gets through has a record to deliver.
        std::string rid = k.script.empty() ? key(9) : key(1); // scripted answers meet an existing key
        Command c(KOVA_FN_READ, k.file);
        c.into(area).ridfld(rid.data());
        k.options(c);
        EXPECT_EQ(run(c), k.result) << k.what;
        EXPECT_EQ(resp(), k.resp) << k.what;
        const uint32_t after =
            KovaSwTest_Count("ReadByKey") + KovaSwTest_Count("ReadByRBA") + KovaSwTest_Count("ReadByRRN");
        EXPECT_EQ(after - before, k.reads) << k.what;
        // An abend leaves no condition, so its expected response is 0 and the abend code has to be
        // checked in its place.
        if (k.result == QMV_ABEND) {
            EXPECT_STREQ(abendCode(), "AKCS") << k.what;
        }
        if (k.result == QMV_OK) {
            EXPECT_EQ(std::string(area, 40), record(1)) << k.what;
        }
    }
}

TEST_F(DamFIRead, EntryAndRelativeRecordFilesReadByTheirNumbers) {
    char area[80] = {};
    // RBA 1 gives the second record, while RRN 3 further down gives the third: entries are
    // numbered from 0 and relative records from 1, which is why RRN 0 is refused.
    uint32_t rba = 1;
    // LENGTH works both ways: it goes in as the room in the area, 80, and comes back as the 22
    // bytes of the record.
    int16_t length = 80;
    Command esds(KOVA_FN_READ, "FILE");
    esds.into(area).ridfld(&rba).length(&length).on(DAMFI_OPT_RBA);
    EXPECT_EQ(run(esds), QMV_OK);
    EXPECT_EQ(length, 22) << "a variable record's own length";
    EXPECT_EQ(std::string(area, 22), record(2).substr(0, 22));

    uint32_t rrn = 0;
    Command rrds(KOVA_FN_READ, "FILR");
    rrds.into(area).ridfld(&rrn).on(DAMFI_OPT_RRN);
    EXPECT_EQ(run(rrds), QMV_CONDITION);
    EXPECT_EQ(resp(), 21u);
    EXPECT_EQ(rcode(), "01 23 90 01") << "RRN 0";
    // The command keeps the address of rrn, not its value, so the same command can be run again
    // with the new number.
    rrn = 3;
    EXPECT_EQ(run(rrds), QMV_OK);
    EXPECT_EQ(std::string(area, 20), record(3).substr(0, 20));
    EXPECT_EQ(rrn, 3u) << "RIDFLD is not changed";

    Command noLength(KOVA_FN_READ, "FILE");
    noLength.into(area).ridfld(&rba).on(DAMFI_OPT_RBA);
    EXPECT_EQ(run(noLength), QMV_CONDITION) << "INTO of a variable file wants LENGTH";
    EXPECT_EQ(resp(), 22u);
}

TEST_F(DamFIRead, ReadSetReusesTheFilesBufferAndPointsAtItAfterANotFound) {
    void *first = nullptr, *second = nullptr;
    std::string rid = key(1);
    Command c(KOVA_FN_READ, "FILA");
    c.set(&first).ridfld(rid.data());
    ASSERT_EQ(run(c), QMV_OK);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(static_cast<char *>(first), 40), record(1));
    // The command points at the characters of rid, so the new key must land in the same buffer.
    // Keys of equal length assigned to this short string do.
    rid = key(2);
    c.set(&second);
    ASSERT_EQ(run(c), QMV_OK);
    EXPECT_EQ(second, first) << "the READ SET buffer of the file is reused";
    // Read through the first pointer on purpose: the next READ SET of the file overwrites what the
    // previous one delivered, so a program cannot keep the earlier record there.
    EXPECT_EQ(std::string(static_cast<char *>(first), 40), record(2));
    void *other = nullptr;
    Command b(KOVA_FN_READ, "FILB");
    b.set(&other).ridfld(rid.data());
    ASSERT_EQ(run(b), QMV_OK);
    EXPECT_NE(other, first) << "another file has its own buffer";
    rid = key(9);
    // Starts as a value no buffer can have. Finding the file's buffer in it afterwards proves that
    // the pointer is stored even when the record is not found.
    void *missed = reinterpret_cast<void *>(uintptr_t(1));
    c.set(&missed);
    EXPECT_EQ(run(c), QMV_CONDITION);
    EXPECT_EQ(resp(), 13u);
    EXPECT_EQ(missed, first);
}

TEST_F(DamFIRead, ProgramAreasAreCheckedWholeBeforeTheBackendIsCalled) {
    // Two pages: the first writable, the second not; an area that runs into the second is refused.
    const long page = sysconf(_SC_PAGESIZE);
    char *pages = static_cast<char *>(
        mmap(nullptr, size_t(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    // The second page stays readable, so a refusal there shows that the area was tested for
    // writing and not merely for being mapped.
    ASSERT_EQ(mprotect(pages + page, size_t(page), PROT_READ), 0);
    std::string rid = key(1);
    int16_t length = 40;
    struct Case {
        const char *what;
        std::function<void(Command &)> options;
    };
    // The first area starts 20 bytes before the page boundary, so only the second half of a
    // 40-byte record would hit the read-only page. A check of the first byte alone would accept
    // it.
    const Case cases[] = {
        {"INTO runs into a read-only page",
         [&](Command &c) { c.into(pages + page - 20).ridfld(rid.data()); }},
        {"INTO read-only", [&](Command &c) { c.into(pages + page).ridfld(rid.data()); }},
        {"no INTO", [&](Command &c) { c.ridfld(rid.data()); }},
        {"no RIDFLD", [&](Command &c) { c.into(pages); }},
        {"RIDFLD unreadable",
         [&](Command &c) { c.into(pages).ridfld(reinterpret_cast<void *>(uintptr_t(8))); }},
        {"LENGTH read-only",
         [&](Command &c) {
             c.into(pages).ridfld(rid.data()).length(&length);
             // The builder has switched the option on with a good address. Only the pointer is
             // exchanged here, so nothing but the LENGTH field is at fault.
             c.o->Values.LENGTH_2.Ptr = pages + page;
         }},
        {"SET pointer read-only",
         [&](Command &c) {
             c.ridfld(rid.data());
             c.o->Values.SET.Ptr = pages + page;
             c.on(DAMFI_OPT_SET);
         }},
    };
    for (const Case &k : cases) {
        Command c(KOVA_FN_READ, "FILA");
        k.options(c);
        EXPECT_EQ(run(c), QMV_ABEND) << k.what;
        EXPECT_STREQ(abendCode(), "ASRA") << k.what;
    }
    // Both counts are taken after all the refused cases. One backend call or one FRTE from any of
    // them would show here.
    EXPECT_EQ(KovaSwTest_Count("ReadByKey"), 0u);
    EXPECT_EQ(file("FILA")->FRTECount, 0u) << "no FRTE was made for a refused area";
    // The writable part alone is accepted.
    Command ok(KOVA_FN_READ, "FILA");
    // The area ends exactly at the boundary, the last position at which 40 bytes still fit. A
    // check that reached one byte too far would refuse it.
    ok.into(pages + page - 40).ridfld(rid.data());
    EXPECT_EQ(run(ok), QMV_OK);
    EXPECT_EQ(std::string(pages + page - 40, 40), record(1));
    munmap(pages, size_t(2 * page));
}

TEST_F(DamFIRead, AFailedOpenLeavesTheFileClosedByRequestAndLaterReadsGetNotopen) {
    // Only the first open is scripted to fail. A second attempt would meet a working switch, so
    // the later NOTOPEN and the count of 1 show that the READ stopped at the file's closed state.
    KovaSwTest_Script("GetHandleByName", 0x0CA00004u);
    EXPECT_EQ(readKey("FILA", key(1)), QMV_CONDITION);
    EXPECT_EQ(resp(), 19u);
    RegFI_IEntry *e = file("FILA");
    EXPECT_EQ(e->OpenStatus, uint32_t(REGFI_OPENSTATUS_CLOSED));
    EXPECT_EQ(e->EnableStatus, uint32_t(REGFI_ENABLESTATUS_CLOSED));
    EXPECT_EQ(e->OpenInRegion, 0u);
    EXPECT_EQ(e->OpeningAppSrv, 0u);
    EXPECT_EQ(readKey("FILA", key(1)), QMV_CONDITION);
    EXPECT_EQ(resp(), 19u);
    EXPECT_EQ(KovaSwTest_Count("GetHandleByName"), 1u) << "a closed-by-request file is not opened again";
}

TEST_F(DamFIRead, CainOpensTheFilesDefinedOpenAndLeavesOneWithoutItsTableClosed) {
    // The install's open failed already; CAIN meets the definition as it was installed.
    expectCainLeavesGoneClosed();
    EXPECT_EQ(file("FILA")->OpenInRegion, 0u) << "a file defined closed is not opened";
    DamFS_FileInfo fi;
    // The structure is filled with a pattern so that the check of its first byte can tell whether
    // a call for a file that is not installed wrote into it.
    std::memset(&fi, 0x5A, sizeof fi);
    EXPECT_EQ(DamFI_GetFileInfo("NOFILE", &fi), DAMFI_ENOT_INSTALLED);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(&fi)[0], 0x5Au);
}

class DamFIFRTEStorage : public LongKeyFiles {};

TEST_F(DamFIFRTEStorage, AnFRTEIsAPoolCellOrByItsLongKeyARegionBlockAndGoesBackAtTheUnitOfWorksEnd) {
    struct Case {
        const char *file;
        bool pooled;
        // Empty for the entry-sequenced file, where the comparison below then covers no bytes.
        std::string key; // what the FRTE keeps of the record's key
        std::function<uint32_t()> use;
    };
    const std::string rba = number(0);
    const Case cases[] = {
        {"FILA", true, key(1), [this] { return readKey("FILA", key(1), nullptr, true); }},
        {"FILE", true, "",
         [this, &rba] {
             // This case gets its FRTE from a browse, the others from a READ, so both ways of
             // making one are covered. The cast is needed because the number is held in a const
             // string.
             Command s(KOVA_FN_STARTBR, "FILE");
             s.ridfld(const_cast<char *>(rba.data())).on(DAMFI_OPT_RBA);
             return run(s);
         }},
        {"FILL", false, longKey(), [this] { return readLong(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        RegFI_IEntry *e = file(c.file);
        const FRTE *first = nullptr;
        // The first unit of work notes the FRTE's address and the second compares with it. Only
        // pool cells are compared, since a region block may come back at any address.
        for (int unit : {1, 2}) {
            ASSERT_EQ(c.use(), QMV_OK) << unit;
            const FRTE *f = static_cast<const FRTE *>(e->FRTEBrowse.get());
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(std::string(f->Tag, 8), "QMV21FRT");
            EXPECT_EQ(f->Pooled, c.pooled ? 1u : 0u);
            EXPECT_EQ(pooledFRTEs(), c.pooled ? 1u : 0u);
            EXPECT_EQ(blockFRTEs(), c.pooled ? 0u : 1u);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(f->Key), c.key.size()), c.key);
            EXPECT_EQ(DamFI_RegPrivateIntrospect(c.file, e, 0), QMV_OK);
            if (unit == 2 && c.pooled) {
                EXPECT_EQ(f, first) << "the cell given back is taken again";
            }
            first = f;
            ASSERT_EQ(syncpoint(), QMV_OK);
            EXPECT_EQ(e->FRTECount, 0u);
            EXPECT_EQ(pooledFRTEs(), 0u);
            EXPECT_EQ(blockFRTEs(), 0u);
            if (c.pooled) {
                // Reading the tag after the release works only for a pool cell, whose storage
                // stays with the pool. A region block has been given back by now and must not be
                // touched.
                EXPECT_NE(std::string(f->Tag, 8), "QMV21FRT") << "a free cell shows no tag";
            }
        }
    }
}

} // namespace damfi_read_test
