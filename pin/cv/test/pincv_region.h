// The conversion templates' test region: this process is the main region process of a fresh region from
// the region template, whose program, transaction, file and queue definitions of the test's own have
// TemplateDefined yes, with task storage, an EIB and the code-set tables, so that templates are loaded from
// real files under the region's database directory into real task-shared storage. Template files are
// written with the tool's builder (pin/cv/tool/cnvwrite.h).
#pragma once

#include "pin/cv/pincv.h"
#include "pin/cv/test/pincv_tables.h"
#include "pin/cv/tool/cnvwrite.h"

#include "kon/co/conco_rca.h"
#include "reg/td/test/regtd_queue_region.h"
#include "sto/ta/stota.h"
#include "sto/ta/test/stota_region.h"
#include "sup/os/supos_icnv.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pincvtest {

using Bytes = std::vector<uint8_t>;

// The TS class's hooks as temporary storage has them for templates: an entry made from another shares its
// template, a deleted one releases it.
inline uint32_t shareTemplate(const char *Key, void *IEntry) {
    if (static_cast<RegTS_IEntry *>(IEntry)->ConvTemplate) return PinCV_ProcessInsert(Key, IEntry, PINCV_TSD);
    return QMV_OK;
}
inline uint32_t releaseTemplate(const char *Key, void *IEntry) {
    if (static_cast<RegTS_IEntry *>(IEntry)->ConvTemplate) return PinCV_ProcessDelete(Key, IEntry, PINCV_TSD);
    return QMV_OK;
}

class CVRegion : public dctest::TemplateRegion {
  protected:
    void SetUp() override {
        RegionStorageTest::SetUp();
        const std::map<std::string, std::string> yes = {{"GroupName", "\"DEMO\""},
                                                        {"TemplateDefined", "yes"}};
        const std::map<std::string, std::string> no = {{"GroupName", "\"DEMO\""}};
        prepareTemplate(
            {"TDD", "TSD", "PD"},
            {{"PD", "PROG2", yes}, {"PD", "PROG3", no}, {"PD", "PROGX", yes}, {"TSD", "TSQA", yes}});
        if (HasFatalFailure()) return;
        startFromTemplate({"StartType=cold", "Groups=DEMO", "LocalSysId=\"LOCL\""}, [] {
            queuetest::acceptQueueChanges();
            dctest::installCallback(REGDC_CLASS_TS, REGDC_CB_PROCESSINSERT, shareTemplate);
            dctest::installCallback(REGDC_CLASS_TS, REGDC_CB_PROCESSDELETE, releaseTemplate);
        });
        if (HasFatalFailure()) return;
        giveTaskAnEIB();
        ASSERT_EQ(StoTA_Initialise(), QMV_OK);
        SupOS_IcnvInit();
    }
    void TearDown() override {
        stotatest::endTaskStorage();
        TasTA_TheTCA = nullptr;
        RegionStorageTest::TearDown();
    }

    std::string templateDir(const char *cls) const { return dir(cls); }
    std::string templatePath(const char *cls, const std::string &name) const {
        return dir(cls) + "/" + name + ".cnv";
    }
    // Writes bytes as the template file of name in class cls, mode 0600 unless mode says otherwise.
    void writeTemplate(const char *cls, const std::string &name, const Bytes &bytes, mode_t mode = 0600) {
        const std::string path = templatePath(cls, name);
        mkdir(dir(cls).c_str(), 0700);
        unlink(path.c_str());
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        fchmod(fd, mode);
        close(fd);
    }
    // Bytes of task-shared storage in use.
    static uint32_t sharedInUse() { return ConCO_RCAptr->StoRE.TaskShPool.Used; }

    // The run-time entry of definition name of type (pinned and let go again), or null.
    static void *entryOf(int32_t type, const char *name) {
        void *entry = nullptr;
        const PinCV_ClassAccess *a = PinCV_AccessOf(type);
        if (a->GetPtrRun(name, &entry, REGDC_DELTAMODE_CANCEL) != QMV_OK) return nullptr;
        a->DeltaIEntry(entry, nullptr, REGDC_DELTAMODE_QUICK);
        return entry;
    }
    // The loaded template of definition name of type, or null.
    static KOVA_FSCV_ConvInitial *held(int32_t type, const char *name) {
        void *entry = entryOf(type, name);
        return entry != nullptr
                   ? static_cast<KOVA_FSCV_ConvInitial *>(PinCV_WordsOf(entry, type).Template->get())
                   : nullptr;
    }
    // What body writes to standard error, where this process's console lines go.
    template <typename Body> static std::string logged(Body &&body) {
        testing::internal::CaptureStderr();
        body();
        return testing::internal::GetCapturedStderr();
    }
};

} // namespace pincvtest
