// The conversation table and its shared routines in a task of the test process (region storage, a task
// control area with an EIB, task storage): elements found by convid, the states programs see, held and
// immediate indications, PIP lists both ways, and the dump without the outbound password.
#include "com/dp/comdp.h"
#include "com/fs/test/comfs_region.h"
#include "com/su/comsu_bet.h"

#include "inf/du/test/dumpfile.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Calls the ComDP routines directly inside the task that the region fixture sets up. A typical
// test adds an element with ComDP_AddConvid, writes the fields a conversation would have left in
// it, calls one routine, and then reads the outcome from the return value, the element, the EIB
// and the captured stderr. Elements hang off the list in ComDP_MyArea(), while the EIB and the
// latest abend code belong to the task. Both outlive a table row, so the loops that check
// indications clear the EIB and delete their element on every pass.
class ConversationTable : public comfstest::FSRegion {
  protected:
    void SetUp() override {
        FSRegion::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so without this
        // check the set-up would go on and use tca_ regardless.
        ASSERT_FALSE(HasFatalFailure());
        std::strcpy(tca_->Task.TranId, "DTPT");
    }
    EIB &b() const { return *eib(); }
    // Zeroes the 41 bytes at offsets 51 to 91 and keeps those before them. The row loops need it
    // before each call: ErrorNow leaves EIBERR at 0xFF, and ErrorHeld right after it expects 0.
    void clearEIB() const { std::memset(reinterpret_cast<char *>(eib()) + 51, 0, 92 - 51); }
    // Returns what fn writes to stderr, so fn hands its own result out through a captured
    // reference. Calls must not be nested, because googletest allows one stderr capture at a time.
    template <typename F> static std::string said(F fn) {
        testing::internal::CaptureStderr();
        fn();
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(ConversationTable, ElementsAreFoundByConvidNewestFirst) {
    const ComDL_Handle_t older = 0x0012ABCDu, newer = 0x0012AC00u;
    ComDP_ConvElem_t *a = ComDP_AddConvid(older, "WX01", 1);
    ComDP_ConvElem_t *b = ComDP_AddConvid(newer, nullptr, 0);
    EXPECT_EQ(ComDP_MyArea().ConvList.get(), b);
    EXPECT_STREQ(a->ConvIdText, "0xCDAB1200") << "the handle's bytes in memory order";
    EXPECT_STREQ(a->LocalAttributes.PartnerName, "WX01");
    // Attributes points at the element's own LocalAttributes, so what the tests write there is
    // also what is reached through Attributes.
    EXPECT_EQ(a->Attributes.get(), &a->LocalAttributes);
    EXPECT_EQ(a->NoWait, 1u);
    EXPECT_EQ(ComDP_GetConvid(older), a);

    ComDP_ConvElem_t *found = nullptr;
    // These are the bytes of older as a little-endian machine stores it: 0x0012ABCD lies in memory
    // as CD AB 12 00.
    const uint8_t convid[4] = {0xCD, 0xAB, 0x12, 0x00};
    EXPECT_EQ(ComDP_GetDetails(&tca_->Task, "SEND", 1, 0, convid, &found), 0u);
    EXPECT_EQ(found, a);
    const uint8_t unknown[4] = {1, 2, 3, 4};
    uint32_t rc = 0;
    // found still holds a from the lookup before, so the null check below shows that a failed
    // lookup resets the caller's pointer.
    std::string text = said([&] { rc = ComDP_GetDetails(&tca_->Task, "RECEIVE", 1, 0, unknown, &found); });
    EXPECT_EQ(rc, COMDP_CONVID_NOT_FOUND);
    EXPECT_EQ(found, nullptr);
    EXPECT_NE(text.find("QMV029017E"), std::string::npos) << text;
    EXPECT_NE(text.find("0x01020304"), std::string::npos) << text;
    text = said([&] { rc = ComDP_GetDetails(&tca_->Task, "SEND", 0, 0, nullptr, &found); });
    EXPECT_EQ(rc, COMDP_INVALID_REQUEST) << "EIBTRMID names no conversation of the task";
    EXPECT_NE(text.find("QMV029007E"), std::string::npos) << text;

    // The result is the handle removed, or 0 when none matches, which is why deleting the same
    // handle a second time gives 0 and does no harm.
    EXPECT_EQ(ComDP_DeleteConvid(older), older);
    EXPECT_EQ(ComDP_GetConvid(older), nullptr);
    EXPECT_EQ(ComDP_GetConvid(newer), b);
    EXPECT_EQ(ComDP_DeleteConvid(older), 0u);
    EXPECT_EQ(ComDP_DeleteConvid(newer), newer);
    EXPECT_EQ(ComDP_MyArea().ConvList.get(), nullptr);
}

TEST_F(ConversationTable, TheStateIsTheProvidersRefinedByTheElement) {
    struct Row {
        uint32_t saved, started, pendingReceive, pendingFree, state;
    };
    // The two pending flags refine only 0x0002: with PendingReceive it becomes PENDING_RECEIVE,
    // with PendingFree PENDING_FREE. The 0x0004 row sets both flags and must still give RECEIVE.
    // 0x0001 and 0x0800 are different saved values with the same answer, FREE.
    const Row rows[] = {
        {0, 0, 0, 0, COMDP_STATE_ALLOCATED}, // no provider conversation: reset
        {0x0001, 1, 0, 0, COMDP_STATE_FREE},
        {0x0002, 1, 0, 0, COMDP_STATE_SEND},
        {0x0002, 1, 1, 0, COMDP_STATE_PENDING_RECEIVE},
        {0x0002, 1, 0, 1, COMDP_STATE_PENDING_FREE},
        {0x0004, 1, 1, 1, COMDP_STATE_RECEIVE},
        {0x0080, 1, 0, 0, COMDP_STATE_CONFIRM_FREE},
        {0x0400, 1, 0, 0, COMDP_STATE_SYNC_FREE},
        {0x0800, 1, 0, 0, COMDP_STATE_FREE},
        {0x1000, 1, 0, 0, COMDP_STATE_ROLLBACK},
    };
    // One element serves all the rows, since the four fields are set again on each pass and
    // nothing carries over.
    ComDP_ConvElem_t *e = ComDP_AddConvid(0, "WX01", 0);
    for (const Row &r : rows) {
        // The trace prints in decimal, so 0x0400 shows as 1024; the three 0x0002 rows all show as
        // 2 and are told apart by the expected state.
        SCOPED_TRACE(r.saved);
        e->SavedState = r.saved;
        e->Started = r.started;
        e->PendingReceive = r.pendingReceive;
        e->PendingFree = r.pendingFree;
        uint32_t state = 0;
        EXPECT_EQ(ComDP_State(e, &state), QMV_OK);
        EXPECT_EQ(state, r.state);
    }
}

TEST_F(ConversationTable, FailuresBecomeIndicationsConditionsAndAbends) {
    // code, sub and immediate go into ComDP_ErrorHandling and the rest is expected back. resp is
    // compared only when result is QMV_CONDITION, and an empty abend or message means that it is
    // not checked, not that none was issued.
    struct Row {
        const char *name;
        uint32_t code, sub;
        int32_t immediate;
        uint32_t result, resp, held;
        uint8_t err, free, synrb;
        uint32_t freed;
        const char *abend, *message;
    };
    // The same error differs by immediate: ErrorNow raises EIBERR and holds nothing, while
    // ErrorHeld leaves the EIB alone and keeps 0x08890000 in PendingError. The held value is not
    // always sub: Code3 passes 0x15A00109 and holds COMDL_CONNECTION_FAILED. NormalEnd has
    // immediate 0 and yet sets EIBFREE and Freed at once, with nothing held.
    const Row rows[] = {
        {"ErrorNow", COMDL_PROGRAM_ERROR, 0x08890000u, 1, QMV_OK, 0, 0, 0xFF, 0, 0, 0, "", ""},
        {"ErrorHeld", COMDL_PROGRAM_ERROR, 0x08890000u, 0, QMV_OK, 0, 0x08890000u, 0, 0, 0, 0, "", ""},
        {"BackoutNow", COMDL_BACKED_OUT, 0x08240000u, 1, QMV_OK, 0, 0, 0xFF, 0, 0xFF, 0, "", ""},
        {"FailureNow", COMDL_CONV_FAILURE, 0x08640000u, 1, QMV_CONDITION, KOVA_RESP_TERMERR, 0, 0xFF, 0xFF, 0,
         1, "", "QMV029001E"},
        {"FailureHeld", COMDL_CONV_FAILURE, 0x08640000u, 0, QMV_OK, 0, 0x08640000u, 0, 0, 0, 0, "", ""},
        {"Code3", COMDL_CONV_UNUSABLE, 0x15A00109u, 0, QMV_OK, 0, COMDL_CONNECTION_FAILED, 0, 0, 0, 0, "",
         ""},
        {"NormalEnd", COMDL_DEALLOCATED, COMDL_DEALLOCATED_NORMAL, 0, QMV_OK, 0, 0, 0, 0xFF, 0, 1, "", ""},
        {"Unknown", COMDL_PARAMETER_ERROR, COMDL_INVALID_CONVID, 1, QMV_CONDITION, KOVA_RESP_NOTALLOC, 0, 0,
         0, 0, 0, "", "QMV029017E"},
        {"StateCheck", COMDL_STATE_ERROR, COMDL_STATE_CHECK, 1, QMV_ABEND, 0, 0, 0, 0, 0, 0, "ATCV",
         "QMV029005E"},
        {"Code6", COMDL_LOCAL_FAILURE, 7, 1, QMV_ABEND, 0, 0, 0, 0, 0, 0, "A29A", "QMV029021E"},
        {"NotOffered", COMDL_NOT_SUPPORTED, COMDL_VERB_NOT_SUPPORTED, 1, QMV_ABEND, 0, 0, 0, 0, 0, 0, "A29A",
         "QMV029008E"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ComDP_ConvElem_t *e = ComDP_AddConvid(0, "WX01", 0);
        e->Started = 1;
        e->PendingReceive = 1;
        clearEIB();
        // Code6 and NotOffered both expect A29A, one after the other; without this reset the
        // second could pass on the first one's code.
        tca_->Perm.AbendInfo.LatestAbend = SupER_AbendCode{};
        uint32_t result = 0;
        const std::string text =
            said([&] { result = ComDP_ErrorHandling(r.code, r.sub, "SEND", e, r.immediate); });
        EXPECT_EQ(result, r.result);
        if (r.result == QMV_CONDITION) {
            EXPECT_EQ(b().EIBRESP, r.resp);
        }
        EXPECT_EQ(e->PendingError, r.held);
        EXPECT_EQ(b().EIBERR, r.err);
        EXPECT_EQ(b().EIBFREE, r.free);
        EXPECT_EQ(b().EIBSYNRB, r.synrb);
        EXPECT_EQ(e->Freed, r.freed);
        // EIBERRCD is looked at only when EIBERR is raised. For 0x08640000 the first byte must be
        // 0x08; the next test compares all four bytes.
        if (r.err != 0) {
            EXPECT_EQ(b().EIBERRCD[0], uint8_t(r.sub >> 24)) << "most significant byte first";
        }
        if (r.abend[0] != '\0') {
            EXPECT_EQ(abendCode(), r.abend);
        }
        if (r.message[0] != '\0') {
            EXPECT_NE(text.find(r.message), std::string::npos) << text;
        }
        // Each row adds its element under handle 0 again, so the old one goes first and its Freed
        // and PendingError cannot reach the next row.
        ComDP_DeleteConvid(0);
    }
}

TEST_F(ConversationTable, AHeldIndicationReachesTheNextCommand) {
    struct Row {
        uint32_t held, result;
        uint8_t synrb, free;
        uint32_t freed;
    };
    // ComDP_CheckPendingError is given no provider code and the elements differ only in
    // PendingError, so the held value alone decides. 0x08240000 adds EIBSYNRB to EIBERR,
    // 0x08890000 raises EIBERR only, and 0x084C0000 turns into TERMERR with the conversation
    // freed.
    const Row rows[] = {
        {0x08240000u, COMDP_INDICATION_DELIVERED, 0xFF, 0, 0},
        {0x08890000u, COMDP_INDICATION_DELIVERED, 0, 0, 0},
        {0x084C0000u, QMV_CONDITION, 0, 0xFF, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.held);
        ComDP_ConvElem_t *e = ComDP_AddConvid(0, "WX01", 0);
        e->Started = 1;
        // SavedState and PendingFree start non-zero so that the zeros expected after the call
        // prove a reset.
        e->SavedState = 0x0004;
        e->PendingFree = 1;
        e->PendingError = r.held;
        clearEIB();
        uint32_t result = 0;
        const std::string text = said([&] { result = ComDP_CheckPendingError("SEND", e, nullptr); });
        EXPECT_EQ(result, r.result);
        EXPECT_EQ(b().EIBERR, 0xFF);
        EXPECT_EQ(b().EIBSYNRB, r.synrb);
        EXPECT_EQ(b().EIBFREE, r.free);
        EXPECT_EQ(e->Freed, r.freed);
        // Delivery clears the held value, so the following command does not get it again.
        // SavedState and PendingFree are reset even in the rows where the conversation is not
        // freed.
        EXPECT_EQ(e->PendingError, 0u);
        EXPECT_EQ(e->SavedState, 0u);
        EXPECT_EQ(e->PendingFree, 0u);
        uint32_t code = 0;
        // The bytes 08 24 00 00 load as 0x00002408 on a little-endian machine, and the swap gives
        // back 0x08240000 to compare with the held value.
        std::memcpy(&code, b().EIBERRCD, 4);
        EXPECT_EQ(__builtin_bswap32(code), r.held);
        if (r.result == QMV_CONDITION) {
            EXPECT_EQ(b().EIBRESP, uint32_t(KOVA_RESP_TERMERR));
            EXPECT_NE(text.find("QMV029001E"), std::string::npos) << text;
        }
        ComDP_DeleteConvid(0);
    }
    ComDP_ConvElem_t *e = ComDP_AddConvid(0, "WX01", 0);
    EXPECT_EQ(ComDP_CheckPendingError("SEND", e, nullptr), QMV_OK) << "nothing held";
}

TEST_F(ConversationTable, PipListsAreReadWithoutWritingAndBuiltBigEndian) {
    // The first item's length in the machine's order (200: a low byte of 0x80 or more), then big-endian.
    std::vector<uint8_t> list(200 + 6, 0x5A);
    list[0] = 200;
    list[1] = 0;
    list[200] = 0x00;
    list[201] = 0x06;
    const std::vector<uint8_t> before = list;
    ComDL_PipItem_t *items = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(ComDP_BuildAppcPip(list.data(), int32_t(list.size()), &items, &count), 0u);
    ASSERT_EQ(count, 2u);
    // An item's length counts its own four-byte prefix, so 200 leaves 196 bytes of data and 6
    // leaves 2.
    EXPECT_EQ(items[0].Length, 196u);
    EXPECT_EQ(items[1].Length, 2u);
    EXPECT_EQ(list, before) << "the program's list is left as it was, so it can be given again";
    ComDP_DestroyAppcPip(count, items);
    // The first result has been given back with ComDP_DestroyAppcPip, so this build supplies the
    // items used below.
    ASSERT_EQ(ComDP_BuildAppcPip(list.data(), int32_t(list.size()), &items, &count), 0u) << "again";

    // The attach's items as the back end keeps them, from the same bytes.
    std::vector<ComSU_InitParm> parms(count);
    // The parms only borrow each item's Data pointer, so the items must stay until
    // ComDP_BuildKovaPip has read them; they are destroyed after the checks on its output.
    for (uint32_t i = 0; i < count; ++i)
        parms[i] = {items[i].Length, 0, const_cast<uint8_t *>(items[i].Data)};
    uint32_t length = 0;
    uint8_t *out = nullptr;
    ComDP_BuildKovaPip(count, parms.data(), &length, &out);
    // The prefixes are added back: 196 + 4 and 2 + 4 make 206. Both lengths now come out
    // big-endian, 200 as 00 C8, although the input list had its first one in machine order.
    ASSERT_EQ(length, 206u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0x00, 0xC8, 0x12, 0xE2}));
    EXPECT_EQ(std::vector<uint8_t>(out + 200, out + 204), (std::vector<uint8_t>{0x00, 0x06, 0x12, 0xE2}));
    ComDP_DestroyAppcPip(count, items);

    struct Row {
        std::vector<uint8_t> list;
        int32_t length;
        uint32_t rc;
    };
    // The first list is shorter than one four-byte prefix. In the second, 6 of the 8 bytes are
    // used and the 2 left cannot hold another prefix. The third passes 5 for an item of 6. The
    // fourth item claims 3 bytes, less than its own prefix, and the last list has a valid item of
    // 4 followed by one whose length is out of range.
    const Row rows[] = {
        {{4, 0, 0}, 3, COMDP_PIP_TOO_SHORT},
        {{6, 0, 0, 0, 1, 2, 0, 4}, 8, COMDP_PIP_LENGTH_MISMATCH}, // a second item cut short
        {{6, 0, 0, 0, 1, 2}, 5, COMDP_PIP_LENGTH_MISMATCH},
        {{3, 0, 0, 0}, 4, COMDP_PIP_BAD_ITEM},
        {{4, 0, 0, 0, 0x80, 0x00, 0, 0}, 8, COMDP_PIP_BAD_ITEM}, // 32768
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.length);
        EXPECT_EQ(ComDP_BuildAppcPip(r.list.data(), r.length, &items, &count), r.rc);
        // A failed build leaves a null pointer and a count of 0, so the caller has nothing to
        // destroy.
        EXPECT_EQ(items, nullptr);
        EXPECT_EQ(count, 0u);
    }
    EXPECT_EQ(ComDP_BuildAppcPip(nullptr, 8, &items, &count), COMDP_PIP_NULL);
}

TEST_F(ConversationTable, ExtractProcessBuildsTheAttachsPipListOnceAndTheEndFreesBoth) {
    // The attach's two items as the back-end start keeps them (one block of task storage: the items, then
    // their bytes); the principal conversation at sync level 2.
    void *block = nullptr;
    ASSERT_EQ(StoTA_TaskPrivateAllocate(nullptr, 2 * sizeof(ComSU_InitParm) + 5, 1, 0, &block, 0, 29),
              QMV_OK);
    auto *items = static_cast<ComSU_InitParm *>(block);
    // The bytes begin right behind the two items: the first item takes AB and the second CDE.
    auto *bytes = reinterpret_cast<uint8_t *>(items + 2);
    std::memcpy(bytes, "ABCDE", 5);
    items[0] = {2, 0, bytes};
    items[1] = {3, 0, bytes + 2};
    ComSU_BET &bet = tca_->Task.TCA_ComSUBET;
    // From here the block is reached through the BET and is freed by ComDP_Finish, so the test
    // does not free it. As items and bytes share the block, one free covers both.
    bet.InitParms = block;
    bet.InitParmCount = 2;
    const ComDL_Handle_t handle = 0x00120001u;
    const uint8_t convid[4] = {0x01, 0x00, 0x12, 0x00};
    ComDP_ConvElem_t *e = ComDP_AddConvid(handle, "WX01", 0);
    e->Started = 1;
    e->Principal = 1;
    std::strcpy(e->LocalAttributes.TransId, "TPNAME7");
    e->LocalAttributes.SyncLevel = 3;

    void *first = nullptr, *second = nullptr;
    // Starting at -1 shows that the command itself stored the lengths.
    int16_t length = -1, again = -1;
    PincaOptions o{};
    o.OpMask = 1u << 26 | 1u << 4 | 1u << 5;
    std::memcpy(o.Values.CONVID.Raw, convid, 4);
    o.Values.PIPLIST.Ptr = &first;
    o.Values.PIPLENGTH.Ptr = &length;
    ASSERT_EQ(ComDP_ExtProc(&o), QMV_OK);
    // Each item gains a four-byte prefix: (4 + 2) + (4 + 3) = 13.
    ASSERT_EQ(length, 13);
    const auto *list = static_cast<const uint8_t *>(first);
    EXPECT_EQ(std::vector<uint8_t>(list, list + 13),
              (std::vector<uint8_t>{0, 6, 0x12, 0xE2, 'A', 'B', 0, 7, 0x12, 0xE2, 'C', 'D', 'E'}));
    // Fresh receivers make the comparison meaningful. The program is handed a pointer to the
    // task's one list, not a copy of its own, so that pointer is good only until the list is freed
    // at the end.
    o.Values.PIPLIST.Ptr = &second;
    o.Values.PIPLENGTH.Ptr = &again;
    ASSERT_EQ(ComDP_ExtProc(&o), QMV_OK);
    EXPECT_EQ(second, first) << "built once a task";
    EXPECT_EQ(again, 13);
    // OpMask is unchanged, so the option still counts as given but has nowhere to put its value,
    // and the command raises INVREQ.
    o.Values.PIPLENGTH.Ptr = nullptr;
    EXPECT_EQ(ComDP_ExtProc(&o), QMV_CONDITION);
    EXPECT_EQ(b().EIBRESP, uint32_t(KOVA_RESP_INVREQ)) << "a null receiver";

    // The end of the unit of work removes the principal and frees the program's list and the attach's.
    ComDP_Finish(1);
    // first, second and block now point to freed storage, so only the fields of the area and of
    // the BET are read.
    const ComDP_TaskArea &area = ComDP_MyArea();
    EXPECT_EQ(area.PipList.get(), nullptr);
    EXPECT_EQ(area.PipListLength, 0u);
    EXPECT_EQ(bet.InitParms.get(), nullptr);
    EXPECT_EQ(bet.InitParmCount, 0u);
}

TEST_F(ConversationTable, TheDumpWritesTheTableWithoutThePassword) {
    ComDP_ConvElem_t *older = ComDP_AddConvid(0x70001000u, "WX01", 0);
    ComDP_ConvElem_t *newer = ComDP_AddConvid(0x70002000u, "WX02", 0);
    for (ComDP_ConvElem_t *e : {older, newer})
        std::snprintf(e->LocalAttributes.Password, sizeof e->LocalAttributes.Password, "SECRET99");
    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(1), 0u);
    ASSERT_EQ(ComDP_Dump(0), 0u) << "a dump without task data";
    ASSERT_EQ(ComDP_Dump(1), 0u);
    const auto recs = dir.records();
    // The records are read after both dumps, so exactly four of them shows that ComDP_Dump(0)
    // wrote none. The two 2698 records are the elements, one each.
    ASSERT_EQ(dumptest::ids(recs), (std::vector<uint16_t>{2697, 2699, 2698, 2698}));
    ASSERT_EQ(recs[1].Data.size(), 20u);
    for (size_t i : {2u, 3u}) {
        ASSERT_EQ(recs[i].Data.size(), 224u);
        // The search covers all 224 bytes, past embedded nulls, so the password is caught wherever
        // it might lie in the record.
        EXPECT_EQ(recs[i].Data.find("SECRET99"), std::string::npos) << i;
    }
    // The partner name sits at offset 76 of the record, and building the string from a pointer
    // stops at its terminating null.
    EXPECT_EQ(std::string(recs[2].Data.data() + 76), "WX02") << "newest first";
    EXPECT_STREQ(older->LocalAttributes.Password, "SECRET99") << "the element itself keeps it";
}

} // namespace
