// File control's tests' application server: a cold-started region whose template carries the tests' file
// definitions, this process as application server 101 with units of work and a first one begun, and the
// test switch as the process's switch table with the files behind the definitions. Commands are issued by
// building the options record as the dispatcher decodes it.
#pragma once

#include "dam/jo/damjo.h"
#include "reg/dc/test/regdc_region.h"

#include "dam/fi/damfi.h"
#include "pin/ca/pinca.h"
#include "platform/toolkit/ombrix_tran.h"
#include "reg/fi/regfi.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "tas/lu/taslu.h"
#include "tas/lu/taslu_cmd.h"
#include "test/support/kovaswtest.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace fctest {

using Def = dctest::TemplateDef;

// KSDS FILA (8-byte keys, 40-byte fixed records), FILB on the same table, an ESDS and an RRDS, an empty
// ESDS of 80-byte fixed records, a file that may not be read, one defined open whose table is missing, and
// FILX, a non-unique index of 2-byte keys over 10, 20, 20, 30.
inline const std::vector<Def> &definitions() {
    static const std::vector<Def> defs = {
        {"FD", "FILA", {{"ActivateOnStartup", "yes"}, {"OpenStatus", "closed"}, {"BaseName", "\"fila\""}}},
        {"FD", "FILB", {{"ActivateOnStartup", "yes"}, {"OpenStatus", "closed"}, {"BaseName", "\"fila\""}}},
        {"FD", "FILE", {{"ActivateOnStartup", "yes"}, {"OpenStatus", "closed"}, {"BaseName", "\"file\""}}},
        {"FD", "FILR", {{"ActivateOnStartup", "yes"}, {"OpenStatus", "closed"}, {"BaseName", "\"filr\""}}},
        {"FD",
         "NOREAD",
         {{"ActivateOnStartup", "yes"},
          {"OpenStatus", "closed"},
          {"ReadOpt", "notreadable"},
          {"UpdateOpt", "notupdatable"},
          {"BrowseOpt", "notbrowsable"},
          {"BaseName", "\"fila\""}}},
        {"FD", "ESD80", {{"ActivateOnStartup", "yes"}, {"OpenStatus", "closed"}, {"BaseName", "\"esd80\""}}},
        {"FD", "GONE", {{"ActivateOnStartup", "yes"}, {"OpenStatus", "open"}, {"BaseName", "\"gone\""}}},
        {"FD", "FILX", {{"ActivateOnStartup", "yes"}, {"OpenStatus", "closed"}, {"BaseName", "\"filx\""}}},
    };
    return defs;
}

// The key of record n of FILA ("KEY0000n"), and its 40 bytes ('a' + n after the key).
inline std::string key(int n) {
    char k[9];
    std::snprintf(k, sizeof k, "KEY%05d", n);
    return k;
}
inline std::string record(int n) {
    return key(n) + std::string(32, char('a' + n));
}
inline std::string number(uint32_t n) {
    return std::string(reinterpret_cast<const char *>(&n), 4);
}

// The test switch's files behind the definitions, as this process's switch table.
inline void defineFiles() {
    KovaSwTest_Reset();
    KovaSwTest_DefineFile("fila", DAMFS_ACCESSORG_KSDS, DAMFS_RECORD_FORMAT_FIXED, 40, 8);
    KovaSwTest_DefineFile("file", DAMFS_ACCESSORG_ESDS, DAMFS_RECORD_FORMAT_VARIABLE, 80, 4);
    KovaSwTest_DefineFile("filr", DAMFS_ACCESSORG_RRDS, DAMFS_RECORD_FORMAT_FIXED, 20, 4);
    KovaSwTest_DefineFile("esd80", DAMFS_ACCESSORG_ESDS, DAMFS_RECORD_FORMAT_FIXED, 80, 4);
    KovaSwTest_DefineFile("filx", DAMFS_ACCESSORG_KSDS, DAMFS_RECORD_FORMAT_VARIABLE, 20, 2);
    // The byte behind a key orders the duplicates of the non-unique index.
    for (const char *k : {"10", "20\x01", "20\x02", "30"})
        KovaSwTest_PutRecord("filx", k, uint32_t(std::strlen(k)), k, 2);
    for (int n = 1; n <= 3; ++n) {
        KovaSwTest_PutRecord("fila", key(n).data(), 8, record(n).data(), 40);
        KovaSwTest_PutRecord("file", number(uint32_t(n - 1)).data(), 4, record(n).data(), 20 + n);
        KovaSwTest_PutRecord("filr", number(uint32_t(n)).data(), 4, record(n).data(), 20);
    }
    FSSwitchTable = kovaswld();
}

// In a child process: joins the started region as application server appSrvId with an EIB, task storage,
// units of work and a first unit of work, over the test switch. False when a step failed.
inline bool joinAsServer(int32_t appSrvId) {
    TCA *t = dctest::joinStore(appSrvId, SUPPR_PROCESSTYPE_APPSERV, true);
    if (t == nullptr) return false;
    t->TaskThread = drav_ThreadSelf();
    void *eib = nullptr;
    if (StoRE_RegionAllocate(sizeof(EIB), "QMV14EIB", 14, &eib) != QMV_OK) return false;
    std::memset(eib, 0, sizeof(EIB));
    t->Task.EIBPtr = static_cast<EIB *>(eib);
    if (StoTA_Initialise() != QMV_OK) return false;
    ConCO_ProcIsAppServer = 1;
    ConCO_PermAttached = 1;
    TasLU_InitialiseAS();
    defineFiles();
    TasLU_Start(0);
    return true;
}

// A READ INTO of a KSDS key in this process: its result.
inline uint32_t readInto(const char *fileName, const std::string &k, char *area) {
    std::unique_ptr<PincaOptions> o(new PincaOptions{});
    o->Function = KOVA_FN_READ;
    o->OutputConversion = PinCA_StrOut;
    std::strncpy(o->Values.FILE.Str, fileName, 8);
    std::string rid = k;
    o->Values.INTO.Ptr = area;
    o->Values.RIDFLD.Ptr = rid.data();
    o->OpMask = 1u | 1u << DAMFI_OPT_INTO | 1u << DAMFI_OPT_RIDFLD;
    TasTA_TheTCA->Task.EIBPtr->EIBRESP = 0;
    return DamFI_Read(o.get());
}

class FileControl : public dctest::TemplateRegion {
  protected:
    // The test's file and XA definitions, and the switch behind them: the one the store's installs open
    // files through (never the region's own switch library, which would be loaded into the test), and the
    // one of the test's commands.
    virtual std::vector<Def> fileDefinitions() const { return definitions(); }
    virtual void switchBeforeStore() { FSSwitchTable = kovaswld(); }
    virtual void installSwitch() { defineFiles(); }
    // Gives back what the switch holds in this process, before units of work and the region end.
    virtual void endSwitch() {}
    void SetUp() override {
        RegionStorageTest::SetUp();
        setenv("KOVA_EPMAP_DIR", (region_.dataPath() + "/epmap").c_str(), 1);
        prepareTemplate({"FD", "XAD"}, fileDefinitions());
        if (HasFatalFailure()) return;
        startFromTemplate({"StartType=cold", "FileSystemType=Oracle", "LocalSysId=\"LOCL\""},
                          [this] { switchBeforeStore(); });
        if (HasFatalFailure()) return;
        giveTaskAnEIB();
        TCA *t = TasTA_TheTCA;
        t->AppSrvId = 101;
        t->ProcessType = SUPPR_PROCESSTYPE_APPSERV;
        t->TaskThread = drav_ThreadSelf();
        RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord.get();
        def->MaxTaskPrivatePool = 65536;
        def->MaxServer = 4;
        ASSERT_EQ(StoTA_Initialise(), QMV_OK);
        savedAppServer_ = ConCO_ProcIsAppServer;
        savedPerm_ = ConCO_PermAttached;
        ConCO_ProcIsAppServer = 1;
        ConCO_PermAttached = 1;
        if (def->CheckpointInterval == 0) def->CheckpointInterval = 1000;
        DamJO_InitRegion(); // units of work register with the recovery log
        TasLU_Init();
        TasLU_InitialiseAS();

        installSwitch();
        if (HasFatalFailure()) return;
        DamFI_Initialise();
        TasLU_Start(0);
    }
    void TearDown() override {
        TCA *t = TasTA_TheTCA;
        if (t != nullptr && t->Task.TCA_TasLU.CurrentTidValid && !t->Task.TCA_TasLU.SyncpointActive)
            TasLU_ISyncpoint(1, 0);
        if (t != nullptr) DamFI_TaskExit(1);
        endSwitch();
        if (threadTid_Lookup() != 0) threadTid_End();
        TasLU_TMXACleanUp();
        tran_Terminate();
        trpc_Terminate();
        if (t != nullptr && t->Perm.StoTA.GetmainPoolHandle) StoTA_Terminate(1, &t->Perm.StoTA);
        FSSwitchTable = nullptr;
        ConCO_ProcIsAppServer = savedAppServer_;
        ConCO_PermAttached = savedPerm_;
        RegionStorageTest::TearDown();
        unsetenv("KOVA_EPMAP_DIR");
    }

    static RegFI_IEntry *file(const char *key) {
        return reinterpret_cast<RegFI_IEntry *>(dctest::liveEntry(REGDC_CLASS_FI, key));
    }
    TCA_Task &task() const { return TasTA_TheTCA->Task; }

    // A file command's options record as the dispatcher decodes it: FILE, then options by bit.
    struct Command {
        std::unique_ptr<PincaOptions> o{new PincaOptions{}};
        Command(uint32_t fn, const char *fileName) {
            o->Function = fn;
            o->OutputConversion = PinCA_StrOut;
            std::strncpy(o->Values.FILE.Str, fileName, 8);
            o->OpMask = 1;
        }
        Command &on(uint32_t bit) {
            o->OpMask |= 1u << bit;
            return *this;
        }
        Command &into(void *area) {
            o->Values.INTO.Ptr = area;
            return on(DAMFI_OPT_INTO);
        }
        Command &set(void **pointer) {
            o->Values.SET.Ptr = pointer;
            return on(DAMFI_OPT_SET);
        }
        Command &ridfld(void *area) {
            o->Values.RIDFLD.Ptr = area;
            return on(DAMFI_OPT_RIDFLD);
        }
        Command &length(int16_t *halfword) {
            o->Values.LENGTH.Half = *halfword;
            o->Values.LENGTH_2.Ptr = halfword;
            return on(DAMFI_OPT_LENGTH);
        }
        Command &from(const void *area, int16_t length) {
            o->Values.FROM.Ptr = const_cast<void *>(area);
            o->Values.LENGTH.Half = length;
            return on(DAMFI_OPT_FROM).on(DAMFI_OPT_LENGTH);
        }
        Command &keyLength(int16_t n) {
            o->Values.KEYLENGTH.Half = n;
            return on(DAMFI_OPT_KEYLENGTH);
        }
        Command &reqId(int16_t n) {
            o->Values.REQID.Half = n;
            return on(DAMFI_OPT_REQID);
        }
    };
    // Runs a command through the handler the dispatcher finds for its function code, EIBRESP cleared.
    uint32_t run(Command &c) {
        task().EIBPtr->EIBRESP = 0;
        return PinCA_APIfn(c.o->Function)(c.o.get());
    }
    uint32_t resp() const { return task().EIBPtr->EIBRESP; }
    // Bytes 1 to 4 of EIBRCODE, in hexadecimal.
    std::string rcode() const {
        const uint8_t *r = task().EIBPtr->EIBRCODE;
        char b[16];
        std::snprintf(b, sizeof b, "%02X %02X %02X %02X", r[1], r[2], r[3], r[4]);
        return b;
    }
    // SET FILE(name) with flag options (SETFILE_CLOSED, _OPEN, _NOWAIT), as the dispatcher decodes it.
    uint32_t setFile(const char *name, std::initializer_list<uint32_t> flags) {
        std::unique_ptr<PincaOptions> o(new PincaOptions{});
        o->Function = SETFILE_FN;
        o->OutputConversion = PinCA_StrOut;
        char fileName[9] = {};
        std::strncpy(fileName, name, 8);
        o->ArgList[o->ListCount].Number = SETFILE_FILE;
        o->ArgList[o->ListCount++].Area = fileName;
        for (uint32_t flag : flags)
            o->ArgList[o->ListCount++].Number = flag;
        task().EIBPtr->EIBRESP = 0;
        task().EIBPtr->EIBRESP2 = 0;
        return PinCA_APIfn(o->Function)(o.get());
    }
    static constexpr uint32_t SETFILE_FN = 83, SETFILE_FILE = 111, SETFILE_CLOSED = 37, SETFILE_OPEN = 244,
                              SETFILE_NOWAIT = 236, SETFILE_DISABLED = 66, SETFILE_ENABLED = 80;
    // SYNCPOINT, or SYNCPOINT ROLLBACK.
    uint32_t syncpoint(bool rollback = false) {
        PincaOptions o = {};
        o.OpMask = rollback ? 1u : 0u;
        task().EIBPtr->EIBRESP = 0;
        return TasLU_Syncpoint(&o);
    }
    const char *abendCode() { return SupER_AbToStr(latestAbend_, TasTA_TheTCA->Perm.AbendInfo.LatestAbend); }
    // A READ INTO (UPDATE when asked) of a KSDS key: its result, the record in *out.
    uint32_t readKey(const char *fileName, const std::string &k, std::string *out = nullptr,
                     bool update = false) {
        char area[64] = {};
        std::string rid = k;
        Command c(KOVA_FN_READ, fileName);
        c.into(area).ridfld(rid.data());
        if (update) c.on(DAMFI_OPT_UPDATE);
        const uint32_t rc = run(c);
        if (out != nullptr) *out = std::string(area, 40);
        return rc;
    }

    // A READ INTO of record n with LENGTH 10: LENGERR, the record's 40 as its length, and only the 10 asked
    // bytes written.
    void expectShortReadGetsLengerr(const char *fileName, int n) {
        char area[64];
        std::memset(area, '#', sizeof area);
        std::string rid = key(n);
        int16_t length = 10;
        Command c(KOVA_FN_READ, fileName);
        c.into(area).ridfld(rid.data()).length(&length);
        EXPECT_EQ(run(c), QMV_CONDITION);
        EXPECT_EQ(resp(), 22u);
        EXPECT_EQ(length, 40);
        EXPECT_EQ(std::string(area, 10), record(n).substr(0, 10));
        EXPECT_EQ(std::string(area + 10, 54), std::string(54, '#')) << "only the asked bytes are written";
    }

    // CAIN over GONE, defined open and enabled, whose table does not exist: it is left closed (OpenStatus
    // 19, EnableStatus 33) with the failed open's message on the console, and its next READ gets NOTOPEN.
    void expectCainLeavesGoneClosed() {
        file("GONE")->OpenStatus = REGFI_OPENSTATUS_OPEN;
        file("GONE")->EnableStatus = REGFI_ENABLESTATUS_ENABLED;
        testing::internal::CaptureStderr();
        DamFI_CAIN();
        const std::string console = testing::internal::GetCapturedStderr();
        RegFI_IEntry *e = file("GONE");
        EXPECT_EQ(e->OpenStatus, 19u);
        EXPECT_EQ(e->EnableStatus, 33u);
        EXPECT_NE(console.find("QMV021004E"), std::string::npos) << console;
        EXPECT_NE(console.find("GONE"), std::string::npos) << console;
        EXPECT_EQ(readKey("GONE", key(1)), QMV_CONDITION);
        EXPECT_EQ(resp(), 19u);
    }

    int32_t savedAppServer_ = 0, savedPerm_ = 0;
    char latestAbend_[6] = {};
};

// FRTEs in use in the region's FRTE pool: its cells that carry the tag (a free cell's is cleared).
inline uint32_t pooledFRTEs() {
    uint32_t tagged = 0;
    StoRE_QCForEachCell(
        ConCO_RCAptr->DamFI_RCA.FRTEPool.get(),
        [](void *cell, void *count) -> uint32_t {
            if (std::memcmp(static_cast<const FRTE *>(cell)->Tag, "QMV21FRT", 8) == 0)
                ++*static_cast<uint32_t *>(count);
            return 0;
        },
        &tagged);
    return tagged;
}
// Blocks of task file records that server appSrvId's task (this process's by default) holds in their pool.
inline uint32_t taskFileBlocks(int32_t appSrvId = TasTA_TheTCA->AppSrvId) {
    uint32_t n = 0;
    for (const DamFI_TaskFileBlock *b : storetest::regionBlocksTagged<DamFI_TaskFileBlock>("QMV21TCA"))
        n += b->AppSrvId == appSrvId ? 1 : 0;
    return n;
}
// Cells of the FRTE pool off its free list: the FRTEs in use and the free cells that threads' caches keep.
inline uint32_t frteCellsOut() {
    const StoRE_QCPool *pool = ConCO_RCAptr->DamFI_RCA.FRTEPool.get();
    uint32_t carved = 0, free = 0;
    for (const StoRE_QCSegment *s = pool->Newest.get(); s != nullptr; s = s->Next.get()) {
        carved += s->Cells;
        free += s->FreeCells;
    }
    return carved - pool->Uncarved - free;
}
// FRTEs that are region blocks of their own.
inline size_t blockFRTEs() {
    return storetest::regionBlocksTagged<FRTE>("QMV21FRT").size();
}

// The files of FileControl and FILL, a KSDS whose 300-byte keys are too long for an FRTE of the pool.
class LongKeyFiles : public FileControl {
  protected:
    static constexpr uint16_t kLongKey = 300;
    std::vector<Def> fileDefinitions() const override {
        std::vector<Def> defs = definitions();
        defs.push_back({"FD",
                        "FILL",
                        {{"ActivateOnStartup", "yes"}, {"OpenStatus", "closed"}, {"BaseName", "\"fill\""}}});
        return defs;
    }
    void installSwitch() override {
        defineFiles();
        KovaSwTest_DefineFile("fill", DAMFS_ACCESSORG_KSDS, DAMFS_RECORD_FORMAT_FIXED, kLongKey + 20,
                              kLongKey);
        const std::string k = longKey(), r = k + std::string(20, 'r');
        KovaSwTest_PutRecord("fill", k.data(), kLongKey, r.data(), uint32_t(r.size()));
    }
    static std::string longKey() { return std::string(kLongKey, 'L'); }
    // READ UPDATE of FILL's one record.
    uint32_t readLong() {
        std::vector<char> area(kLongKey + 20);
        std::string rid = longKey();
        Command c(KOVA_FN_READ, "FILL");
        c.into(area.data()).ridfld(rid.data()).on(DAMFI_OPT_UPDATE);
        return run(c);
    }
};

} // namespace fctest
