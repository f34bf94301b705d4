// The transient-data tests' region: this process is the main process of a fresh region whose template
// carries the tests' queue definitions, transient data started as region start does, and a task that
// issues the queue commands as a program does.
#pragma once

#include "dam/td/src/damtd_int.h"

#include "dam/jo/damjo.h"
#include "pin/ca/pinca.h"
#include "reg/dc/test/regdc_region.h"
#include "sto/ta/stota.h"
#include "sto/ta/test/stota_command.h"
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta_tca.h"
#include "test/support/kovatest.h"

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace damtdtest {

using Def = dctest::TemplateDef;

// An extrapartition queue on file with the given direction and record type, more attributes after.
inline Def extra(const char *key, const char *file, const char *io, const char *type,
                 std::map<std::string, std::string> more = {}) {
    // Text values such as the group and the file carry their own quotation marks inside the
    // string, while keywords stand bare; a value passed in more has to follow the same rule.
    std::map<std::string, std::string> v = {{"GroupName", "\"DEMO\""},
                                            {"DestType", "extrapartition"},
                                            {"ExtrapartitionFile", std::string("\"") + file + "\""},
                                            {"IOMode", io},
                                            {"RecordType", type},
                                            {"OpenMode", "append"},
                                            {"RecoveryType", "none"}};
    // Assigned last, so a key given in more replaces the default: CSMT passes OpenMode truncate
    // and loses append.
    for (auto &[k, value] : more)
        v[k] = value;
    return {"TDD", key, v};
}
// The target is only a name here and nothing checks that it exists, which lets a test define a
// chain that loops or ends nowhere.
inline Def indirect(const char *key, const char *target) {
    return {"TDD",
            key,
            {{"GroupName", "\"DEMO\""},
             {"DestType", "indirect"},
             {"IndirectQueueId", std::string("\"") + target + "\""}}};
}

class TDRegionBase : public dctest::TemplateRegion {
  protected:
    // An override replaces this list, so it has to start from the base's one to keep CSMT.
    virtual std::vector<Def> definitions() const {
        return {extra("CSMT", "CSMT.out", "output", "line_oriented", {{"OpenMode", "truncate"}})};
    }
    // Before the store installs: what the test leaves in the data directory.
    virtual void beforeStart() {}
    // The region definition's values the test starts with.
    virtual std::vector<std::string> overrides() const {
        return {"StartType=cold", "Groups=DEMO", "LocalSysId=\"LOCL\""};
    }

    // The steps build on each other: definitions go into the template, beforeStart() puts files in
    // place, the region starts, and only then come task storage, journals and transient data. An
    // ASSERT that fails inside a helper ends just that helper, hence the checks of
    // HasFatalFailure().
    void SetUp() override {
        RegionStorageTest::SetUp();
        prepareTemplate({"TDD", "JD"}, definitions());
        if (HasFatalFailure()) return;
        beforeStart();
        const std::vector<std::string> given = overrides();
        // These pointers borrow the characters of the strings in given, which therefore has to
        // live until startFromTemplate returns.
        std::vector<const char *> values;
        for (const std::string &v : given)
            values.push_back(v.c_str());
        startFromTemplate(values, {}, false);
        if (HasFatalFailure()) return;
        giveTaskAnEIB();
        ASSERT_EQ(StoTA_Initialise(), QMV_OK);
        RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord.get();
        // An interval left at zero gets a value before the journals open; one that is already set
        // is kept.
        if (def->CheckpointInterval == 0) def->CheckpointInterval = 1000;
        testing::internal::CaptureStderr();
        DamJO_InitRegion(); // the user journals open, and transient data registers with the recovery log
        DamTD_Initialise();
        startConsole_ = testing::internal::GetCapturedStderr();
        DamTD_TaskInit(1);
    }
    // Google Test runs this even when SetUp stopped at a fatal failure, so the TCA may be missing,
    // or there without its storage pool. Transient data ends first, while the task's storage still
    // exists.
    void TearDown() override {
        if (TasTA_TheTCA != nullptr) {
            DamTD_CallOnExit(1);
            if (TasTA_TheTCA->Perm.StoTA.GetmainPoolHandle) StoTA_Terminate(1, &TasTA_TheTCA->Perm.StoTA);
        }
        TasTA_TheTCA = nullptr;
        RegionStorageTest::TearDown();
    }

    std::string dataDir() const { return region_.regionDir() + "/data"; }
    std::string file(const std::string &name) const { return kovatest::readFile(dataDir() + "/" + name); }
    void put(const std::string &name, const std::string &bytes) const {
        kovatest::writeFile(dataDir() + "/" + name, bytes);
    }
    // Null when the name is not installed. The lookup is paired with its RegTD_DeltaIEntry before
    // returning, so the caller holds no claim on the entry and must not use the pointer once the
    // queue is deleted.
    static RegTD_IEntry *entry(const char *name) {
        void *e = nullptr;
        if (RegTD_GetPtrRun(name, &e, REGDC_DELTAMODE_QUICK) != QMV_OK) return nullptr;
        RegTD_DeltaIEntry(e, nullptr, REGDC_DELTAMODE_QUICK);
        return static_cast<RegTD_IEntry *>(e);
    }
    static DamTD_Private *privateOf(const char *name) {
        RegTD_IEntry *e = entry(name);
        return e != nullptr ? DamTD_PrivateOf(e) : nullptr;
    }

    std::string startConsole_;
};

// The task of the region issues commands through the command interface.
class TDCommands : public stotatest::CommandFixture<TDRegionBase> {
  protected:
    // A length of -2 stands for the data's own size, so "hi" passes 2; -1 leaves LENGTH out, both
    // its mask bit and its slot; any other value is passed as given, cut to 16 bits.
    uint32_t writeq(const char *queue, const std::string &data, int32_t length = -2) {
        const uint32_t mask = 1u << KOVA_BIT_WRITEQ_TD_QUEUE | 1u << KOVA_BIT_WRITEQ_TD_FROM |
                              (length != -1 ? 1u << KOVA_BIT_WRITEQ_TD_LENGTH : 0) | 1u << KOVA_BIT_NOHANDLE;
        PinCA_ArgBlock b = kova_block(KOVA_FN_WRITEQ_TD, mask);
        kova_slot_set_name(b.ArgValues[KOVA_BIT_WRITEQ_TD_QUEUE], queue);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITEQ_TD_FROM], data.data());
        if (length != -1)
            kova_slot_set16(b.ArgValues[KOVA_BIT_WRITEQ_TD_LENGTH],
                            int16_t(length == -2 ? int32_t(data.size()) : length));
        branch_ = issue(&b);
        return resp();
    }
    // READQ TD INTO(into_) LENGTH(size in, length_ out), or SET(&set_) LENGTH(length_).
    uint32_t readq(const char *queue, int16_t size = int16_t(sizeof into_), bool set = false,
                   bool length = true) {
        const uint32_t mask = 1u << KOVA_BIT_READQ_TD_QUEUE | (length ? 1u << KOVA_BIT_READQ_TD_LENGTH : 0) |
                              1u << KOVA_BIT_NOHANDLE |
                              (set ? 1u << KOVA_BIT_READQ_TD_SET : 1u << KOVA_BIT_READQ_TD_INTO);
        PinCA_ArgBlock b = kova_block(KOVA_FN_READQ_TD, mask);
        kova_slot_set_name(b.ArgValues[KOVA_BIT_READQ_TD_QUEUE], queue);
        // Buffer and pointer are cleared first, so that what an earlier read left cannot pass for
        // this one's result.
        std::memset(into_, 0, sizeof into_);
        length_ = size;
        set_ = nullptr;
        if (set)
            kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TD_SET], &set_);
        else
            kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TD_INTO], into_);
        if (length) kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TD_LENGTH], &length_);
        branch_ = issue(&b);
        return resp();
    }
    uint32_t deleteq(const char *queue) {
        PinCA_ArgBlock b =
            kova_block(KOVA_FN_DELETEQ_TD, 1u << KOVA_BIT_DELETEQ_TD_QUEUE | 1u << KOVA_BIT_NOHANDLE);
        kova_slot_set_name(b.ArgValues[KOVA_BIT_DELETEQ_TD_QUEUE], queue);
        branch_ = issue(&b);
        return resp();
    }
    uint32_t writeOperator(const char *text, int32_t length = -1) {
        const uint32_t mask = 1u << KOVA_BIT_WRITE_OPERATOR_TEXT | 1u << KOVA_BIT_NOHANDLE |
                              (length >= -0 ? 1u << KOVA_BIT_WRITE_OPERATOR_TEXTLENGTH : 0);
        PinCA_ArgBlock b = kova_block(KOVA_FN_WRITE_OPERATOR, mask);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITE_OPERATOR_TEXT], text);
        if (length >= 0) kova_slot_set32(b.ArgValues[KOVA_BIT_WRITE_OPERATOR_TEXTLENGTH], length);
        branch_ = issue(&b);
        return resp();
    }
    // Meaningful after an INTO read. The length is held within the buffer: -1 gives an empty
    // string, and 3000 gives the 2048 bytes that into_ has.
    std::string read() const {
        return std::string(into_, size_t(length_ < 0 ? 0 : std::min<int>(length_, sizeof into_)));
    }

    char into_[2048] = {};
    int16_t length_ = 0;
    void *set_ = nullptr;
    int branch_ = 0;
};

} // namespace damtdtest
