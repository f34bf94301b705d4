// The message locale in a region whose storage is started for real: saving into region storage (growth,
// reuse, the failures when the pool is full), the region's 32-character second value, the assertions of
// the task domains and of unknown ones, and setting a locale, which must reopen the catalogue of that locale
// into the domain's handle. Two small catalogues of the test's own (one for "C", one for "C.utf8", found
// through NLSPATH) tell which locale a lookup used. Every test puts the environment and the locale back.
#include "sup/er/super.h"
#include "sup/er/super_data.h"
#include "sup/er/src/super_int.h"

#include "sto/re/test/store_region.h"
#include "sup/pr/suppr_exc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <nl_types.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using kovatest::abends;

// QMV057250I: a message id of the test catalogues only.
constexpr SupER_MessageNumber kProbe = (57u << 22) | (250u << 12) | (250u << 2);
const char kUtf8Locale[] = "C.utf8";
const char kPlainText[] = "QMV057250I: plain catalogue";
const char kUtf8Text[] = "QMV057250I: utf8 catalogue";
const char kFive[] = "En_US";
const char kFifteen[] = "en_US.ISO8859-1";

// An environment variable as it was, put back at the end.
class SavedVariable {
  public:
    explicit SavedVariable(const char *name) : name_(name) {
        if (const char *v = std::getenv(name)) value_ = v;
    }
    ~SavedVariable() { restore(); }
    void restore() const {
        if (value_)
            setenv(name_, value_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char *name_;
    std::optional<std::string> value_;
};

std::string endUserText() {
    char buffer[256];
    uint32_t size = sizeof buffer;
    SupER_GetMessage(buffer, &size, SUPER_FORMAT_WHOLE, kProbe);
    return buffer;
}
std::string systemLogText() {
    char buffer[256];
    uint32_t size = sizeof buffer;
    SupER_GetMessageLog(buffer, &size, SUPER_FORMAT_WHOLE, kProbe);
    return buffer;
}
std::string textOf(int32_t handle) {
    const char *text = drav_catgets(handle, 57, 250, "closed");
    return text;
}

class LocaleTest : public storetest::RegionStorageTest {
  protected:
    void SetUp() override {
        RegionStorageTest::SetUp();
        start();
        locale_ = std::setlocale(LC_ALL, nullptr);
        if (std::setlocale(LC_ALL, kUtf8Locale) == nullptr) GTEST_SKIP() << "no " << kUtf8Locale << " locale";
        std::setlocale(LC_ALL, "C");
        const std::string dir = region_.dataPath() + "/catalogues";
        ASSERT_TRUE(makeCatalogue(dir + "/C", kPlainText));
        ASSERT_TRUE(makeCatalogue(dir + "/" + kUtf8Locale, kUtf8Text));
        setenv("NLSPATH", (dir + "/%L/%N").c_str(), 1);
        setenv("LANG", "C", 1);
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        // The placeholder task area outlives the region of an earlier test in this process.
        TCA *tca = TasTA_MyTCA();
        processType_ = tca->ProcessType;
        tca->Perm.TaskLocale = nullptr;
        tca->Perm.TaskLocaleCapacity = 0;
        data_ = SupER_GetData();
        endUserCatalog_ = data_->EndUserCatalog;
    }
    void TearDown() override {
        TCA *tca = TasTA_MyTCA();
        tca->ProcessType = processType_;
        tca->Perm.TaskLocale = nullptr;
        tca->Perm.TaskLocaleCapacity = 0;
        std::setlocale(LC_ALL, locale_.c_str());
        // The handles hold a test catalogue (or none): the process's own catalogue comes back, found as
        // before the test, so that later tests of the program format their messages.
        for (const SavedVariable *v : {&lang_, &all_, &messages_, &nlspath_})
            v->restore();
        if (data_ != nullptr) {
            super::reopenCatalogue(data_, data_->SystemLogCatalog);
            if (endUserCatalog_ == 0 || endUserCatalog_ == -1) data_->EndUserCatalog = endUserCatalog_;
        }
        RegionStorageTest::TearDown();
    }
    // The test catalogue in dir: message kProbe with text.
    static bool makeCatalogue(const std::string &dir, const char *text) {
        const std::string source = dir + "/kova.msg";
        kovatest::writeFile(source, std::string("$set 57\n250 ") + text + "\n");
        return std::system(("gencat '" + dir + "/kova.cat' '" + source + "'").c_str()) == 0;
    }
    // Takes every byte of the region pool.
    void exhaust() {
        for (uint32_t size = 4096; size >= 8; size /= 2) {
            void *p = nullptr;
            while (StoRE_RegionAllocate(size, nullptr, 99, &p) == QMV_OK)
                taken_.push_back(p);
        }
    }
    // Whether the catalogue mutex is free (it is taken and let go again).
    bool catalogueMutexFree() {
        if (drav_MutexTryLock(&data_->CatalogMutex) != DRAV_OK) return false;
        drav_MutexUnlock(&data_->CatalogMutex);
        return true;
    }

    SavedVariable lang_{"LANG"}, all_{"LC_ALL"}, messages_{"LC_MESSAGES"}, nlspath_{"NLSPATH"};
    std::string locale_;
    int32_t processType_ = 0;
    SupER_Data *data_ = nullptr;
    int32_t endUserCatalog_ = -1;
    std::vector<void *> taken_;
};

// The two slots in region storage, each seen through its capacity word and its pointer.
struct SlotCase {
    int32_t domain;
    uint16_t *(*capacity)();
    RegionPtr<char> *(*text)();
};
const SlotCase kSlots[] = {
    {SUPER_LOCALE_REGION, [] { return &ConCO_RCAptr->Perm.RegionLocaleCapacity; },
     [] { return &ConCO_RCAptr->Perm.RegionLocale; }},
    {SUPER_LOCALE_TASK, [] { return &TasTA_MyTCA()->Perm.TaskLocaleCapacity; },
     [] { return &TasTA_MyTCA()->Perm.TaskLocale; }},
};

TEST_F(LocaleTest, SavedSlotGrowsOnceForALongerNameAndIsReusedForAShorterOne) {
    for (const SlotCase &c : kSlots) {
        SCOPED_TRACE(c.domain);
        ASSERT_EQ(SupER_SaveLocale(c.domain, kFive), QMV_OK);
        EXPECT_EQ(*c.capacity(), 6);
        ASSERT_NE(c.text()->get(), nullptr);
        EXPECT_STREQ(c.text()->get(), kFive);
        EXPECT_EQ(storetest::headerOf(c.text()->get())->Owner, KOVA_COMP_SUPER);

        ASSERT_EQ(SupER_SaveLocale(c.domain, kFifteen), QMV_OK);
        EXPECT_EQ(*c.capacity(), 16);
        EXPECT_STREQ(c.text()->get(), kFifteen);
        const char *grown = c.text()->get();
        const uint32_t used = storetest::regionPool().Used;

        ASSERT_EQ(SupER_SaveLocale(c.domain, kFive), QMV_OK);
        EXPECT_EQ(*c.capacity(), 16);
        EXPECT_EQ(c.text()->get(), grown);
        EXPECT_EQ(storetest::regionPool().Used, used);
        EXPECT_STREQ(c.text()->get(), kFive);
    }
}

// No locale, or one too long for the 16-bit capacity word.
TEST_F(LocaleTest, SaveWithoutAUsableLocaleSavesNothing) {
    const std::string tooLong(65535, 'x');
    for (const SlotCase &c : kSlots) {
        for (const char *locale : {static_cast<const char *>(nullptr), "", tooLong.c_str()}) {
            SCOPED_TRACE(std::to_string(c.domain) + " " + std::to_string(locale ? std::strlen(locale) : 0));
            EXPECT_EQ(SupER_SaveLocale(c.domain, locale), SUPER_RC_LOCALE);
            EXPECT_EQ(*c.capacity(), 0);
            EXPECT_EQ(c.text()->get(), nullptr);
        }
    }
    std::memset(ConCO_RCAptr->Perm.RegionCtypeLocale, 'x', 32);
    EXPECT_EQ(SupER_SaveLocale(SUPER_LOCALE_CTYPE, ""), SUPER_RC_LOCALE);
    EXPECT_EQ(std::string(ConCO_RCAptr->Perm.RegionCtypeLocale, 32), std::string(32, 'x'));
}

TEST_F(LocaleTest, SecondRegionValueKeepsAtMost32CharactersInPlace) {
    char *field = ConCO_RCAptr->Perm.RegionCtypeLocale;
    std::memset(ConCO_RCAptr->Perm.RegionInstanceName, 'i', sizeof ConCO_RCAptr->Perm.RegionInstanceName);
    const std::string longName(40, 'L');
    ASSERT_EQ(SupER_SaveLocale(SUPER_LOCALE_CTYPE, longName.c_str()), QMV_OK);
    EXPECT_EQ(std::string(field, 32), longName.substr(0, 32));
    EXPECT_EQ(ConCO_RCAptr->Perm.RegionInstanceName[0], 'i');

    ASSERT_EQ(SupER_SaveLocale(SUPER_LOCALE_CTYPE, kFive), QMV_OK);
    EXPECT_STREQ(field, kFive);
    EXPECT_EQ(ConCO_RCAptr->Perm.RegionInstanceName[0], 'i');
}

TEST_F(LocaleTest, SavingForADomainWithoutASlotAbendsTheTask) {
    for (int32_t domain : {int32_t(SUPER_LOCALE_DEFAULT), int32_t(SUPER_LOCALE_TASK_SET), 5}) {
        SCOPED_TRACE(domain);
        EXPECT_TRUE(abends([&] { SupER_SaveLocale(domain, kFive); }));
        const std::string diag = "Unrecognised locale domain: " + std::to_string(domain);
        EXPECT_EQ(kovatest::countSymptoms(symptoms(), 40, diag), 1u) << symptoms();
    }
}

// A full region pool: the first save cannot allocate, a longer one cannot reallocate; the slot keeps what
// it held either way.
TEST_F(LocaleTest, SaveWithoutStorageFailsAndKeepsTheSlot) {
    struct Case {
        const char *before; // saved while the pool has room, or null
        uint32_t msn;
        const char *diag;
    } const cases[] = {
        {nullptr, 37, "Saving region locale: StoRE_Allocate failed"},
        {kFive, 38, "Saving region locale: StoRE_Reallocate failed"},
    };
    for (const SlotCase &slot : kSlots) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(slot.domain) + " " + c.diag);
            if (c.before != nullptr) {
                ASSERT_EQ(SupER_SaveLocale(slot.domain, c.before), QMV_OK);
            }
            const uint16_t capacity = *slot.capacity();
            const char *text = slot.text()->get();
            const size_t before = kovatest::countSymptoms(symptoms(), c.msn, c.diag);
            exhaust();
            EXPECT_EQ(SupER_SaveLocale(slot.domain, kFifteen), SUPER_RC_LOCALE_STORAGE);
            for (void *p : taken_)
                StoRE_RegionDeallocate(p, 1);
            taken_.clear();
            EXPECT_EQ(*slot.capacity(), capacity);
            EXPECT_EQ(slot.text()->get(), text);
            if (text != nullptr) {
                EXPECT_STREQ(text, c.before);
            }
            EXPECT_EQ(kovatest::countSymptoms(symptoms(), c.msn, c.diag), before + 1) << symptoms();
        }
    }
}

TEST_F(LocaleTest, SettingATaskDomainWithoutALocaleAbendsTheTask) {
    struct Case {
        int32_t domain;
        const char *locale;
        const char *diag;
    } const cases[] = {
        {SUPER_LOCALE_TASK, "", "Task locale must be non-null; Locale ptr=0x"},
        {SUPER_LOCALE_TASK_SET, nullptr, "Task locale must be non-null; Locale ptr=(nil)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.domain);
        const int32_t handle = data_->EndUserCatalog;
        EXPECT_TRUE(abends([&] { SupER_SetLocale(c.domain, c.locale); }));
        EXPECT_EQ(data_->EndUserCatalog, handle);
        bool found = false;
        for (const kovatest::SymptomRecord &r : kovatest::symptomRecords(symptoms()))
            found |= r.first.find(" MSN/39 ") != std::string::npos &&
                     r.second.rfind(std::string("SECONDARY SYMPTOMS = ") + c.diag, 0) == 0;
        EXPECT_TRUE(found) << symptoms();
    }
}

// The domain's handle is the one closed and reopened in the new locale; both handles then hold it, and the
// other handle's catalogue, opened in the locale before, is left open.
TEST_F(LocaleTest, SettingReopensTheCatalogueIntoTheDomainsHandle) {
    struct Case {
        int32_t domain;
        const char *locale;
        bool endUserHandle; // the handle the domain reopens
        const char *before, *text;
    } const cases[] = {
        {SUPER_LOCALE_TASK, kUtf8Locale, true, kPlainText, kUtf8Text},
        {SUPER_LOCALE_TASK_SET, kUtf8Locale, true, kPlainText, kUtf8Text},
        {SUPER_LOCALE_REGION, "ignored", false, kUtf8Text, kPlainText},
        {SUPER_LOCALE_DEFAULT, nullptr, false, kUtf8Text, kPlainText},
        {SUPER_LOCALE_CTYPE, nullptr, false, kUtf8Text, kPlainText},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.domain);
        std::setlocale(LC_ALL, c.before == kUtf8Text ? kUtf8Locale : "C");
        data_->SystemLogCatalog = SupER_DravCatOpen(SUPER_CATALOG_NAME, NL_CAT_LOCALE);
        data_->EndUserCatalog = SupER_DravCatOpen(SUPER_CATALOG_NAME, NL_CAT_LOCALE);
        const int32_t kept = c.endUserHandle ? data_->SystemLogCatalog : data_->EndUserCatalog;
        ASSERT_NE(kept, -1);

        ASSERT_EQ(SupER_SetLocale(c.domain, c.locale), QMV_OK);
        EXPECT_TRUE(catalogueMutexFree());
        EXPECT_EQ(data_->SystemLogCatalog, data_->EndUserCatalog);
        EXPECT_NE(data_->EndUserCatalog, kept);
        EXPECT_EQ(textOf(data_->EndUserCatalog), c.text);
        EXPECT_EQ(textOf(kept), c.before);
        EXPECT_EQ(endUserText(), c.text);
        EXPECT_EQ(systemLogText(), c.text);
        drav_catclose(kept);
    }
}

// A set waits while another thread of the process holds the catalogue (as an application server's lookup
// does for its whole length).
TEST_F(LocaleTest, SettingWaitsForTheCatalogueMutex) {
    ASSERT_EQ(drav_MutexLock(&data_->CatalogMutex), DRAV_OK);
    std::atomic<bool> done{false};
    std::thread setter([&] {
        SupER_SetLocale(SUPER_LOCALE_TASK, kUtf8Locale);
        done.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load());
    drav_MutexUnlock(&data_->CatalogMutex);
    setter.join();
    EXPECT_EQ(endUserText(), kUtf8Text);
}

// Every set gives its handle back before it opens another: the toolkit's table of catalogues never fills.
TEST_F(LocaleTest, SettingAgainAndAgainKeepsOneCatalogueOpen) {
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(SupER_SetLocale(SUPER_LOCALE_TASK, kUtf8Locale), QMV_OK) << i;
        ASSERT_EQ(SupER_SetLocale(SUPER_LOCALE_REGION, nullptr), QMV_OK) << i;
    }
    EXPECT_EQ(endUserText(), kPlainText);
}

TEST_F(LocaleTest, RegionDomainsDropAMessagesLocaleOfCAtLft) {
    struct Case {
        int32_t domain;
        const char *locale, *messages;
        bool kept;
    } const cases[] = {
        {SUPER_LOCALE_REGION, nullptr, "C@lft", false},
        {SUPER_LOCALE_DEFAULT, nullptr, "C@lft", false},
        {SUPER_LOCALE_REGION, nullptr, kUtf8Locale, true},
        {SUPER_LOCALE_TASK, kUtf8Locale, "C@lft", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.domain) + " " + c.messages);
        setenv("LC_MESSAGES", c.messages, 1);
        EXPECT_EQ(SupER_SetLocale(c.domain, c.locale), QMV_OK);
        const char *now = std::getenv("LC_MESSAGES");
        EXPECT_EQ(now != nullptr && std::strcmp(now, c.messages) == 0, c.kept);
        unsetenv("LC_MESSAGES");
    }
}

TEST_F(LocaleTest, FailuresReturnTheirCodeAndLeaveASymptom) {
    const std::string missing = region_.dataPath() + "/nowhere/%L/%N";
    struct Case {
        const char *what;
        int32_t domain;
        const char *locale;
        const char *lang;    // null: LANG unset
        const char *nlspath; // null: the test catalogues
        uint32_t rc, msn;
        const char *diag;
    } const cases[] = {
        {"unknown locale", SUPER_LOCALE_TASK, "xx_NOWHERE", "C", nullptr, SUPER_RC_LOCALE, 43,
         "drav_setlocale failed"},
        {"no LANG", SUPER_LOCALE_REGION, nullptr, nullptr, nullptr, SUPER_RC_LOCALE, 43,
         "drav_setlocale failed"},
        {"no catalogue", SUPER_LOCALE_TASK, kUtf8Locale, "C", missing.c_str(), SUPER_RC_CATALOG_REOPEN, 42,
         "Failed to open message catalogue"},
        {"no region catalogue", SUPER_LOCALE_REGION, nullptr, "C", missing.c_str(), SUPER_RC_CATALOG_REOPEN,
         42, "Failed to open message catalogue"},
    };
    const std::string nlspath = std::getenv("NLSPATH");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(SupER_SetLocale(SUPER_LOCALE_TASK, kUtf8Locale), QMV_OK);
        const int32_t handle = data_->EndUserCatalog;
        if (c.lang != nullptr)
            setenv("LANG", c.lang, 1);
        else
            unsetenv("LANG");
        setenv("NLSPATH", c.nlspath != nullptr ? c.nlspath : nlspath.c_str(), 1);
        const size_t before = kovatest::countSymptoms(symptoms(), c.msn, c.diag);

        EXPECT_EQ(SupER_SetLocale(c.domain, c.locale), c.rc);
        EXPECT_EQ(kovatest::countSymptoms(symptoms(), c.msn, c.diag), before + 1) << symptoms();
        const int32_t expected = c.rc == SUPER_RC_LOCALE ? handle : -1;
        EXPECT_EQ(data_->EndUserCatalog, expected);
        EXPECT_EQ(data_->SystemLogCatalog, expected);
        if (c.rc == SUPER_RC_LOCALE) {
            EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), kUtf8Locale);
        }

        EXPECT_TRUE(catalogueMutexFree());
        setenv("LANG", "C", 1);
        setenv("NLSPATH", nlspath.c_str(), 1);
    }
}

// An application server's system-log lookups use the region's saved locale while its task runs in another;
// its end-user lookups, and every lookup of another process, stay in the task's.
TEST_F(LocaleTest, ApplicationServerLogsInTheRegionsLocaleWhileItsTaskRunsInAnother) {
    struct Case {
        int32_t processType;
        const char *logText;
    } const cases[] = {
        {SUPPR_PROCESSTYPE_APPSERV, kPlainText},
        {0, kUtf8Text},
    };
    ASSERT_EQ(SupER_SaveLocale(SUPER_LOCALE_REGION, "C"), QMV_OK);
    ASSERT_EQ(SupER_SaveLocale(SUPER_LOCALE_TASK, kUtf8Locale), QMV_OK);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.processType);
        TasTA_MyTCA()->ProcessType = c.processType;
        ASSERT_EQ(SupER_SetLocale(SUPER_LOCALE_REGION, nullptr), QMV_OK);
        ASSERT_EQ(SupER_SetLocale(SUPER_LOCALE_TASK, kUtf8Locale), QMV_OK);
        EXPECT_EQ(systemLogText(), c.logText);
        EXPECT_EQ(endUserText(), kUtf8Text);
        EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), kUtf8Locale);
    }
}

} // namespace
