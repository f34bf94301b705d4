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

// A definition of the test template: class directory, key and the attributes that differ from the default.
struct Def {
    const char *cls;
    const char *key;
    std::map<std::string, std::string> values;
};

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

class QueueRegion : public storetest::RegionStorageTest {
  protected:
    // The test's definitions, appended to the classes' default stanzas.
    virtual std::vector<Def> definitions() const { return {}; }

    void SetUp() override {
        RegionStorageTest::SetUp();
        ASSERT_TRUE(region_.copyTemplateDatabase());
        for (const char *cls : {"TDD", "TSD"}) {
            std::string text = kovatest::readFile(perm(cls));
            const size_t end = text.find("\n\n", text.find(":ml13\n"));
            if (end != std::string::npos) text.resize(end + 2);
            default_[cls] = text;
            kovatest::writeFile(perm(cls), text);
        }
        for (const Def &d : definitions())
            kovatest::writeFile(perm(d.cls), kovatest::readFile(perm(d.cls)) + stanzaOf(d));
    }
    void TearDown() override {
        TasTA_TheTCA = nullptr;
        RegionStorageTest::TearDown();
    }

    std::string dir(const std::string &cls) const { return region_.regionDir() + "/database/" + cls; }
    std::string perm(const std::string &cls) const { return dir(cls) + "/" + cls + ".stanza"; }
    std::string image(const std::string &cls) const {
        return dir(cls) + "/" + cls + "." + region_.regionName() + "/" + cls + ".auto";
    }
    std::string stanzaOf(const Def &d) const {
        return dctest::stanzaWith(default_.at(d.cls), d.key, d.values);
    }

    // The region's start in this process (startType "StartType=cold" or "StartType=auto"), its console
    // messages into console_, and an EIB for the process's task.
    void startRegion(const char *startType) {
        const char *overrides[] = {startType, "Groups=DEMO", "LocalSysId=\"LOCL\""};
        RegRE_IEntry def{};
        testing::internal::CaptureStderr();
        const uint32_t rc = RegRE_InitRecord(&def, 0, 3, overrides);
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_EQ(rc, 0u) << log;
        started_ = true;
        dctest::startMainProcess(def, &console_, acceptQueueChanges);
        if (HasFatalFailure()) return;
        void *eib = nullptr;
        ASSERT_EQ(StoRE_RegionAllocate(sizeof(EIB), "QMV14EIB", 14, &eib), QMV_OK);
        std::memset(eib, 0, sizeof(EIB));
        TasTA_TheTCA->Task.EIBPtr = static_cast<EIB *>(eib);
    }
    // Ends the region as the tear-down does, so that the test can start it again.
    void stopRegion() {
        TasTA_TheTCA = nullptr;
        RegionStorageTest::TearDown();
        started_ = false;
    }
    EIB &eib() const { return *TasTA_TheTCA->Task.EIBPtr.get(); }

    // The installed keys of a class, by browse.
    static std::set<std::string> installed(int32_t Class) {
        std::set<std::string> keys;
        std::vector<char> entry(RegDC_LargestEntrySize());
        char key[REGDC_KEY_MAX + 1];
        EXPECT_EQ(RegDC_StartBrowseRun(Class), QMV_OK);
        while (RegDC_NextBrowseRun(Class, key, entry.data()) == QMV_OK)
            keys.insert(key);
        EXPECT_EQ(RegDC_EndBrowseRun(Class), QMV_OK);
        return keys;
    }

    std::map<std::string, std::string> default_;
    std::string console_;
};

} // namespace queuetest
