// CURD through a converse seam: the handshake, one reply per request with the handler's code or the refusal
// codes, installs and removals of program definitions, the attributes an install takes from the client's
// image, and the ends (empty message, a failing conversation, a start from a terminal); and CURD as a region
// made from the template defines it.
#include "reg/dc/test/regdc_region.h"
#include "reg/pr/regpr.h"
#include "reg/se/regse.h"
#include "reg/te/regte.h"
#include "reg/tr/regtr.h"
#include "ter/bm/terbm.h"
#include "tas/ta/tasta.h"
#include "ter/sh/tersh.h"

#include <cstring>
#include <deque>
#include <string>
#include <vector>

using namespace dctest;

namespace regdc_curd_test {

using Bytes = std::vector<uint8_t>;

// The client: the messages it sends in turn, the replies it got, the terminals uninstalled.
struct Client {
    std::deque<Bytes> toSend;
    std::vector<uint32_t> replies;
    std::vector<std::string> uninstalled;
    bool failNext = false;
    Bytes current;
    const void *expectedDetails = nullptr; // the terminal entry's details, which every converse must get
};
Client *client = nullptr;

uint32_t converse(void *details, void **data, uint16_t *length) {
    EXPECT_EQ(details, client->expectedDetails);
    if (*length != 0) {
        const uint8_t *reply = static_cast<const uint8_t *>(*data);
        EXPECT_EQ(*length, 12);
        EXPECT_EQ(std::memcmp(reply, "QMV34OCR", 8), 0);
        uint32_t code;
        std::memcpy(&code, reply + 8, 4);
        client->replies.push_back(code);
    }
    if (client->failNext) return 0x152000AAu;
    client->current = client->toSend.empty() ? Bytes() : client->toSend.front();
    if (!client->toSend.empty()) client->toSend.pop_front();
    *data = client->current.data();
    *length = uint16_t(client->current.size());
    return 0;
}
uint32_t uninstall(const char *termId) {
    client->uninstalled.push_back(termId);
    return 0;
}

// A request record: signature, request, class, key, then an entry image of entrySize bytes.
Bytes request(uint32_t req, int32_t Class, const char *key, uint32_t entrySize, const void *entry = nullptr,
              const char *signature = "QMV34ICR") {
    Bytes b(88 + entrySize, 0);
    std::memcpy(b.data(), signature, 8);
    std::memcpy(b.data() + 8, &req, 4);
    std::memcpy(b.data() + 12, &Class, 4);
    std::strncpy(reinterpret_cast<char *>(b.data() + 16), key, 71);
    if (entry != nullptr) std::memcpy(b.data() + 88, entry, entrySize);
    return b;
}

} // namespace regdc_curd_test

using namespace regdc_curd_test;

class Curd : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        client = &client_;
        before_ = TerSH_SetConverseSeam({converse, uninstall});
        // The client terminal: an entry with its TIOA attached to the task, as the task's start leaves it.
        void *p = nullptr;
        ASSERT_EQ(StoRE_RegionAllocate(sizeof(RegTE_IEntry), nullptr, 76, &p), QMV_OK);
        term_ = static_cast<RegTE_IEntry *>(p);
        std::memset(static_cast<void *>(term_), 0, sizeof *term_);
        std::memcpy(term_->Key, "T001", 5);
        ASSERT_EQ(TerBM_Init("T001", term_), QMV_OK);
        ASSERT_EQ(StoRE_RegionAllocate(sizeof(RegDC_UseControl_t), nullptr, 34, &p), QMV_OK);
        use_ = static_cast<RegDC_UseControl_t *>(p);
        std::memset(static_cast<void *>(use_), 0, sizeof *use_);
        std::memcpy(use_->Signature, "QMV34USE", 8);
        std::memcpy(use_->Key, "T001", 5);
        use_->IEntry = &term_->Header;
        client_.expectedDetails = term_->TerminalDetails;
        TCA_Task &task = TasTA_TheTCA->Task;
        task.PrinFacility = use_;
        task.StartKind = 2;
        std::memcpy(task.FacilityId, "T001", 5);
        setInput("QMV34ICR");
    }
    void TearDown() override {
        TerSH_SetConverseSeam(before_);
        client = nullptr;
        if (TasTA_TheTCA != nullptr) TasTA_TheTCA->Task.PrinFacility = nullptr;
        if (term_ != nullptr && term_->TIOA) TerBM_Release("T001", term_);
        StoreTest::TearDown();
    }
    // CURD run as a task that started with the first input set last.
    uint32_t curd() {
        setInput(input_.c_str());
        return RegDC_CURD(nullptr, nullptr);
    }
    // The task's first input, held in the TIOA as its start placed it.
    void setInput(const char *text) {
        input_ = text;
        auto *tioa = static_cast<TerBM_TIOA *>(term_->TIOA.get());
        ASSERT_EQ(TerBM_WriteTIOA(tioa, text, uint16_t(std::strlen(text)), TERBM_REPLACE), QMV_OK);
        tioa->Owner = uint32_t(TasTA_TheTCA->TaskNumber);
        tioa->State = TERBM_STATE_INPUT;
        tioa->FirstInputPending = 1;
        tioa->ProcessedLength = 0;
    }
    std::string abend() const {
        char code[6];
        return SupER_AbToStr(code, TasTA_TheTCA->Perm.AbendInfo.LatestAbend);
    }
    Client client_;
    TerSH_ConverseSeam before_ = {};
    RegTE_IEntry *term_ = nullptr;
    RegDC_UseControl_t *use_ = nullptr;
    std::string input_;
};

TEST_F(Curd, EveryRequestGetsOneReplyAndProgramDefinitionsComeAndGo) {
    const uint32_t pdSize = RegDC_ClassEntrySize(REGDC_CLASS_PR);
    RegPR_IEntry image;
    std::memset(static_cast<void *>(&image), 0, sizeof image);
    image.ProgType = 0;
    image.EnableStatus = 23;
    std::strcpy(image.PathName, "curd.tbl");
    image.LoadCount = 7;
    Bytes noTerminator = request(0, REGDC_CLASS_PR, "", pdSize, &image);
    std::memset(noTerminator.data() + 16, 'A', 72);
    Bytes short91 = request(0, REGDC_CLASS_PR, "CURDP1", 3);
    const Bytes shortInstall = request(0, REGDC_CLASS_PR, "CURDP2", 4, &image); // 92 bytes: no whole entry
    client_.toSend = {
        request(0, REGDC_CLASS_PR, "CURDP1", pdSize, &image),
        request(0, REGDC_CLASS_PR, "CURDP1", pdSize, &image), // installed already
        short91,
        request(0, 15, "CURDP1", pdSize, &image),
        request(0, -1, "CURDP1", pdSize, &image),
        request(0, REGDC_CLASS_PR, "CURDP1", pdSize, &image, "QMV34XCR"),
        request(2, REGDC_CLASS_PR, "CURDP1", pdSize, &image),
        noTerminator,
        shortInstall,
        request(0, REGDC_CLASS_RE, "", 8),
        request(1, REGDC_CLASS_XA, "XA1", 8),
        request(1, REGDC_CLASS_MO, "M", 8),
        request(1, REGDC_CLASS_PR, "NOSUCH", 8),
        request(1, REGDC_CLASS_PR, "CURDP1", 8),
    };
    short91.resize(91);
    client_.toSend[2] = short91;
    client_.toSend.push_back(Bytes()); // the end

    EXPECT_EQ(curd(), QMV_OK);
    ASSERT_EQ(client_.replies.size(), 14u);
    EXPECT_EQ(client_.replies[0], QMV_OK);
    EXPECT_NE(client_.replies[1], QMV_OK) << "the insert handler's duplicate code";
    for (size_t i = 2; i <= 8; ++i)
        EXPECT_EQ(client_.replies[i], 0x11200010u) << i;
    for (size_t i = 9; i <= 11; ++i)
        EXPECT_EQ(client_.replies[i], 0x11200018u) << i;
    EXPECT_NE(client_.replies[12], QMV_OK) << "not installed";
    EXPECT_EQ(client_.replies[13], QMV_OK);
    EXPECT_EQ(liveEntry(REGDC_CLASS_PR, "CURDP1"), nullptr) << "uninstalled again";
    EXPECT_EQ(liveEntry(REGDC_CLASS_PR, "CURDP2"), nullptr);
    EXPECT_EQ(client_.uninstalled, std::vector<std::string>{"T001"});
}

TEST_F(Curd, AnInstallTakesOnlyTheClassesAttributesFromTheImage) {
    const uint32_t pdSize = RegDC_ClassEntrySize(REGDC_CLASS_PR);
    RegPR_IEntry image;
    std::memset(static_cast<void *>(&image), 0, sizeof image);
    // The header and the run-time fields as a client might send them: none of it may reach the store.
    std::memset(static_cast<void *>(&image.Header), 0x5A, sizeof image.Header);
    image.UseStats.Value = 99;
    image.ProgType = 0;
    image.EnableStatus = 23;
    std::strcpy(image.PathName, "curd.tbl");
    image.LoadCount = 7;
    image.ConvTemplate = reinterpret_cast<void *>(uintptr_t(0x5A5A5A5A));
    client_.toSend = {request(0, REGDC_CLASS_PR, "CURDP3", pdSize, &image), Bytes()};
    EXPECT_EQ(curd(), QMV_OK);
    ASSERT_EQ(client_.replies, std::vector<uint32_t>{QMV_OK});
    const auto *pd = reinterpret_cast<const RegPR_IEntry *>(liveEntry(REGDC_CLASS_PR, "CURDP3"));
    ASSERT_NE(pd, nullptr);
    EXPECT_STREQ(pd->PathName, "curd.tbl");
    EXPECT_EQ(pd->EnableStatus, 23u);
    EXPECT_EQ(pd->LoadCount, 0u) << "a run-time count is not the client's";
    EXPECT_FALSE(pd->ConvTemplate) << "nor a pointer";
    EXPECT_EQ(pd->UseStats.Value, 0u);
    EXPECT_EQ(std::memcmp(pd->Header.Signature, RegDC_ClassNames[REGDC_CLASS_PR].EntryTag, 8), 0);
}

// Each image is a valid one with one value that no stanza could give: none is installed, and the request is
// refused, not the conversation.
TEST_F(Curd, AnImageWithAValueNoStanzaCouldGiveIsRefused) {
    const uint32_t pdSize = RegDC_ClassEntrySize(REGDC_CLASS_PR);
    auto valid = [] {
        RegPR_IEntry image;
        std::memset(static_cast<void *>(&image), 0, sizeof image);
        image.ProgType = 154;
        image.EnableStatus = 23;
        std::strcpy(image.PathName, "curd.tbl");
        return image;
    };
    const std::vector<std::pair<const char *, void (*)(RegPR_IEntry &)>> cases = {
        {"an enumeration outside its table", [](RegPR_IEntry &e) { e.EnableStatus = 99; }},
        {"a yes/no that is neither", [](RegPR_IEntry &e) { e.Permanent = 7; }},
        {"a program type outside its table", [](RegPR_IEntry &e) { e.ProgType = 3; }},
        {"a text without terminator",
         [](RegPR_IEntry &e) { std::memset(e.PathName, 'A', sizeof e.PathName); }},
        {"a text that would add a line",
         [](RegPR_IEntry &e) { std::strcpy(e.ResourceDescription, "x\"\nResident=yes"); }},
        {"a non-ASCII byte in an ASCII text", [](RegPR_IEntry &e) { e.GroupName[0] = char(0xC3); }},
    };
    for (const auto &[what, spoil] : cases) {
        RegPR_IEntry image = valid();
        spoil(image);
        client_.replies.clear();
        client_.toSend = {request(0, REGDC_CLASS_PR, "CURDBAD", pdSize, &image), Bytes()};
        testing::internal::CaptureStderr();
        EXPECT_EQ(curd(), QMV_OK) << what;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(client_.replies, std::vector<uint32_t>{0x11200010u}) << what;
        EXPECT_EQ(liveEntry(REGDC_CLASS_PR, "CURDBAD"), nullptr) << what;
    }
    RegPR_IEntry image = valid();
    client_.replies.clear();
    client_.toSend = {request(0, REGDC_CLASS_PR, "CURDBAD", pdSize, &image), Bytes()};
    EXPECT_EQ(curd(), QMV_OK);
    EXPECT_EQ(client_.replies, std::vector<uint32_t>{QMV_OK}) << "the same image unspoilt";
    const auto *pd = reinterpret_cast<const RegPR_IEntry *>(liveEntry(REGDC_CLASS_PR, "CURDBAD"));
    ASSERT_NE(pd, nullptr);
    EXPECT_EQ(pd->ProgType, 154u);
    EXPECT_STREQ(pd->PathName, "curd.tbl");
}

TEST_F(Curd, TheEndsOfTheConversation) {
    // The signature and at once an empty message: nothing installed, the terminal uninstalled.
    client_.toSend = {Bytes()};
    EXPECT_EQ(curd(), QMV_OK);
    EXPECT_TRUE(client_.replies.empty());
    EXPECT_EQ(client_.uninstalled.size(), 1u);

    // A failing conversation: the terminal goes, the task abends A342.
    client_.failNext = true;
    EXPECT_EQ(curd(), QMV_ABEND);
    EXPECT_EQ(abend(), "A342");
    EXPECT_EQ(client_.uninstalled.size(), 2u);

    // A terminal user who types CURD: A341, and the terminal stays.
    client_.failNext = false;
    setInput("CURD    ");
    EXPECT_EQ(curd(), QMV_ABEND);
    EXPECT_EQ(abend(), "A341");
    EXPECT_EQ(client_.uninstalled.size(), 2u);
    // Input longer than the signature cannot be received: A342 after the uninstall.
    setInput("QMV34ICRX");
    EXPECT_EQ(curd(), QMV_ABEND);
    EXPECT_EQ(abend(), "A342");
    EXPECT_EQ(client_.uninstalled.size(), 3u);
}

// A region made from the region template: its record and every class's definitions from the template's files.
class CurdFromTemplate : public Curd {
  protected:
    void startRegion() override {
        ASSERT_TRUE(region_.copyTemplateDatabase());
        const char *overrides[] = {"StartType=cold"};
        RegRE_IEntry def{};
        testing::internal::CaptureStderr();
        const uint32_t rc = RegRE_InitRecord(&def, 0, 1, overrides);
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_EQ(rc, 0u) << log;
        std::string console;
        startMainProcess(def, &console);
        started_ = true;
        ConCO_RCAptr->Perm.RegionState = CONCO_STATE_RUNNING;
    }
};

TEST_F(CurdFromTemplate, CurdIsInstalledForAdministratorsOnlyAndServesAClient) {
    RegTR_IEntry curd;
    ASSERT_EQ(RegTR_GetRun("CURD", &curd), QMV_OK) << "installed at a cold start whatever the groups";
    // Keys no default user holds: transaction key 64 and resource key 24, neither of them public.
    EXPECT_EQ(curd.TSLKey, uint64_t(1) << 63);
    EXPECT_EQ(curd.RSLKey, 1u << 23);
    EXPECT_EQ(curd.TSLCheck, 0u) << "internal";
    EXPECT_EQ(curd.RSLCheck, 0u) << "internal";
    EXPECT_EQ(curd.EnableStatus, 23u);
    EXPECT_STREQ(curd.ProgName, "") << "a built-in transaction";
    // A client's input at its terminal may start it in a running region; nothing else may.
    EXPECT_EQ(RegSE_CheckStart(&curd, REGSE_FACILITYTYPE_INOUT_TERMINAL, REGSE_STARTTYPE_USER,
                               REGSE_CHECKSTART_STATE),
              1);
    EXPECT_EQ(RegSE_CheckStart(&curd, REGSE_FACILITYTYPE_NO_FACILITY, REGSE_STARTTYPE_INTERNAL_ATI,
                               REGSE_CHECKSTART_STATE),
              0);
    EXPECT_EQ(RegSE_CheckStart(&curd, REGSE_FACILITYTYPE_INOUT_TERMINAL, REGSE_STARTTYPE_ATI,
                               REGSE_CHECKSTART_STATE),
              0);
    ConCO_RCAptr->Perm.RegionState = CONCO_STATE_NORMAL_SHUTDOWN;
    EXPECT_EQ(RegSE_CheckStart(&curd, REGSE_FACILITYTYPE_INOUT_TERMINAL, REGSE_STARTTYPE_USER,
                               REGSE_CHECKSTART_STATE),
              0);
    ConCO_RCAptr->Perm.RegionState = CONCO_STATE_RUNNING;
    // The region's default user does not hold its transaction key.
    int32_t allowed = 1;
    char user[9] = "KOVADEF";
    testing::internal::CaptureStderr();
    EXPECT_EQ(RegSE_InitTransaction("CURD", &curd, user, "T001", &allowed), QMV_OK);
    const std::string denial = testing::internal::GetCapturedStderr();
    EXPECT_EQ(allowed, 0);
    EXPECT_NE(denial.find("QMV045004"), std::string::npos) << denial;
    std::memset(&TasTA_TheTCA->Task.TCACache, 0, sizeof TasTA_TheTCA->Task.TCACache);

    // The transaction's row of the built-in table runs the conversation.
    const TasTA_BuiltinTran *row = nullptr;
    for (const TasTA_BuiltinTran &r : TasTA_BuiltinTranTable)
        if (std::strcmp(r.TranId, "CURD") == 0) row = &r;
    ASSERT_NE(row, nullptr);
    RegPR_IEntry image;
    std::memset(static_cast<void *>(&image), 0, sizeof image);
    image.EnableStatus = 23;
    std::strcpy(image.PathName, "curd.tbl");
    client_.toSend = {request(0, REGDC_CLASS_PR, "CURDTP", RegDC_ClassEntrySize(REGDC_CLASS_PR), &image),
                      Bytes()};
    EXPECT_EQ(KovaFT_As<int32_t(int32_t, char **)>(row->Function)(0, nullptr), int32_t(QMV_OK));
    EXPECT_EQ(client_.replies, std::vector<uint32_t>{QMV_OK});
    EXPECT_NE(liveEntry(REGDC_CLASS_PR, "CURDTP"), nullptr);
    EXPECT_EQ(client_.uninstalled, std::vector<std::string>{"T001"});
}
