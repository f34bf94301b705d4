// Commands through kova_api_exec_c in a process that plays a permanently attached application server: a task
// control area, an EIB and a run frame below 4 GiB, and the branch values the program gets back.
#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "pin/ca/src/pinca_task.h"
#include "pin/db/pindb.h"
#include "sup/er/super.h"
#include "tas/co/tasco.h"
#include "tas/ta/tasta_tca.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sys/mman.h>

namespace pinca_route_test {

// A level without HANDLE settings as the condition lookups read it: the region tables in a region control
// area of its own and an empty action table, all inside area, below 4 GiB.
void levelWithoutHandles(uint8_t *area, TCA *tca) {
    auto *rca = reinterpret_cast<RCA *>(area + 32768);
    auto *tables = reinterpret_cast<TasCO_Tables *>(area + 54400);
    auto *table = reinterpret_cast<TasCO_ActionTable *>(area + 55424);
    TasCO_BuildTables(tables);
    std::memcpy(static_cast<void *>(table), &tables->TemplateTable, sizeof *table);
    rca->TasCO_RCA = tables;
    ConCO_RCAptr = rca;
    tca->Task.CurrentActionTable = table;
}

class Route : public ::testing::Test {
  protected:
    void SetUp() override {
        area_ = static_cast<uint8_t *>(
            mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
        ASSERT_NE(area_, MAP_FAILED);
        tca_ = reinterpret_cast<TCA *>(area_);
        std::memcpy(tca_->TCASignature, "QMV14TCA", 8);
        eib_ = area_ + 16384;
        frame_ = reinterpret_cast<TasPR_RunFrame *>(area_ + 20480);
        tca_->Task.EIBPtr = reinterpret_cast<EIB *>(eib_);
        const uint32_t frameWord = uint32_t(reinterpret_cast<uintptr_t>(frame_));
        std::memcpy(eib_ + KOVA_EIB_RUNFRAME, &frameWord, 4);
        savedTCA_ = TasTA_TheTCA;
        savedAppServer_ = ConCO_ProcIsAppServer;
        savedPerm_ = ConCO_PermAttached;
        TasTA_TheTCA = tca_;
        savedRCA_ = ConCO_RCAptr;
        levelWithoutHandles(area_, tca_);
        ConCO_ProcIsAppServer = 1;
        ConCO_PermAttached = 1;
    }
    void TearDown() override {
        pinca::setAbendState(0);
        pinca::setAbendNoDump(0);
        TasTA_TheTCA = savedTCA_;
        ConCO_RCAptr = savedRCA_;
        ConCO_ProcIsAppServer = savedAppServer_;
        ConCO_PermAttached = savedPerm_;
        munmap(area_, kSize);
    }
    uint32_t resp() const { return kova_eib_word(eib_, KOVA_EIB_RESP); }
    // Issues block and returns the branch value: 0 when the call returned.
    int issue(PinCA_ArgBlock *block) {
        volatile int branch = KOVA_ARM_RUN_FRAME(eib_);
        if (branch == 0) {
            kova_api_exec_c(block);
            return 0;
        }
        return branch;
    }

    static constexpr size_t kSize = 65536;
    uint8_t *area_ = nullptr;
    TCA *tca_ = nullptr;
    uint8_t *eib_ = nullptr;
    TasPR_RunFrame *frame_ = nullptr;
    TCA *savedTCA_ = nullptr;
    RCA *savedRCA_ = nullptr;
    int32_t savedAppServer_ = 0, savedPerm_ = 0;
};

// FEPI START without the interface installed: INVREQ that no HANDLE takes.
TEST_F(Route, ACommandsUnhandledConditionAbendsTheLevel) {
    PinCA_ArgBlock block = {};
    block.FnCode = KOVA_FN_FEPI_START;
    block.StatementNo = -1;
    std::memset(eib_ + KOVA_EIB_RSRCE, 'x', 8);
    EXPECT_EQ(issue(&block), 1); // no HANDLE CONDITION: the level abends
    EXPECT_EQ(eib_[KOVA_EIB_FN], 0x82);
    EXPECT_EQ(eib_[KOVA_EIB_FN + 1], 0x28);
    EXPECT_EQ(resp(), uint32_t(KOVA_RESP_INVREQ));
    EXPECT_EQ(std::memcmp(eib_ + KOVA_EIB_RSRCE, "        ", 8), 0);
    char code[6];
    EXPECT_STREQ(SupER_AbToStr(code, tca_->Perm.AbendInfo.LatestAbend), "AEIP");
    EXPECT_NE(frame_->CurrentArgs, nullptr);

    // The extended block gets the task's EIB address and is the run frame's current arguments.
    PinCA_ArgBlockExtended ext = {};
    ext.FnCode = KOVA_FN_FEPI_START;
    ext.StatementNo = -1;
    volatile int branch = KOVA_ARM_RUN_FRAME(eib_);
    if (branch == 0) kova_api_exec_c_extended(&ext);
    EXPECT_EQ(branch, 1);
    EXPECT_EQ(ext.EIBPtr, uint32_t(reinterpret_cast<uintptr_t>(eib_)));
    EXPECT_EQ(frame_->CurrentArgs, &ext);
    EXPECT_EQ(eib_[KOVA_EIB_FN], 0x82);
}

TEST_F(Route, TraceCommandsRunTheirHandlersAndConditionsResolve) {
    // INQUIRE TRACE ONSTATUS: the handler fills the program's word; the call returns.
    uint32_t status = 0;
    PinCA_ArgBlock inq = {};
    inq.FnCode = KOVA_FN_INQUIRE_TRACE;
    inq.StatementNo = -1;
    inq.ArgCount = 1;
    inq.ArgTypes[0] = KOVA_OP_ONSTATUS;
    kova_slot_set_ptr(inq.ArgValues[0], &status);
    EXPECT_EQ(issue(&inq), 0);
    EXPECT_EQ(resp(), 0u);
    EXPECT_TRUE(status == 200 || status == 201) << status; // OFF or ON

    // SET TRACE with a value it refuses: INVREQ, EIBRCODE from the row of its group; under NOHANDLE the
    // program gets control back with EIBRESP set.
    PinCA_ArgBlock set = {};
    set.FnCode = KOVA_FN_SET_TRACE;
    set.StatementNo = -1;
    set.OpMask = 1u << KOVA_BIT_NOHANDLE;
    set.ArgCount = 1;
    set.ArgTypes[0] = KOVA_OP_ONSTATUS;
    kova_slot_set32(set.ArgValues[0], 5);
    EXPECT_EQ(issue(&set), 0);
    EXPECT_EQ(resp(), uint32_t(KOVA_RESP_INVREQ));
    EXPECT_EQ(kova_eib_word(eib_, KOVA_EIB_RESP2), 1u);
    EXPECT_EQ(eib_[KOVA_EIB_FN], 0x1A);
    EXPECT_EQ(eib_[KOVA_EIB_RCODE], 0xE0);
    // Without NOHANDLE and without a HANDLE CONDITION label the condition abends the level.
    set.OpMask = 0;
    EXPECT_EQ(issue(&set), 1);
}

TEST_F(Route, PopHandleAloneKeepsThePreviousCommandsEIB) {
    eib_[KOVA_EIB_FN] = 0x06;
    eib_[KOVA_EIB_FN + 1] = 0x02;
    eib_[KOVA_EIB_RCODE] = 0x81;
    const uint32_t notfnd = KOVA_RESP_NOTFND;
    std::memcpy(eib_ + KOVA_EIB_RESP, &notfnd, 4);
    eib_[86] = 7;
    PincaOptions o = {};
    o.Function = KOVA_FN_POP_HANDLE;
    o.OpMask = 1;
    o.StatementNo = -1;
    PinCA_Route(&o);
    EXPECT_EQ(eib_[KOVA_EIB_FN], 0x06);
    // Nothing was pushed at this level: POP HANDLE raises its own INVREQ, which replaces the previous
    // command's condition and code; the previous command's function stays.
    EXPECT_NE(eib_[KOVA_EIB_RCODE], 0x81);
    EXPECT_EQ(resp(), uint32_t(KOVA_RESP_INVREQ));
    EXPECT_EQ(eib_[86], 0);
    EXPECT_EQ(o.OutputConversion, &PinCA_StrOut);
}

TEST_F(Route, TaskWordsOfTheAreaPoliceAndPurgeCommands) {
    // Under a distributed program link SEND MAP is refused with INVREQ 200, without its handler.
    tca_->Task.TCA_ComSUBET.Flags = COMSU_BET_DPL_TARGET;
    tca_->Task.AIDReceived = 1;
    PinCA_ArgBlock map = {};
    map.FnCode = KOVA_FN_SEND_MAP;
    map.StatementNo = -1;
    map.OpMask = 1u << KOVA_BIT_NOHANDLE;
    EXPECT_EQ(issue(&map), 0);
    EXPECT_EQ(resp(), uint32_t(KOVA_RESP_INVREQ));
    EXPECT_EQ(kova_eib_word(eib_, KOVA_EIB_RESP2), 200u);
    EXPECT_EQ(tca_->Task.AIDReceived, 0) << "the dispatcher clears the AID after resolution";
    tca_->Task.TCA_ComSUBET.Flags = 0;

    // A soft purge abends the task at its next command, even under NOHANDLE.
    tca_->Task.TCA_Purge = 1;
    EXPECT_EQ(issue(&map), 1);
    EXPECT_EQ(pinca::abendState(), 2);
}

TEST_F(Route, AddressGivesTheTasksAreasAndAMarkForThoseItHasNot) {
    void *eib = nullptr, *twa = nullptr, *commarea = nullptr, *tctua = nullptr;
    PinCA_ArgBlock block = {};
    block.FnCode = KOVA_FN_ADDRESS;
    block.StatementNo = -1;
    struct Want {
        uint32_t op;
        void **into;
    };
    const Want wants[] = {
        {KOVA_OP_EIB, &eib}, {KOVA_OP_TWA, &twa}, {KOVA_OP_COMMAREA, &commarea}, {KOVA_OP_TCTUA, &tctua}};
    for (const Want &w : wants) {
        block.ArgTypes[block.ArgCount] = uint16_t(w.op);
        kova_slot_set_ptr(block.ArgValues[block.ArgCount++], w.into);
    }
    EXPECT_EQ(issue(&block), 0);
    void *const none = reinterpret_cast<void *>(uintptr_t(0xFF000000u));
    EXPECT_EQ(eib, eib_);
    EXPECT_EQ(twa, none);
    EXPECT_EQ(commarea, none);
    EXPECT_EQ(tctua, none);
    // With a TWA the program gets its address.
    tca_->Task.TWA = area_ + 32768;
    twa = nullptr;
    EXPECT_EQ(issue(&block), 0);
    EXPECT_EQ(twa, area_ + 32768);
    EXPECT_EQ(resp(), 0u);
}

TEST_F(Route, WithoutTaskStorageACommandHasNoText) {
    PincaOptions o = {};
    o.Function = KOVA_FN_ASKTIME;
    char text[PINCA_EXEC_TEXT_MAX + 1] = "x";
    EXPECT_EQ(PinCA_BuildCommandString(nullptr, text, &o), PINCA_RC_NO_DESCRIPTION);
    EXPECT_STREQ(text, "");
}

// Every function code of the tables goes to a handler of its own owner: a code added to the tables alone
// would reach none.
TEST_F(Route, EveryFunctionCodeHasAHandler) {
    for (uint32_t fn = 1; fn < PINCA_FNCODE_ENUM_SIZE; ++fn) {
        bool handled = false;
        EXPECT_FALSE(kovatest::abends([&] { handled = PinCA_APIfn(fn) != nullptr; }))
            << PinCA_HandlerNames[fn];
        EXPECT_TRUE(handled) << PinCA_HandlerNames[fn];
    }
}

TEST_F(Route, BadFunctionAndLanguageAbend) {
    EXPECT_TRUE(kovatest::abends([] {
        PincaOptions o = {};
        o.Function = 164;
        PinCA_Route(&o);
    }));
    EXPECT_TRUE(kovatest::abends([] {
        PincaOptions o = {};
        o.Function = KOVA_FN_ASKTIME;
        o.Language = 7; // refused by the diagnostic facility's classes
        PinCA_Route(&o);
    }));
    EXPECT_TRUE(kovatest::abends([] { PinCA_APIfn(0); }));
    PincaOptions o = {};
    o.Function = KOVA_FN_ASKTIME;
    o.Language = 4;
    PinCA_Route(&o);
    EXPECT_EQ(o.Language, 0u);
}

// A block the tables cannot decode abends the task (A57A, shown by the real region's test): the program's
// level gets branch 1 through its run frame instead of an exception through its own frames, and the next
// command runs as usual.
TEST_F(Route, ABlockTheTablesCannotDecodeAbendsTheLevelThroughItsRunFrame) {
    struct Bad {
        const char *what;
        int16_t fn;
        int16_t count;
        uint16_t firstType;
    };
    const Bad bad[] = {
        {"function code above the table", 999, 0, 0},
        {"function code 0", 0, 0, 0},
        {"condition list count below 0", KOVA_FN_HANDLE_CONDITION, -1, 0},
        {"option not in the command's table", KOVA_FN_ADDRESS, 1, 1},
    };
    for (const Bad &b : bad) {
        pinca::setAbendState(0);
        PinCA_ArgBlock block = kova_block(b.fn, 0);
        block.ArgCount = b.count;
        block.ArgTypes[0] = b.firstType;
        EXPECT_EQ(issue(&block), 1) << b.what;
        EXPECT_EQ(pinca::abendState(), 2) << b.what;
    }
    // The process goes on: the next command returns to the program.
    pinca::setAbendState(0);
    void *eib = nullptr;
    PinCA_ArgBlock address = kova_block(KOVA_FN_ADDRESS, 0);
    address.ArgTypes[address.ArgCount] = KOVA_OP_EIB;
    kova_slot_set_ptr(address.ArgValues[address.ArgCount++], &eib);
    EXPECT_EQ(issue(&address), 0);
    EXPECT_EQ(eib, eib_);
}

// A branch with no run frame to jump to ends the process with exit code 199.
KOVATEST_CHILD(pinca_no_run_frame) {
    uint8_t *area = static_cast<uint8_t *>(
        mmap(nullptr, 65536, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
    TCA *tca = reinterpret_cast<TCA *>(area);
    tca->Task.EIBPtr = reinterpret_cast<EIB *>(area + 16384); // run-frame word 0: no program level
    TasTA_TheTCA = tca;
    levelWithoutHandles(area, tca);
    ConCO_ProcIsAppServer = 1;
    ConCO_PermAttached = 1;
    PinCA_ArgBlock block = {};
    block.FnCode = KOVA_FN_VERIFY;
    block.StatementNo = -1;
    kova_api_exec_c(&block);
    return 1; // not reached
}

TEST(PinCAEntry, BranchWithoutRunFrameEndsTheProcess) {
    EXPECT_EQ(kovatest::runChild("pinca_no_run_frame"), 199);
}

TEST(PinCAPolice, DistributedProgramLinkSubset) {
    struct Case {
        uint32_t fn;
        uint32_t mask;
        uint32_t listed; // option number in the list, 0 none
        int32_t allowed;
    };
    const Case cases[] = {
        {KOVA_FN_SEND_MAP, 0, 0, 0},
        {KOVA_FN_SEND, 0, 0, 0},
        {KOVA_FN_SEND, 1u << 26, 0, 1}, // SEND with CONVID
        {KOVA_FN_HANDLE_AID, 0, 0, 0},
        {KOVA_FN_ADDRESS, 0, KOVA_OP_TCTUA, 0},
        {KOVA_FN_ADDRESS, 0, KOVA_OP_CWA, 1},
        {KOVA_FN_ASSIGN, 0, KOVA_OP_FACILITY, 0},
        {KOVA_FN_ASSIGN, 0, KOVA_OP_USERID, 1},
        {KOVA_FN_SYNCPOINT, 0, 0, 0},
        {KOVA_FN_READ, 0, 0, 1},
    };
    for (const Case &c : cases) {
        PincaOptions o = {};
        o.Function = c.fn;
        o.OpMask = c.mask;
        if (c.listed) {
            o.ListCount = 1;
            o.ArgList[0].Number = c.listed;
        }
        EXPECT_EQ(PinCA_PoliceDPLCmd(&o), c.allowed) << c.fn;
    }
}

// The program-start entry gives the program its EIB address; only a program that asks for the diagnostic
// facility has its run frame marked, so later commands are intercepted only then.
TEST_F(Route, AProgramsStartGetsItsEIBAndTheFacilityOnlyWhenAskedFor) {
    PinCA_ArgBlock block = {};
    EXPECT_EQ(kova_api_edf_init_c(0, &block), 0);
    EXPECT_EQ(block.EIBPtr, uint32_t(reinterpret_cast<uintptr_t>(eib_)));
    EXPECT_EQ(frame_->EdfActive, 0u);
    PinCA_ArgBlockExtended ext = {};
    EXPECT_EQ(kova_api_edf_init_c_extended(1, &ext), 0);
    EXPECT_EQ(ext.EIBPtr, uint32_t(reinterpret_cast<uintptr_t>(eib_)));
    EXPECT_EQ(frame_->EdfActive, 1u);
    frame_->EdfActive = 0;
}

TEST_F(Route, DebugEntriesReadTheRegionsFlagAndCarryConfigurationRequests) {
    for (uint32_t allowed : {1u, 0u}) {
        ConCO_RCAptr->PinDB_DebugAllowed = allowed;
        EXPECT_EQ(kova_api_debug_init(), int32_t(allowed));
    }
    // A configure request sets the region's flags before debugger attach sees it: the tool's own debugger,
    // and "configured" only from a pid update that reports a started debugger. Nothing is named, so nothing
    // else changes.
    struct Case {
        uint32_t type, sw, external;
        uint16_t started;
        uint32_t configured, externalFlag;
    };
    const Case cases[] = {
        {1, 0, 0, 2, 1, 0}, {1, 0, 1, 2, 1, 1}, {1, 1, 0, 2, 0, 0}, {1, 0, 0, 0, 0, 0}, {0, 0, 2, 2, 0, 0},
    };
    for (const Case &c : cases) {
        ConCO_RCAptr->PinDB_DebugConfigured = 0;
        auto request = std::make_unique<PinDB_ConfigRequest>();
        request->Type = c.type;
        request->Switch = c.sw;
        request->ExternalDebugger = c.external;
        request->Started = c.started;
        kova_api_debug_config(-1, request.get());
        EXPECT_EQ(ConCO_RCAptr->PinDB_DebugConfigured, c.configured)
            << c.type << " " << c.sw << " " << c.started;
        EXPECT_EQ(ConCO_RCAptr->PinDB_ExternalDebugger, c.externalFlag) << c.external;
    }
    // A key request with an operation outside 0 to 3 fails; an unknown command does nothing.
    auto cadb = std::make_unique<PinDB_CADBRequest>();
    cadb->Op = 4;
    kova_api_debug_config(1, cadb.get());
    EXPECT_EQ(cadb->Result, 2u);
    cadb->Result = 7;
    kova_api_debug_config(9, cadb.get());
    EXPECT_EQ(cadb->Result, 7u);
    ConCO_RCAptr->PinDB_ExternalDebugger = 0;
    kova_api_debug_config(-1, nullptr); // no request: nothing to act on
    ConCO_RCAptr->PinDB_DebugConfigured = 0;
}

} // namespace pinca_route_test
