// The file definition tests' region: this process is the main region process of a fresh region whose
// template carries the tests' file and journal definitions, started cold with a region record built from its
// stanza and overrides. Commands are issued by building their options record as the dispatcher decodes it,
// with the task's EIB in region storage. File control's open runs through a stand-in the tests count, its
// closes through the test switch.
#pragma once

#include "reg/dc/test/regdc_region.h"

#include "dam/fi/damfi.h"
#include "dam/fi/damfi_standins.h"
#include "pin/ca/pinca.h"
#include "reg/fi/regfi.h"
#include "reg/jo/regjo.h"
#include "test/support/kovaswtest.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fitest {

using Def = dctest::TemplateDef;

inline const std::vector<Def> &definitions() {
    static const std::vector<Def> defs = {
        {"FD",
         "LOCAL1",
         {{"ActivateOnStartup", "yes"},
          {"OpenStatus", "closed"},
          {"ReadOpt", "notreadable"},
          {"UpdateOpt", "updatable"},
          {"BaseName", "\"base.one\""},
          {"IndexName", "\"idx1\""},
          {"KeyLen", "8"},
          {"RecordSize", "80"}}},
        {"FD",
         "LOCAL2",
         {{"ActivateOnStartup", "yes"},
          {"OpenStatus", "closed"},
          {"EnableStatus", "disabled"},
          {"BaseName", "\"base.one.two\""},
          {"FileServer", "\"/.:/own/sfs\""}}},
        {"FD",
         "REMOTE1",
         {{"ActivateOnStartup", "yes"},
          {"OpenStatus", "closed"},
          {"RemoteSysId", "\"REMO\""},
          {"RemoteName", "\"THEIRS\""},
          {"BaseName", "\"far\""},
          {"KeyLen", "4"},
          {"RecordSize", "40"}}},
        {"FD",
         "OPEN1",
         {{"ActivateOnStartup", "yes"}, {"OpenStatus", "open"}, {"BaseName", "\"base.open\""}}},
        {"FD", "OTHER", {{"OpenStatus", "open"}}}, // not selected at a cold start
        {"JD", "5", {{"ActivateOnStartup", "yes"}, {"DiskAStatus", "current"}, {"DiskBStatus", "ready"}}},
        {"JD", "12", {{"ActivateOnStartup", "yes"}, {"DiskAStatus", "ready"}, {"DiskBStatus", "current"}}},
    };
    return defs;
}

// The opens the stand-in saw in this process, by key.
inline std::vector<std::string> &opens() {
    static std::vector<std::string> keys;
    return keys;
}
// What the stand-in open answers next (QMV_OK opens the file).
inline uint32_t &openAnswer() {
    static uint32_t answer = QMV_OK;
    return answer;
}
inline uint32_t countedOpen(RegFI_IEntry *e, const char *key) {
    opens().push_back(key);
    SupPR_MutexLockFP(&e->FileMutex);
    if (openAnswer() == QMV_OK) {
        e->OpenStatus = REGFI_OPENSTATUS_OPEN;
        if (e->EnableStatus == REGFI_ENABLESTATUS_CLOSED) e->EnableStatus = REGFI_ENABLESTATUS_ENABLED;
        e->OpenInRegion = 1;
    } else if (openAnswer() != QMV_ABEND) {
        e->OpenStatus = REGFI_OPENSTATUS_CLOSED;
        e->EnableStatus = REGFI_ENABLESTATUS_CLOSED;
    }
    SupPR_MutexUnlockFP(&e->FileMutex);
    return openAnswer();
}

class FileRegion : public dctest::TemplateRegion {
  protected:
    void SetUp() override {
        RegionStorageTest::SetUp();
        prepareTemplate({"FD", "JD"}, definitions());
        if (HasFatalFailure()) return;
        opens().clear();
        openAnswer() = QMV_OK;
        const DamFI_StandIns standIns = {countedOpen, nullptr, nullptr};
        DamFI_SetStandIns(&standIns);
        KovaSwTest_Reset();
        FSSwitchTable = kovaswld(); // the closes of files the stand-in opened
        startRegion();
    }
    void TearDown() override {
        DamFI_SetStandIns(nullptr);
        FSSwitchTable = nullptr;
        TasTA_TheTCA = nullptr;
        RegionStorageTest::TearDown();
    }

    // A cold start of a structured-file region with a default file server and a local system id, and a
    // task with an EIB in region storage.
    void startRegion() {
        startFromTemplate({"StartType=cold", "FileSystemType=Jorv", "DefaultFileServer=\"/.:/dflt/sfs\"",
                           "LocalSysId=\"LOCL\""});
        if (HasFatalFailure()) return;
        giveTaskAnEIB();
    }

    // The live entry of an installed file or journal.
    static RegFI_IEntry *file(const char *key) {
        return reinterpret_cast<RegFI_IEntry *>(dctest::liveEntry(REGDC_CLASS_FI, key));
    }
    static RegJO_IEntry *journal(const char *key) {
        return reinterpret_cast<RegJO_IEntry *>(dctest::liveEntry(REGDC_CLASS_JO, key));
    }

    // A command's options record, as the dispatcher decodes it.
    struct Command {
        std::unique_ptr<PincaOptions> o{new PincaOptions{}};
        std::vector<std::unique_ptr<char[]>> strings;
        explicit Command(uint32_t fn) {
            o->Function = fn;
            o->OutputConversion = PinCA_StrOut;
        }
        Command &flag(uint32_t op) { return value(op, 0); }
        Command &value(uint32_t op, int64_t v) {
            PinCA_ArgEntry &a = o->ArgList[o->ListCount++];
            a.Number = op;
            a.Value = v;
            return *this;
        }
        Command &area(uint32_t op, void *area) {
            PinCA_ArgEntry &a = o->ArgList[o->ListCount++];
            a.Number = op;
            a.Area = area;
            return *this;
        }
        // A character input: the record's own copy with a NUL after it.
        Command &text(uint32_t op, const std::string &s) {
            strings.emplace_back(new char[s.size() + 1]);
            std::memcpy(strings.back().get(), s.c_str(), s.size() + 1);
            return area(op, strings.back().get());
        }
    };
    // Runs a command through the handler the dispatcher finds for its function code; EIBRESP and EIBRESP2
    // start at 0.
    uint32_t run(Command &c) {
        eib().EIBRESP = 0;
        eib().EIBRESP2 = 0;
        return PinCA_APIfn(c.o->Function)(c.o.get());
    }
};

} // namespace fitest
