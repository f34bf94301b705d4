// The definition commands' tests: the store started in this process (StoreTest), the run-time region
// definition published in the region control area with the local system and runaway limit the test gives,
// an EIB for the process's task, and list commands built as a translated program's argument block, decoded
// by the command interface and run through the dispatcher's handler (or, as a mirror program builds them,
// handed to the handler undecoded).
#pragma once

#include "reg/dc/test/regdc_region.h"

#include "pin/ca/pinca.h"
#include "sup/pr/suppr_names.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace dctest {

// One option of a command: a value, a name the program passes (up to 8 characters, in the slot), or an
// output area the command fills (the Command's own, preset to 0xEE so that untouched bytes show, and as
// long as the longest text a command answers, 246 characters).
struct Opt {
    enum Kind { VALUE, NAME, OUT, FLAG };
    uint32_t Number;
    Kind What;
    int64_t Value = 0;
    const char *Name = "";
};
inline Opt value(uint32_t op, int64_t v) {
    return {op, Opt::VALUE, v};
}
inline Opt name(uint32_t op, const char *text) {
    return {op, Opt::NAME, 0, text};
}
inline Opt out(uint32_t op) {
    return {op, Opt::OUT};
}
inline Opt flag(uint32_t op) {
    return {op, Opt::FLAG};
}

class Command {
  public:
    Command(uint32_t function, std::initializer_list<Opt> opts) : Command(function, std::vector<Opt>(opts)) {}
    Command(uint32_t function, const std::vector<Opt> &opts) : opts_(opts) {
        std::memset(areas_, 0xEE, sizeof areas_);
        block_.FnCode = int16_t(function);
        block_.StatementNo = -1;
        for (const Opt &o : opts) {
            const int i = block_.ArgCount++;
            block_.ArgTypes[i] = uint16_t(o.Number);
            switch (o.What) {
            case Opt::VALUE:
                kova_slot_set32(block_.ArgValues[i], uint32_t(o.Value));
                break;
            case Opt::NAME:
                kova_slot_set_name(block_.ArgValues[i], o.Name);
                break;
            case Opt::OUT:
                kova_slot_set_ptr(block_.ArgValues[i], areas_[i]);
                break;
            case Opt::FLAG:
                break;
            }
        }
    }
    // The program's road: decodes the block and runs the function's handler (call()). An option that the
    // command's table does not hold abends the task in the decoder, before any handler.
    uint32_t run() {
        PinCA_Args2Opts(&block_, &options_, 0);
        return call();
    }
    // The road of a mirror program that calls the dispatcher itself: the record is filled from the options
    // as given, without decoding (names into the record's strings), so that a handler's own answer to an
    // option no command table holds (a command word, a browse option, an unknown number) shows.
    uint32_t runBuilt() {
        options_.Function = uint32_t(block_.FnCode);
        options_.ListCount = int16_t(opts_.size());
        int strings = 0;
        for (size_t i = 0; i < opts_.size(); ++i) {
            const Opt &o = opts_[i];
            PinCA_ArgEntry &e = options_.ArgList[i];
            e = {};
            e.Number = o.Number;
            if (o.What == Opt::OUT) {
                e.Area = areas_[i];
            } else if (o.What == Opt::NAME) {
                PinCA_StrIn(options_.AgStrings[strings], o.Name, int32_t(std::strlen(o.Name)));
                e.Area = options_.AgStrings[strings++];
            } else {
                e.Value = o.Value;
            }
        }
        return call();
    }
    // Runs the function's handler on the record as it stands, with EIBRESP 0 and EIBRESP2 0xAAAA before it
    // when the task has an EIB; the handler's result.
    uint32_t call() {
        options_.OutputConversion = PinCA_StrOut;
        if (EIB *e = TasTA_MyTCA()->Task.EIBPtr.get()) {
            e->EIBRESP = 0;
            e->EIBRESP2 = 0xAAAA;
        }
        return PinCA_APIfn(options_.Function)(&options_);
    }
    // The decoded (or built) record, for a case that changes it before call().
    PincaOptions &options() { return options_; }
    int32_t full(int i) const {
        int32_t v;
        std::memcpy(&v, areas_[i], 4);
        return v;
    }
    int16_t half(int i) const {
        int16_t v;
        std::memcpy(&v, areas_[i], 2);
        return v;
    }
    std::string text(int i, int n) const { return std::string(reinterpret_cast<const char *>(areas_[i]), n); }
    uintptr_t address(int i) const {
        void *p;
        std::memcpy(&p, areas_[i], sizeof p);
        return reinterpret_cast<uintptr_t>(p);
    }
    bool untouched(int i) const { return areas_[i][0] == 0xEE; }
    uint8_t byte(int i, int at) const { return areas_[i][at]; }

  private:
    std::vector<Opt> opts_;
    PinCA_ArgBlockExtended block_{};
    PincaOptions options_{};
    uint8_t areas_[PINCA_AGMAX][256];
};

class CommandTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        void *record = nullptr;
        ASSERT_EQ(RegRE_GetPtrRun(&record, REGDC_DELTAMODE_CANCEL), QMV_OK);
        auto *def = static_cast<RegRE_IEntry *>(record);
        std::memcpy(def->LocalSysId, "LOC1", 5);
        def->MaxTaskCPU = 30;
        ConCO_RCAptr->Perm.RegionRecord = def;
        ASSERT_EQ(RegRE_DeltaRun(nullptr, REGDC_DELTAMODE_QUICK), QMV_OK);
        void *eib = nullptr;
        ASSERT_EQ(StoRE_RegionAllocate(sizeof(EIB), nullptr, 14, &eib), QMV_OK);
        std::memset(eib, 0, sizeof(EIB));
        TasTA_MyTCA()->Task.EIBPtr = static_cast<EIB *>(eib);
    }
    EIB *eib() const { return TasTA_MyTCA()->Task.EIBPtr.get(); }
    // A whole browse of function's class, checking its conditions on the way: NEXT and END before START and
    // a second START give ILLOGIC (21), every NEXT after the last entry END (83), NEXT after END ILLOGIC
    // again. Returns the NEXT commands that succeeded: the key's area first, NEXT, then more.
    std::vector<Command> browseAll(uint32_t function, uint32_t keyOp, std::initializer_list<Opt> more) {
        auto step = [function](uint32_t op) { return Command(function, {flag(op)}).run(); };
        auto expectResp = [this](uint32_t rc, uint32_t resp, const char *what) {
            EXPECT_EQ(rc, QMV_CONDITION) << what;
            EXPECT_EQ(eib()->EIBRESP, resp) << what;
        };
        expectResp(step(KOVA_OP_NEXT), 21, "NEXT before START");
        expectResp(step(KOVA_OP_END), 21, "END before START");
        EXPECT_EQ(step(KOVA_OP_START), QMV_OK);
        expectResp(step(KOVA_OP_START), 21, "a second START");
        std::vector<Opt> opts = {out(keyOp), flag(KOVA_OP_NEXT)};
        opts.insert(opts.end(), more.begin(), more.end());
        std::vector<Command> taken;
        for (int i = 0; i < 10000; ++i) {
            Command next(function, opts);
            const uint32_t rc = next.run();
            if (rc != QMV_OK) {
                expectResp(rc, 83, "NEXT after the last");
                break;
            }
            taken.push_back(next);
        }
        expectResp(step(KOVA_OP_NEXT), 83, "NEXT again after the last");
        EXPECT_EQ(step(KOVA_OP_END), QMV_OK);
        expectResp(step(KOVA_OP_NEXT), 21, "NEXT after END");
        return taken;
    }
    // Creates an empty file under directory entry `dir` of the region's name table; its path.
    std::string makeFile(int32_t dir, const std::string &file) const {
        const std::string path = std::string(SupPR_GetNames(dir)) + "/" + file;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << "image";
        return path;
    }
};

} // namespace dctest
