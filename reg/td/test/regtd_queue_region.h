// The queue definition tests' region: this process is the main region process of a fresh region whose
// template carries the tests' TD and TS queue definitions (Groups=DEMO), started cold or auto. Transient
// data and temporary storage are not in this library yet: the test's stand-ins accept every insert and
// delete of their classes, in this process's callback copy, before the store installs.
#pragma once

#include "reg/dc/test/regdc_region.h"

#include "dam/td/damtd.h"
#include "reg/re/regre.h"
#include "reg/td/regtd.h"
#include "reg/ts/regts.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace queuetest {

using Def = dctest::TemplateDef;

inline uint32_t acceptQueue(const char *, void *) {
    return QMV_OK;
}

// The stand-in insert of a TD queue: the part of transient data that the definition commands read, its
// kind fixed as transient data fixes it, an extrapartition queue closed.
inline uint32_t classifyQueue(const char *, void *IEntry) {
    auto *e = static_cast<RegTD_IEntry *>(IEntry);
    DamTD_Private *p = DamTD_PrivateOf(e);
    std::memcpy(p->Tag, "QMV22PRV", 8);
    if (RegRE_IsRemoteSysId(e->RemoteSysId))
        p->DestType = DAMTD_DESTTYPE_REMOTE;
    else if (e->DestType == REGTD_DESTTYPE_EXTRAPARTITION)
        p->DestType = DAMTD_DESTTYPE_EXTRA;
    else if (e->DestType == REGTD_DESTTYPE_INDIRECT)
        p->DestType = DAMTD_DESTTYPE_INDIRECT;
    else
        p->DestType = DAMTD_DESTTYPE_INTRA;
    if (p->DestType == DAMTD_DESTTYPE_EXTRA) p->TDFlags |= DAMTD_FLAG_CLOSED;
    return QMV_OK;
}

// Puts the stand-ins into this process's callback copy of classes TDD and TSD.
inline void acceptQueueChanges() {
    for (int32_t c : {REGDC_CLASS_TD, REGDC_CLASS_TS}) {
        dctest::installCallback(c, REGDC_CB_PROCESSINSERT, c == REGDC_CLASS_TD ? classifyQueue : acceptQueue);
        dctest::installCallback(c, REGDC_CB_VALIDDELETE, acceptQueue);
        dctest::installCallback(c, REGDC_CB_PROCESSDELETE, acceptQueue);
    }
}

class QueueRegion : public dctest::TemplateRegion {
  protected:
    // The test's definitions, appended to the classes' default stanzas.
    virtual std::vector<Def> definitions() const { return {}; }

    void SetUp() override {
        RegionStorageTest::SetUp();
        prepareTemplate({"TDD", "TSD"}, definitions());
    }
    void TearDown() override {
        TasTA_TheTCA = nullptr;
        RegionStorageTest::TearDown();
    }

    // The region's start in this process (startType "StartType=cold" or "StartType=auto"), with the queue
    // managers' stand-ins, and an EIB for the process's task.
    void startRegion(const char *startType) {
        startFromTemplate({startType, "Groups=DEMO", "LocalSysId=\"LOCL\""}, acceptQueueChanges);
        if (HasFatalFailure()) return;
        giveTaskAnEIB();
    }
    // Ends the region as the tear-down does, so that the test can start it again.
    void stopRegion() {
        TasTA_TheTCA = nullptr;
        RegionStorageTest::TearDown();
        started_ = false;
    }
};

} // namespace queuetest
