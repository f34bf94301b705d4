// A cold start installs the template's local, remote and open files and its two journals through the
// class callbacks: the derived values of the installed entries, the open of a file installed open (left to
// CAIN at the start, made by a run-time install), the journal keys in their two-digit form, and the guards
// of a run-time delete.
#include "reg/fi/test/regfi_region.h"

#include <algorithm>

using namespace fitest;

namespace regfi_install_test {

class RegFIInstall : public FileRegion {};

TEST_F(RegFIInstall, ColdStartInstallsFilesWithTheirDerivedValuesAndLeavesTheOpenOneToCain) {
    EXPECT_EQ(ConCO_RCAptr->Perm.RegionRecord->FileSystemType, uint32_t(REGRE_FS_JORV));
    ASSERT_NE(file("LOCAL1"), nullptr) << console_;
    ASSERT_NE(file("LOCAL2"), nullptr);
    ASSERT_NE(file("REMOTE1"), nullptr);
    ASSERT_NE(file("OPEN1"), nullptr);
    EXPECT_EQ(file("OTHER"), nullptr) << "neither activated nor in a group";

    const RegFI_IEntry *local = file("LOCAL1");
    EXPECT_EQ(local->ReadOpt, uint32_t(REGFI_READOPT_READABLE)) << "an updatable file may be read";
    EXPECT_STREQ(local->FileServer, "/.:/dflt/sfs") << "a local file of a structured-file region";
    EXPECT_STREQ(file("LOCAL2")->FileServer, "/.:/own/sfs") << "its own server stays";
    EXPECT_STREQ(file("REMOTE1")->FileServer, "") << "a remote file has no server here";
    for (const char *key : {"LOCAL1", "LOCAL2", "REMOTE1", "OPEN1"}) {
        EXPECT_EQ(file(key)->Protection, 1u) << key;
        EXPECT_EQ(SUPPR_MUTEX_TYPE_VALUE(&file(key)->FileMutex), uint32_t(SUPPR_MUTEXTYPE_NONCRUCIAL)) << key;
        EXPECT_EQ(std::string(file(key)->FileMutex.Signature, 8), "QMV2102M") << key;
    }
    // The start installs outside a server: the file defined open stays to be opened by CAIN.
    EXPECT_EQ(opens(), std::vector<std::string>{});
    EXPECT_EQ(file("OPEN1")->OpenStatus, uint32_t(REGFI_OPENSTATUS_OPEN));
    EXPECT_EQ(file("OPEN1")->OpenInRegion, 0u);
    EXPECT_EQ(local->OpenStatus, uint32_t(REGFI_OPENSTATUS_CLOSED));
    EXPECT_EQ(RegFI_IsRemote(file("REMOTE1")), 1);
    EXPECT_EQ(RegFI_IsRemote(local), 0);
}

TEST_F(RegFIInstall, AFailedOpenAtInsertLeavesTheFileInstalledAndClosedByRequest) {
    RegFI_IEntry e;
    ASSERT_EQ(RegFI_GetRun("OPEN1", &e), QMV_OK);
    openAnswer() = 0x0AA00001u; // the backend refused
    // A run-time install, made in a server.
    const int32_t saved = ConCO_ProcIsAppServer;
    ConCO_ProcIsAppServer = 1;
    const uint32_t rc = RegFI_InsertRun("OPEN2", &e);
    ConCO_ProcIsAppServer = saved;
    ASSERT_EQ(rc, QMV_OK);
    ASSERT_NE(file("OPEN2"), nullptr);
    EXPECT_EQ(file("OPEN2")->OpenStatus, uint32_t(REGFI_OPENSTATUS_CLOSED));
    EXPECT_EQ(file("OPEN2")->EnableStatus, uint32_t(REGFI_ENABLESTATUS_CLOSED));
    EXPECT_EQ(std::count(opens().begin(), opens().end(), "OPEN2"), 1);
}

TEST_F(RegFIInstall, RunTimeDeleteRefusesALocalFileThatIsNotClosedAndDisabled) {
    struct Case {
        const char *key;
        uint32_t open, enable;
        bool deleted;
    };
    const Case cases[] = {
        {"OPEN1", REGFI_OPENSTATUS_OPEN, REGFI_ENABLESTATUS_ENABLED, false},
        {"LOCAL1", REGFI_OPENSTATUS_CLOSED, REGFI_ENABLESTATUS_ENABLED, false},
        {"LOCAL2", REGFI_OPENSTATUS_CLOSED, REGFI_ENABLESTATUS_DISABLED, true},
        {"REMOTE1", REGFI_OPENSTATUS_OPEN, REGFI_ENABLESTATUS_ENABLED,
         true}, // a remote file has no state here
    };
    for (const Case &c : cases) {
        file(c.key)->OpenStatus = c.open;
        file(c.key)->EnableStatus = c.enable;
        testing::internal::CaptureStderr();
        const uint32_t rc = RegFI_DeleteRun(c.key);
        const std::string console = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc == QMV_OK, c.deleted) << c.key << " " << std::hex << rc;
        EXPECT_EQ(file(c.key) == nullptr, c.deleted) << c.key;
        EXPECT_EQ(console.find("QMV021009E") != std::string::npos, !c.deleted) << c.key << console;
    }
}

TEST_F(RegFIInstall, JournalKeysAreStoredAsTwoDigitsAndZeroIsRefused) {
    ASSERT_NE(journal("05"), nullptr) << "the stanza's 5";
    ASSERT_NE(journal("12"), nullptr);
    RegJO_IEntry e;
    ASSERT_EQ(RegJO_GetRun("05", &e), QMV_OK);
    EXPECT_EQ(RegJO_InsertRun("7", &e), QMV_OK);
    EXPECT_NE(journal("07"), nullptr);
    EXPECT_EQ(RegJO_InsertRun("07", &e), REGJO_WENTRY_EXISTS) << "the same journal";
    for (const char *key : {"00", "0", ""}) {
        testing::internal::CaptureStderr();
        EXPECT_NE(RegJO_InsertRun(key, &e), QMV_OK) << "'" << key << "'";
        const std::string console = testing::internal::GetCapturedStderr();
        EXPECT_NE(console.find("QMV071080E"), std::string::npos) << "'" << key << "' " << console;
    }
    EXPECT_NE(RegJO_InsertRun("5a", &e), QMV_OK) << "a letter fails the character check";
    char stanzaKey[3] = "";
    EXPECT_EQ(RegJO_ValidateKey(REGDC_DBTYPE_STANZA, stanzaKey), 0) << "the default stanza's empty key";
}

} // namespace regfi_install_test
