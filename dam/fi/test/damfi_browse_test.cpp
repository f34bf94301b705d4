// Browses through the commands' handlers over the test switch: reading forwards and backwards over a
// unique key and a non-unique index, several request ids at once, the positioning each start and reset
// chooses, repositioning on a moved RIDFLD, the conditions that end or keep a browse, and the take-over of an
// ended browse under "KOVA_BROWSE_FREE".
#include "dam/fi/test/damfi_region.h"
#include "test/support/kovatest.h"

using namespace fctest;

namespace damfi_browse_test {

// Sets "KOVA_BROWSE_FREE" (to the empty string: set is all that counts) for one test.
struct BrowseFree {
    BrowseFree() { setenv("KOVA_BROWSE_FREE", "", 1); }
    // Removes the variable instead of restoring an earlier value. As a local of the test body it
    // also runs when an ASSERT returns early, so the setting can't leak into the next test.
    ~BrowseFree() { unsetenv("KOVA_BROWSE_FREE"); }
};

// The helpers build a new Command on every call, so no option carries over from one to the next.
// They return the handler's result; the condition has to be read with resp() before another
// command replaces it.
class DamFIBrowse : public FileControl {
  protected:
    // STARTBR of file at rid (a key's bytes, or a 4-byte RBA or RRN) with extra option bits.
    uint32_t start(const char *fileName, std::string *rid, int16_t reqId = 0,
                   std::initializer_list<uint32_t> bits = {}) {
        Command c(KOVA_FN_STARTBR, fileName);
        // The command gets the address of the caller's string, not a copy. The reads do the same,
        // so a test that passes one string throughout sees RIDFLD move with the browse.
        c.ridfld(rid->data()).reqId(reqId);
        for (uint32_t b : bits)
            c.on(b);
        return run(c);
    }
    // READNEXT (or READPREV) INTO with LENGTH: its result, the record in *out, RIDFLD in *rid.
    uint32_t read(const char *fileName, std::string *rid, std::string *out = nullptr, int16_t reqId = 0,
                  bool forward = true, std::initializer_list<uint32_t> bits = {}) {
        char area[80] = {};
        int16_t length = 40; // a fixed-format file's record length
        Command c(forward ? KOVA_FN_READNEXT : KOVA_FN_READPREV, fileName);
        c.into(area).ridfld(rid->data()).reqId(reqId);
        // For these two files LENGTH goes in as the 80 bytes of the area and comes back as the
        // record's length, so a record of FILE arrives in *out with its own 21 bytes. For the
        // others no LENGTH is given and 40 is assumed.
        if (std::strcmp(fileName, "FILX") == 0 || std::strcmp(fileName, "FILE") == 0) {
            length = sizeof area;
            c.length(&length);
        }
        for (uint32_t b : bits)
            c.on(b);
        const uint32_t rc = run(c);
        // A length outside 1 to 80 gives an empty string. After a failed read of a fixed-format
        // file the length is still 40, so *out then holds 40 bytes that are no record: check the
        // result first.
        if (out != nullptr) *out = std::string(area, size_t(length > 0 && length <= 80 ? length : 0));
        return rc;
    }
    uint32_t simple(uint32_t fn, const char *fileName, int16_t reqId = 0) {
        Command c(fn, fileName);
        c.reqId(reqId);
        return run(c);
    }
    // Counts by use, not by presence: an FRTE that ENDBR has released is left out here although
    // FRTECount still includes it until syncpoint.
    static uint32_t browses(RegFI_IEntry *e) {
        uint32_t n = 0;
        for (const FRTE *f = static_cast<const FRTE *>(e->FRTEBrowse.get()); f != nullptr; f = f->Next)
            n += f->FRTEUse == DAMFI_FRTEUSE_BROWSE;
        return n;
    }
};

TEST_F(DamFIBrowse, ANonUniqueIndexGivesDupkeyBeforeATwinAndEndfileKeepsTheLastKey) {
    std::string rid = "10";
    ASSERT_EQ(start("FILX", &rid), QMV_OK);
    std::vector<uint32_t> resps;
    std::vector<std::string> keys;
    for (int i = 0; i < 5; ++i) {
        // The result is dropped on purpose: DUPKEY and ENDFILE both come back as conditions, and
        // the collected responses tell them apart.
        read("FILX", &rid);
        resps.push_back(resp());
        keys.push_back(rid);
    }
    // Read 2 returns the first "20" with 15 because a twin follows; read 3 returns that twin with
    // 0, as no further "20" is left; read 5 finds nothing after "30" and gets 20.
    EXPECT_EQ(resps, (std::vector<uint32_t>{0, 15, 0, 0, 20}));
    EXPECT_EQ(keys, (std::vector<std::string>{"10", "20", "20", "30", "30"}));
    EXPECT_EQ(KovaSwTest_Count("SetBrowseByKey"), 1u) << "RIDFLD follows the records: no repositioning";
    // The read that met the end of the file counts too: four records were delivered, but five
    // requests were made.
    EXPECT_EQ(file("FILX")->Stats[DAMFI_STAT_BROWSE].Value, 5u);
    EXPECT_EQ(ConCO_RCAptr->DamFI_RCA.RegionStats[DAMFI_STAT_BROWSE].Value, 5u);
}

TEST_F(DamFIBrowse, ForwardForwardBackwardGivesTheSecondRecordAgainThenEndfileAtTheStart) {
    std::string rid = key(1), got;
    ASSERT_EQ(start("FILA", &rid), QMV_OK);
    ASSERT_EQ(read("FILA", &rid, &got), QMV_OK);
    EXPECT_EQ(got, record(1));
    ASSERT_EQ(read("FILA", &rid, &got), QMV_OK);
    EXPECT_EQ(got, record(2));
    // Turning round does not skip the current record: after reading 1 and 2 forwards, the first
    // READPREV gives 2 again and the second gives 1.
    ASSERT_EQ(read("FILA", &rid, &got, 0, false), QMV_OK);
    EXPECT_EQ(got, record(2));
    ASSERT_EQ(read("FILA", &rid, &got, 0, false), QMV_OK);
    EXPECT_EQ(got, record(1));
    EXPECT_EQ(read("FILA", &rid, &got, 0, false), QMV_CONDITION);
    EXPECT_EQ(resp(), 20u);
    // RIDFLD keeps the key of the last record delivered, so the failed read at the start of the
    // file leaves key(1) there.
    EXPECT_EQ(rid, key(1));
    // The change of direction needed no new positioning; the single call is the one STARTBR made.
    EXPECT_EQ(KovaSwTest_Count("SetBrowseByKey"), 1u);
    EXPECT_EQ(KovaSwTest_Count("KeyCompare"), 5u) << "one key comparison a read";

    rid = key(3); // a moved RIDFLD positions again, at the new key
    ASSERT_EQ(read("FILA", &rid, &got), QMV_OK);
    EXPECT_EQ(got, record(3));
    EXPECT_EQ(KovaSwTest_Count("SetBrowseByKey"), 2u);
    // Record 3 is the last of FILA, so the browse that was just repositioned meets the end on its
    // next read.
    EXPECT_EQ(read("FILA", &rid, &got), QMV_CONDITION);
    EXPECT_EQ(resp(), 20u);
    EXPECT_EQ(rid, key(3));
}

TEST_F(DamFIBrowse, TwoRequestIdsAdvanceIndependentlyAndEndSeparately) {
    // Two separate strings, because each read writes the key it found into its own RIDFLD. With
    // one shared string, a read of browse 1 would look like a moved RIDFLD to browse 2.
    std::string low(8, '\0'), low2(8, '\0'), rid;
    ASSERT_EQ(start("FILA", &low, 1), QMV_OK);
    ASSERT_EQ(start("FILA", &low2, 2), QMV_OK);
    EXPECT_EQ(KovaSwTest_Count("SetBrowseFirst"), 2u) << "a key of zero bytes starts at the first record";
    EXPECT_EQ(start("FILA", &low, 1), QMV_CONDITION) << "request id 1 is in use";
    EXPECT_EQ(resp(), 16u);
    RegFI_IEntry *e = file("FILA");
    EXPECT_EQ(browses(e), 2u);
    // The refused third start made no handle: the duplicate request id is noticed before DupHandle
    // is called.
    EXPECT_EQ(KovaSwTest_Count("DupHandle"), 2u);

    std::string got;
    ASSERT_EQ(read("FILA", &low, &got, 1), QMV_OK);
    ASSERT_EQ(read("FILA", &low, &got, 1), QMV_OK);
    EXPECT_EQ(got, record(2));
    ASSERT_EQ(read("FILA", &low2, &got, 2), QMV_OK);
    EXPECT_EQ(got, record(1)) << "browse 2 did not move with browse 1";

    rid = key(3);
    Command reset(KOVA_FN_RESETBR, "FILA");
    reset.ridfld(rid.data()).reqId(2);
    ASSERT_EQ(run(reset), QMV_OK);
    // Reads with rid, which holds the key of the reset. Passing low2, still at key(1), would count
    // as a moved RIDFLD and position the browse again.
    ASSERT_EQ(read("FILA", &rid, &got, 2), QMV_OK);
    EXPECT_EQ(got, record(3));
    ASSERT_EQ(read("FILA", &low, &got, 1), QMV_OK);
    EXPECT_EQ(got, record(3)) << "browse 1 reads on from record 2";

    ASSERT_EQ(simple(KOVA_FN_ENDBR, "FILA", 1), QMV_OK);
    EXPECT_EQ(read("FILA", &low, &got, 1), QMV_CONDITION);
    EXPECT_EQ(resp(), 16u) << "browse 1 is over";
    EXPECT_EQ(read("FILA", &rid, &got, 2), QMV_CONDITION);
    EXPECT_EQ(resp(), 20u) << "browse 2 goes on to the end";
    // Browse 2 is the one left: ENDFILE does not end a browse, so its FRTE stays in browse use
    // until ENDBR or syncpoint.
    EXPECT_EQ(browses(e), 1u);

    ASSERT_EQ(syncpoint(), QMV_OK);
    EXPECT_EQ(read("FILA", &rid, &got, 2), QMV_CONDITION);
    EXPECT_EQ(resp(), 16u) << "a browse ends with its unit of work";
    // Syncpoint gives back both handles, that of the browse ENDBR had ended and that of the browse
    // still running.
    EXPECT_EQ(KovaSwTest_LiveHandles(), 0u);
}

TEST_F(DamFIBrowse, BrowseFreeKeepsTheEndedBrowseForTheNextStartAndItsReadsGetNotfnd) {
    BrowseFree free;
    std::string rid = key(1), got;
    ASSERT_EQ(start("FILA", &rid, 3), QMV_OK);
    ASSERT_EQ(read("FILA", &rid, &got, 3), QMV_OK);
    ASSERT_EQ(simple(KOVA_FN_ENDBR, "FILA", 3), QMV_OK);
    RegFI_IEntry *e = file("FILA");
    // Remembered so that the later start can be shown to reuse this very FRTE. ENDBR leaves it in
    // browse use, where without the variable it would be released.
    const FRTE *kept = static_cast<const FRTE *>(e->FRTEBrowse.get());
    EXPECT_EQ(kept->FRTEUse, uint32_t(DAMFI_FRTEUSE_BROWSE));
    // NOTFND here, where a read after ENDBR without the variable gets INVREQ: the FRTE is still
    // found by its request id, and it is the backend that turns the read down.
    EXPECT_EQ(read("FILA", &rid, &got, 3), QMV_CONDITION);
    EXPECT_EQ(resp(), 13u) << "the backend holds no browse for the handle";
    ASSERT_EQ(simple(KOVA_FN_ENDBR, "FILA", 3), QMV_OK) << "a second ENDBR finds the kept browse";
    EXPECT_EQ(KovaSwTest_Count("EndBrowse"), 2u);

    rid = key(2);
    ASSERT_EQ(start("FILA", &rid, 3), QMV_OK);
    EXPECT_EQ(e->FRTECount, 1u);
    EXPECT_EQ(e->FRTEBrowse.get(), static_cast<const void *>(kept)) << "the same FRTE and handle";
    // Still the one handle made by the first start; the take-over duplicates none.
    EXPECT_EQ(KovaSwTest_Count("DupHandle"), 1u);
    ASSERT_EQ(read("FILA", &rid, &got, 3), QMV_OK);
    EXPECT_EQ(got, record(2));
    EXPECT_EQ(start("FILA", &rid, 3), QMV_CONDITION) << "a running browse is not taken over";
    EXPECT_EQ(resp(), 16u);

    rid = "KEY99999"; // an EQUAL miss keeps the FRTE of the request id
    ASSERT_EQ(simple(KOVA_FN_ENDBR, "FILA", 3), QMV_OK);
    EXPECT_EQ(start("FILA", &rid, 3, {DAMFI_OPT_EQUAL}), QMV_CONDITION);
    EXPECT_EQ(resp(), 13u);
    // The failed start leaves the kept FRTE in browse use. Without the variable a positioning miss
    // releases the browse, and a later read gets INVREQ.
    EXPECT_EQ(browses(e), 1u);
    rid = key(3);
    EXPECT_EQ(start("FILA", &rid, 3), QMV_OK) << "its handle was left free";
    EXPECT_EQ(e->FRTECount, 1u);
}

TEST_F(DamFIBrowse, WithoutBrowseFreeEndbrReleasesAndAnotherStartMakesANewFRTE) {
    std::string rid = key(1), got;
    ASSERT_EQ(start("FILA", &rid), QMV_OK);
    ASSERT_EQ(simple(KOVA_FN_ENDBR, "FILA"), QMV_OK);
    // The first ENDBR released the FRTE, so the second finds no browse for request id 0, nor does
    // the read that follows.
    EXPECT_EQ(simple(KOVA_FN_ENDBR, "FILA"), QMV_CONDITION);
    EXPECT_EQ(resp(), 16u);
    EXPECT_EQ(read("FILA", &rid, &got), QMV_CONDITION);
    EXPECT_EQ(resp(), 16u);
    // Makes the next EndBrowse fail. The handler must still release the FRTE and answer OK, or the
    // browse count below would be 1.
    KovaSwTest_Script("EndBrowse", 0x0CA00003u);
    ASSERT_EQ(start("FILA", &rid), QMV_OK);
    EXPECT_EQ(simple(KOVA_FN_ENDBR, "FILA"), QMV_OK) << "a failing EndBrowse is ignored";
    // Two starts made two FRTEs: the second start did not take over the one released by the first
    // ENDBR.
    RegFI_IEntry *e = file("FILA");
    EXPECT_EQ(e->FRTECount, 2u) << "released FRTEs stay until syncpoint";
    EXPECT_EQ(browses(e), 0u);
    EXPECT_EQ(readKey("FILA", key(2)), QMV_OK) << "a READ takes over a released browse FRTE";
    // No third FRTE was made for the READ, which is what shows that it reused a released one.
    EXPECT_EQ(e->FRTECount, 2u);
}

TEST_F(DamFIBrowse, StartAndResetChooseThePositioningByOrganisationAndRidfld) {
    struct Case {
        const char *file;
        std::string rid;
        std::initializer_list<uint32_t> bits;
        int16_t keyLength; // -1: no KEYLENGTH
        const char *op;
    };
    const std::string zeros(8, '\0'), highs(8, '\xFF');
    // The expected call depends on the file's organisation. The first record of FILE is RBA 0 but
    // that of FILR is number 1, so 0 on FILR is an ordinary number and goes to SetBrowseByRRN.
    // GENERIC with a key length of 0 leaves nothing to compare and starts at the first record. RBA
    // and RRN together are accepted, and the one that fits the file decides.
    const Case cases[] = {
        {"FILA", zeros, {}, -1, "SetBrowseFirst"},
        {"FILA", highs, {}, -1, "SetBrowseLast"},
        {"FILA", std::string(7, '\0') + "A", {}, -1, "SetBrowseByKey"},
        {"FILA", "KEY0", {DAMFI_OPT_GENERIC}, 0, "SetBrowseFirst"},
        {"FILA", "KEY0", {DAMFI_OPT_GENERIC}, 4, "SetBrowseGeneric"},
        {"FILE", number(0), {DAMFI_OPT_RBA}, -1, "SetBrowseFirst"},
        {"FILE", number(uint32_t(-1)), {DAMFI_OPT_RBA, DAMFI_OPT_RRN}, -1, "SetBrowseLast"},
        {"FILE", number(2), {DAMFI_OPT_RBA}, -1, "SetBrowseByRBA"},
        {"FILR", number(1), {DAMFI_OPT_RRN}, -1, "SetBrowseFirst"},
        {"FILR", number(uint32_t(-1)), {DAMFI_OPT_RRN}, -1, "SetBrowseLast"},
        {"FILR", number(0), {DAMFI_OPT_RRN, DAMFI_OPT_RBA}, -1, "SetBrowseByRRN"},
    };
    // The same table serves both commands: a reset must choose its positioning call exactly as a
    // start does.
    for (uint32_t fn : {uint32_t(KOVA_FN_STARTBR), uint32_t(KOVA_FN_RESETBR)}) {
        for (const Case &k : cases) {
            std::string first = std::string(k.file) == "FILA" ? key(1) : number(1);
            const uint32_t rbaRrn = std::string(k.file) == "FILE" ? DAMFI_OPT_RBA : DAMFI_OPT_RRN;
            // RESETBR needs a running browse, so one is started first at an ordinary position that
            // differs from most of the cases.
            if (fn == KOVA_FN_RESETBR) {
                Command s(KOVA_FN_STARTBR, k.file);
                s.ridfld(first.data());
                if (std::string(k.file) != "FILA") s.on(rbaRrn);
                ASSERT_EQ(run(s), QMV_OK) << k.file;
            }
            // Taken after the preparing start, which may itself make the call being counted: for
            // FILR at record number 1 that start already calls SetBrowseFirst.
            const uint32_t before = KovaSwTest_Count(k.op);
            std::string rid = k.rid;
            Command c(fn, k.file);
            c.ridfld(rid.data());
            for (uint32_t b : k.bits)
                c.on(b);
            // Tests for 0 or more, not for non-zero, because a KEYLENGTH of 0 is a real value here
            // and must reach the command.
            if (k.keyLength >= 0) c.keyLength(k.keyLength);
            EXPECT_EQ(run(c), QMV_OK) << fn << " " << k.file << " " << k.op;
            EXPECT_EQ(KovaSwTest_Count(k.op), before + 1) << fn << " " << k.file << " " << k.op;
            // Frees request id 0; otherwise the next case's STARTBR would be refused as a
            // duplicate.
            EXPECT_EQ(simple(KOVA_FN_ENDBR, k.file), QMV_OK);
        }
    }
}

TEST_F(DamFIBrowse, RefusedBrowseCommandsGetTheirConditionsAndCreateNothing) {
    struct Case {
        uint32_t fn;
        const char *file;
        std::initializer_list<uint32_t> bits;
        int16_t keyLength;
        uint32_t resp;
    };
    // FILE needs RBA, FILA takes neither RBA nor RRN, and FILR does not take RBA alone. GENERIC
    // with EQUAL and length 0 is a miss, 13, not an invalid request. A KEYLENGTH of 3 without
    // GENERIC does not match the 8-byte key. The last four rows fail because no browse is running.
    const Case cases[] = {
        {KOVA_FN_STARTBR, "NOREAD", {}, -1, 16},
        {KOVA_FN_STARTBR, "FILE", {}, -1, 16},
        {KOVA_FN_STARTBR, "FILA", {DAMFI_OPT_RBA}, -1, 16},
        {KOVA_FN_STARTBR, "FILA", {DAMFI_OPT_RRN}, -1, 16},
        {KOVA_FN_STARTBR, "FILR", {DAMFI_OPT_RBA}, -1, 16},
        {KOVA_FN_STARTBR, "FILA", {DAMFI_OPT_GENERIC, DAMFI_OPT_EQUAL}, 0, 13},
        {KOVA_FN_STARTBR, "FILA", {}, 3, 16},
        {KOVA_FN_STARTBR, "NOFILE", {}, -1, 12},
        {KOVA_FN_READNEXT, "FILA", {}, -1, 16},
        {KOVA_FN_READPREV, "FILA", {}, -1, 16},
        {KOVA_FN_RESETBR, "FILA", {}, -1, 16},
        {KOVA_FN_ENDBR, "FILA", {}, -1, 16},
    };
    for (const Case &k : cases) {
        std::string rid = key(1);
        char area[64];
        int16_t length = 64;
        Command c(k.fn, k.file);
        c.ridfld(rid.data());
        // The reads get a usable area and length, so that the missing browse is the reason left
        // for the refusal.
        if (k.fn == KOVA_FN_READNEXT || k.fn == KOVA_FN_READPREV) c.into(area).length(&length);
        for (uint32_t b : k.bits)
            c.on(b);
        if (k.keyLength >= 0) c.keyLength(k.keyLength);
        EXPECT_EQ(run(c), QMV_CONDITION) << k.fn << " " << k.file;
        EXPECT_EQ(resp(), k.resp) << k.fn << " " << k.file;
    }
    EXPECT_EQ(KovaSwTest_Count("DupHandle"), 0u);
    Command nullRid(KOVA_FN_STARTBR, "FILA");
    // Turns the option on without giving an address, so RIDFLD is present but null. That is an
    // abend, not a condition.
    nullRid.on(DAMFI_OPT_RIDFLD);
    EXPECT_EQ(run(nullRid), QMV_ABEND);
    EXPECT_STREQ(abendCode(), "ASRA");
    // Neither the refusals nor the abend left an FRTE on the file, so the checks come before one
    // is created.
    EXPECT_EQ(file("FILA")->FRTECount, 0u);
}

TEST_F(DamFIBrowse, WithoutABrowseTheEnableStatusNamesTheCondition) {
    RegFI_IEntry *e = file("FILA");
    std::string rid = key(1);
    ASSERT_EQ(start("FILA", &rid), QMV_OK); // opens the file
    ASSERT_EQ(simple(KOVA_FN_ENDBR, "FILA"), QMV_OK);
    const uint32_t saved = e->EnableStatus;
    struct Case {
        uint32_t status, next, reset, end;
    };
    // The status is put straight into the entry to reach each answer. The three commands agree
    // except at 34, where RESETBR gives 16 while the read and ENDBR give 19.
    for (const Case &k :
         {Case{24, 84, 84, 84}, Case{25, 84, 84, 84}, Case{33, 19, 19, 19}, Case{34, 19, 16, 19}}) {
        e->EnableStatus = k.status;
        EXPECT_EQ(read("FILA", &rid), QMV_CONDITION);
        EXPECT_EQ(resp(), k.next) << k.status;
        EXPECT_EQ(simple(KOVA_FN_RESETBR, "FILA"), QMV_CONDITION);
        EXPECT_EQ(resp(), k.reset) << k.status;
        EXPECT_EQ(simple(KOVA_FN_ENDBR, "FILA"), QMV_CONDITION);
        EXPECT_EQ(resp(), k.end) << k.status;
    }
    e->EnableStatus = saved;
}

TEST_F(DamFIBrowse, PositioningMissesGiveNotfndAndReleaseTheBrowseAndLostServersAreRetriedOnce) {
    std::string rid = "KEY99999";
    EXPECT_EQ(start("FILA", &rid, 0, {DAMFI_OPT_EQUAL}), QMV_CONDITION);
    EXPECT_EQ(resp(), 13u);
    // Without EQUAL the start looks for the next higher key, and there is none after KEY99999.
    EXPECT_EQ(start("FILA", &rid), QMV_CONDITION) << "past the last key";
    EXPECT_EQ(resp(), 13u) << "never ENDFILE";
    EXPECT_EQ(read("FILA", &rid), QMV_CONDITION);
    EXPECT_EQ(resp(), 16u) << "the failed start left no browse";

    struct Case {
        std::vector<uint32_t> script;
        uint32_t rc, resp, calls;
    };
    // The codes ending in 0F and 0D are tried a second time, and the second answer counts: 0F then
    // 0 succeeds after two calls, 0F twice gives 17, 0D twice gives 21. The code ending in 06 is
    // not retried, so one call gives 16.
    const Case cases[] = {
        {{0x0CA0000Fu, 0}, QMV_OK, 0, 2},
        {{0x0CA0000Fu, 0x0CA0000Fu}, QMV_CONDITION, 17, 2},
        {{0x0CA0000Du, 0x0CA0000Du}, QMV_CONDITION, 21, 2},
        {{0x0CA00006u}, QMV_CONDITION, 16, 1},
    };
    for (const Case &k : cases) {
        // Queues the codes in order, one for each call. A case must use up its whole script, or
        // the rest would spill into the next case.
        for (uint32_t code : k.script)
            KovaSwTest_Script("SetBrowseByKey", code);
        const uint32_t before = KovaSwTest_Count("SetBrowseByKey");
        rid = key(2);
        EXPECT_EQ(start("FILA", &rid), k.rc);
        EXPECT_EQ(resp(), k.resp);
        EXPECT_EQ(KovaSwTest_Count("SetBrowseByKey"), before + k.calls);
        // A failed start has released its browse already, so there is something to end only after
        // a success.
        if (k.rc == QMV_OK) {
            ASSERT_EQ(simple(KOVA_FN_ENDBR, "FILA"), QMV_OK);
        }
    }
    // RESETBR calls once: IOERR ends the browse.
    rid = key(1);
    ASSERT_EQ(start("FILA", &rid), QMV_OK);
    // One failure is scripted. If RESETBR tried again, the second call would succeed and the
    // command would return OK; the 17 below shows that it does not.
    KovaSwTest_Script("SetBrowseByKey", 0x0CA0000Fu);
    rid = key(2);
    Command reset(KOVA_FN_RESETBR, "FILA");
    reset.ridfld(rid.data());
    EXPECT_EQ(run(reset), QMV_CONDITION);
    EXPECT_EQ(resp(), 17u);
    EXPECT_EQ(read("FILA", &rid), QMV_CONDITION);
    EXPECT_EQ(resp(), 16u);
}

TEST_F(DamFIBrowse, ResetbrKeepsTheBrowseOnAMissAndOnAWrongKindAndAGenericBrowseReadsOnlyForwards) {
    std::string rid = key(1), got;
    ASSERT_EQ(start("FILA", &rid), QMV_OK);
    ASSERT_EQ(read("FILA", &rid, &got), QMV_OK);
    // No record has this key, so with EQUAL the reset misses.
    std::string miss = "KEY0000Z";
    Command reset(KOVA_FN_RESETBR, "FILA");
    reset.ridfld(miss.data()).on(DAMFI_OPT_EQUAL);
    EXPECT_EQ(run(reset), QMV_CONDITION);
    EXPECT_EQ(resp(), 13u);
    Command rba(KOVA_FN_RESETBR, "FILA");
    rba.ridfld(rid.data()).on(DAMFI_OPT_RBA);
    EXPECT_EQ(run(rba), QMV_CONDITION);
    EXPECT_EQ(resp(), 16u);
    // Kept for the checks further down as well: the generic reset must change this same FRTE, not
    // make another.
    const FRTE *f = static_cast<const FRTE *>(file("FILA")->FRTEBrowse.get());
    EXPECT_EQ(f->FRTEUse, uint32_t(DAMFI_FRTEUSE_BROWSE));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(f->Key), 8), key(1)) << "the old position stays";

    // A generic reset: READPREV refuses it, READNEXT reads within and past the generic key.
    std::string generic = key(2);
    Command g(KOVA_FN_RESETBR, "FILA");
    // Key length 7 makes KEY0000 the generic key, one byte short of the full key.
    g.ridfld(generic.data()).on(DAMFI_OPT_GENERIC).keyLength(7);
    ASSERT_EQ(run(g), QMV_OK);
    EXPECT_EQ(f->Generic, 1u);
    EXPECT_EQ(f->KeyLength, 7);
    // The refusal does not end the browse: the READNEXT below goes on with it, with no new reset.
    EXPECT_EQ(read("FILA", &generic, &got, 0, false), QMV_CONDITION);
    EXPECT_EQ(resp(), 16u);
    generic = key(2); // the byte past the generic key does not count
    ASSERT_EQ(read("FILA", &generic, &got), QMV_OK);
    EXPECT_EQ(got, record(1)) << "the first record not below KEY0000";
    // RIDFLD now holds the full key of record 1, yet this is not taken as a move: SetBrowseGeneric
    // was called once, by the reset.
    ASSERT_EQ(read("FILA", &generic, &got), QMV_OK);
    EXPECT_EQ(got, record(2));
    EXPECT_EQ(KovaSwTest_Count("SetBrowseGeneric"), 1u);
    Command wrongLength(KOVA_FN_READNEXT, "FILA");
    char area[64];
    int16_t length = 64;
    wrongLength.into(area).length(&length).ridfld(generic.data()).keyLength(9);
    EXPECT_EQ(run(wrongLength), QMV_CONDITION);
    EXPECT_EQ(resp(), 16u) << "longer than the key";
}

TEST_F(DamFIBrowse, ReadFailuresEndTheBrowseOnlyOnIllogicOrIoerrAndAShortLengthAdvances) {
    std::string rid = key(1), got;
    ASSERT_EQ(start("FILA", &rid), QMV_OK);
    char area[64] = {};
    int16_t length = 10;
    Command shortRead(KOVA_FN_READNEXT, "FILA");
    shortRead.into(area).length(&length).ridfld(rid.data());
    EXPECT_EQ(run(shortRead), QMV_CONDITION);
    EXPECT_EQ(resp(), 22u);
    // LENGTH comes back as the record's full 40 bytes although 10 were moved, so the caller learns
    // how large an area it needs.
    EXPECT_EQ(length, 40);
    EXPECT_EQ(std::string(area, 10), record(1).substr(0, 10));
    ASSERT_EQ(read("FILA", &rid, &got), QMV_OK);
    EXPECT_EQ(got, record(2)) << "the short read advanced";

    std::string esds = number(0);
    ASSERT_EQ(start("FILE", &esds, 0, {DAMFI_OPT_RBA}), QMV_OK);
    // Having started with RBA is not enough; the read must name it again. The refusal leaves the
    // browse and its position alone, as the next read gets the first record.
    EXPECT_EQ(read("FILE", &esds), QMV_CONDITION) << "an ESDS browse read needs RBA";
    EXPECT_EQ(resp(), 16u);
    ASSERT_EQ(read("FILE", &esds, &got, 0, true, {DAMFI_OPT_RBA}), QMV_OK);
    EXPECT_EQ(got, record(1).substr(0, 21));

    KovaSwTest_Script("ReadNext", 0x0CA00006u); // INVREQ keeps the browse
    EXPECT_EQ(read("FILA", &rid), QMV_CONDITION);
    EXPECT_EQ(resp(), 16u);
    KovaSwTest_Script("ReadNext", 0x0CA00003u); // ILLOGIC ends it
    EXPECT_EQ(read("FILA", &rid), QMV_CONDITION);
    EXPECT_EQ(resp(), 21u);
    // One call after two failures: the ILLOGIC ended the browse at the backend, the INVREQ before
    // it did not.
    EXPECT_EQ(KovaSwTest_Count("EndBrowse"), 1u);
    EXPECT_EQ(read("FILA", &rid), QMV_CONDITION);
    EXPECT_EQ(resp(), 16u) << "the browse is over";

    // A null RIDFLD abends the task and releases the browse.
    Command noRid(KOVA_FN_READNEXT, "FILE");
    noRid.into(area).length(&length).on(DAMFI_OPT_RIDFLD).on(DAMFI_OPT_RBA);
    EXPECT_EQ(run(noRid), QMV_ABEND);
    EXPECT_STREQ(abendCode(), "ASRA");
    // RBA is given this time, so INVREQ can't come from a missing option as it did above: the
    // abend released the browse.
    EXPECT_EQ(read("FILE", &esds, &got, 0, true, {DAMFI_OPT_RBA}), QMV_CONDITION);
    EXPECT_EQ(resp(), 16u);
}

TEST_F(DamFIBrowse, ABrowseOfAFileMadeNotBrowsableEndsWithInvreqAndTheRegionGoesOn) {
    std::string rid = key(1), got;
    // Two browses, so that the check is met once through a read and once through ENDBR.
    ASSERT_EQ(start("FILA", &rid, 1), QMV_OK);
    ASSERT_EQ(start("FILA", &rid, 2), QMV_OK);
    RegFI_IEntry *e = file("FILA");
    e->BrowseOpt = REGFI_BROWSEOPT_NOTBROWSABLE; // as SET FILE ... CLOSED NOWAIT leaves it
    EXPECT_EQ(read("FILA", &rid, &got, 1), QMV_CONDITION);
    EXPECT_EQ(resp(), 16u);
    // ENDBR answers INVREQ but still ends its browse, as the counts below show.
    EXPECT_EQ(simple(KOVA_FN_ENDBR, "FILA", 2), QMV_CONDITION);
    EXPECT_EQ(resp(), 16u);
    EXPECT_EQ(browses(e), 0u) << "both browses ended";
    EXPECT_EQ(KovaSwTest_Count("EndBrowse"), 2u);
    const std::string symptoms = kovatest::readSymptoms(region_.regionDir());
    const std::string check = "File must be Browsable following a STARTBR (FILA)";
    const size_t at = symptoms.find(check);
    EXPECT_NE(at, std::string::npos) << symptoms;
    // Searches again from one past the first match. Had there been no match, at + 1 would wrap
    // round to 0 and this check would pass, leaving the one above to report it.
    EXPECT_EQ(symptoms.find(check, at + 1), std::string::npos) << "logged once for the file";
    e->BrowseOpt = REGFI_BROWSEOPT_BROWSABLE;
    EXPECT_EQ(start("FILA", &rid, 1), QMV_OK);
}

TEST_F(DamFIBrowse, SetReadsOfTwoRequestIdsKeepTheirOwnBuffersUntilEndbr) {
    std::string r1 = key(1), r2 = key(2);
    ASSERT_EQ(start("FILA", &r1, 1), QMV_OK);
    // A negative request id is a valid one, distinct from 0 and 1.
    ASSERT_EQ(start("FILA", &r2, -1), QMV_OK);
    void *p1 = nullptr, *p2 = nullptr;
    Command a(KOVA_FN_READNEXT, "FILA");
    a.set(&p1).ridfld(r1.data()).reqId(1);
    Command b(KOVA_FN_READNEXT, "FILA");
    b.set(&p2).ridfld(r2.data()).reqId(-1);
    ASSERT_EQ(run(a), QMV_OK);
    ASSERT_EQ(run(b), QMV_OK);
    ASSERT_NE(p1, nullptr);
    ASSERT_NE(p2, nullptr);
    EXPECT_NE(p1, p2) << "a negative request id has a node of its own";
    // Both areas are compared after both reads, so a buffer shared by the two browses would show
    // record 2 here.
    EXPECT_EQ(std::string(static_cast<const char *>(p1), 40), record(1));
    EXPECT_EQ(std::string(static_cast<const char *>(p2), 40), record(2));
    // FILA is the one file this task has used, so the head of the task's list is its entry.
    const DamFI_TaskFile *tf = task().TCA_DamFI.TCAList.get();
    EXPECT_FALSE(tf->BrowseSetBuffer.Buffer) << "the head node serves request id 0 only";
    ASSERT_EQ(simple(KOVA_FN_ENDBR, "FILA", -1), QMV_OK);
    int nodes = 0;
    // Starts behind the head node, which is part of the task file itself. The two reads had
    // chained a node each, and one ENDBR leaves one.
    for (const DamFI_SetBuffer *n = tf->BrowseSetBuffer.Next.get(); n != nullptr; n = n->Next)
        ++nodes;
    EXPECT_EQ(nodes, 1) << "ENDBR freed the node of its request id";
}

} // namespace damfi_browse_test
