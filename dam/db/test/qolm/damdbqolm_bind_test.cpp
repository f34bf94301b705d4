// The Qolm kind's mapping of a request onto its descriptor areas on the private cluster's tables: the
// range bounds of a full, generic or partial key on a key of two columns, a key of another length than the
// index's, the update's columns around the key, and a read into a buffer shorter than the key's span.
#include "dam/db/test/qolm/damdbqolm_fixture.h"

using namespace damdbtest;

namespace {

// The values the entries of an area hand the runtime, in entry order.
std::vector<std::string> values(uint32_t token) {
    std::vector<std::string> out;
    const SqlRt_Sqlda *d = damdb::sqlda(token);
    for (uint16_t i = 0; d != nullptr && i < d->UsedCount; ++i) {
        const SqlRt_SqlVar &e = d->Entries[i];
        out.emplace_back(e.Data != nullptr ? static_cast<const char *>(e.Data) : "", e.Length);
    }
    return out;
}

const std::string kLow(4, '\0'), kHigh(4, '\xFF');

} // namespace

TEST_F(DamDBQolm, RangeBoundsOfAKeyOfTwoColumnsFollowTheGivenBytesAndTheFills) {
    const std::string t = qtable("B1", {"A CHAR 4 0", "B CHAR 4 0", "D CHAR 6 0"}, {"A", "B"});
    DamFS_Handle *h = handle(t);
    ASSERT_NE(h, nullptr);
    const uint32_t range = h->ASFPtr->RangeBindSqlda;
    const std::string abc0 = std::string("abc") + '\0', abcF = std::string("abc") + '\xFF';
    const struct Case {
        const char *key;
        uint32_t selector;
        std::vector<std::string> bounds; // position 0's pair; position 1's earlier column and pair
    } cases[] = {
        {"abc", 0, {abc0, abcF, abc0, kLow, kHigh}},        // a generic key inside column A
        {"abc", 1, {abc0, kHigh, abc0, kLow, kHigh}},       // at or after: no upper bound
        {"abcd", 0, {"abcd", "abcd", "abcd", kLow, kHigh}}, // ending where column A ends
        {"abcdwx", 0, {"abcd", "abcd", "abcd", std::string("wx\0\0", 4), "wx\xFF\xFF"}},
        {"abcdwxyz", 1, {"abcd", kHigh, "abcd", "wxyz", kHigh}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.selector));
        DamDB_SetBindVarSelGteq(h, c.key, uint32_t(std::strlen(c.key)), c.selector);
        EXPECT_EQ(values(range), c.bounds);
    }
    // Backwards from a key: each position's columns up to it, then the low fill; at the end of the range
    // the high fill instead of the key.
    DamDB_SetBindVarSelLteq(h, "abcdwxyz", 0);
    EXPECT_EQ(values(range), (std::vector<std::string>{"abcd", kLow, "abcd", "wxyz", kLow}));
    DamDB_SetBindVarSelLteq(h, "abcdwxyz", 1);
    EXPECT_EQ(values(range), (std::vector<std::string>{kHigh, kLow, kHigh, kHigh, kLow}));
}

TEST_F(DamDBQolm, AKeyOfAnotherLengthBindsNothingAndAnUpdateBindsTheColumnsAroundTheKey) {
    const std::string t = qtable("B2", {"D1 CHAR 2 0", "K CHAR 4 0", "D2 CHAR 3 0"}, {"K"});
    DamFS_Handle *h = handle(t);
    ASSERT_NE(h, nullptr);
    const uint32_t equal = h->ASFPtr->EqualBindSqlda;
    EXPECT_EQ(DamDB_SetBindVarSelEq(h, "kkkk", 4), 0u);
    EXPECT_EQ(values(equal), (std::vector<std::string>{"kkkk"}));
    EXPECT_EQ(DamDB_SetBindVarSelEq(h, "kkk", 3), DAMFS_EKEYLEN) << "a shorter key is never over-read";
    EXPECT_EQ(values(equal), (std::vector<std::string>{"kkkk"}));
    const char record[] = "ddKKKKeee";
    EXPECT_EQ(DamDB_SetBindVarUpdate(h->ASFPtr->UpdateBindSqlda, record, h, 0), 0u);
    EXPECT_EQ(values(h->ASFPtr->UpdateBindSqlda), (std::vector<std::string>{"dd", "eee"}));
    EXPECT_EQ(DamDB_SetBindVarInsert(h->ASFPtr->InsertBindSqlda, record, h, 0, nullptr), 0u);
    EXPECT_EQ(values(h->ASFPtr->InsertBindSqlda), (std::vector<std::string>{"dd", "KKKK", "eee"}));
}

TEST_F(DamDBQolm, ABufferShorterThanTheKeysSpanIsFilledThroughTheSpanningBufferAndCutColumnsAreNotReceived) {
    const std::string t = qtable("B3", {"D1 CHAR 2 0", "K CHAR 4 0", "D2 CHAR 3 0"}, {"K"});
    DamFS_Handle *h = handle(t);
    ASSERT_NE(h, nullptr);
    const uint32_t select = h->ASFPtr->SelectSqlda;
    char buffer[9];
    ASSERT_EQ(DamDB_SetSelectListData(select, buffer, 3, h), 0u);
    const SqlRt_Sqlda *d = damdb::sqlda(select);
    ASSERT_EQ(d->UsedCount, 3);
    const auto *span = static_cast<const char *>(h->RecordBuffer.get());
    EXPECT_EQ(d->Entries[0].Data, span) << "the key's span goes to the spanning buffer";
    EXPECT_EQ(d->Entries[1].Data, span + 2);
    EXPECT_EQ(d->Entries[1].Length, 4);
    EXPECT_EQ(d->Entries[2].Data, nullptr) << "nothing is left for the column after the span";
    EXPECT_EQ(d->Entries[2].Length, 0);
    ASSERT_EQ(DamDB_SetSelectListData(select, buffer, 7, h), 0u);
    EXPECT_EQ(d->Entries[0].Data, buffer);
    EXPECT_EQ(d->Entries[2].Data, buffer + 6);
    EXPECT_EQ(d->Entries[2].Length, 1) << "the column the buffer ends in is cut at its end";
}
