// Direct reads through the switch operations on files of the private cluster: by full and generic key,
// equal and greater-or-equal, with duplicates, short buffers and READ UPDATE's state and lock; by record
// number with an empty slot; by relative byte address with no record there.
#include "damfs_fixture.h"

#include <cstring>
#include <string>

namespace {

using damfstest::rcode;
using damfstest::text;

const char *const kFields = damfstest::keyedFields;
const char *const kIndexes = damfstest::keyedIndexes;

} // namespace

struct DamFSReads : damfstest::RecordTest {
    // The key's own size is passed on, so a string shorter than the file's key makes a generic
    // read and a longer one a bad request.
    uint32_t byKey(const std::string &key, uint32_t selector, uint32_t lock, uint32_t bufferLength, char *buf,
                   uint32_t *length) {
        return DamFS_ReadByKey(h, uint16_t(key.size()), key.data(), selector, lock, bufferLength, buf,
                               length);
    }
};

TEST_F(DamFSReads, KeyReadsAnswerAsFileControlExpects) {
    make("DK", 2, kFields, kIndexes, "PRIMARY", {"0001aadd", "0003bbdd", "0101ccdd"});
    // Selector 0 asks for an equal key and 1 for an equal or greater one. Under 0, "01" is
    // compared over its two bytes only and finds 0101. Six bytes of room for an eight-byte record
    // give the first six, "0001aa", and a length error.
    const struct {
        const char *what;
        std::string key;
        uint32_t selector, buffer, rc;
        const char *record;
    } cases[] = {
        {"equal", "0003", 0, 8, 0, "0003bbdd"},
        {"greater or equal finds a greater key", "0002", 1, 8, 0, "0003bbdd"},
        {"a short buffer", "0001", 0, 6, DAMFS_WLENGERR, "0001aa"},
        {"a generic key", "01", 0, 8, 0, "0101ccdd"},
        {"no such key", "0002", 0, 8, DAMFS_WENDFILE, ""},
        {"a key longer than the file's", "00010", 0, 8, DAMFS_EBADREQUEST, ""},
    };
    for (const auto &c : cases) {
        char buf[8];
        uint32_t length = 0;
        EXPECT_EQ(byKey(c.key, c.selector, JORV_NOLOCK, c.buffer, buf, &length), c.rc) << c.what;
        // Only a success or a length error delivers a record; after the other codes there is
        // nothing to compare.
        if (c.rc != 0 && c.rc != DAMFS_WLENGERR) continue;
        EXPECT_EQ(length, 8u) << c.what;
        EXPECT_EQ(text(buf, std::strlen(c.record)), c.record) << c.what;
        // The whole four-byte key of the record found is kept, even when the caller gave two bytes
        // of it or asked for a smaller key.
        EXPECT_EQ(text(DamFS_CurrentKey(h), 4), std::string(c.record, 4)) << c.what;
    }
    char buf[8];
    uint32_t length = 0;
    const uint64_t sent = jorv_StatementsSent();
    EXPECT_EQ(byKey("00010", 0, JORV_NOLOCK, 8, buf, &length), DAMFS_EBADREQUEST);
    EXPECT_EQ(jorv_StatementsSent(), sent) << "a key longer than the file's is refused before the server";
}

TEST_F(DamFSReads, ADuplicateKeyIsToldUnlessTheRecordDoesNotFit) {
    make("DD", 2, kFields, kIndexes, "BYA", {"0001aadd", "0002aadd"});
    char buf[8];
    uint32_t length = 0;
    EXPECT_EQ(DamFS_ReadGeneric(h, 2, "aa", 0, JORV_NOLOCK, 8, buf, &length), DAMFS_WDUPKEY);
    // With four bytes of room for eight, the length error takes the place of the duplicate code,
    // so the caller does not learn of the second "aa" record.
    EXPECT_EQ(DamFS_ReadGeneric(h, 2, "aa", 0, JORV_NOLOCK, 4, buf, &length), DAMFS_WLENGERR);
    // Greater-or-equal does not help here: both records have "aa", which is below "ab", so the
    // read runs off the end.
    EXPECT_EQ(DamFS_ReadGeneric(h, 2, "ab", 1, JORV_NOLOCK, 8, buf, &length), DAMFS_WENDFILE);
}

TEST_F(DamFSReads, AReadForUpdateHoldsTheRecordUntilReleasedAndASecondOneIsRefused) {
    make("DU", 2, kFields, kIndexes, "PRIMARY", {"0001aadd", "0002bbdd"});
    char buf[8];
    uint32_t length = 0;
    // The child process always tries to lock "0001", so that is the record to hold. It answers 2
    // while the record is held and 0 once it gets the lock.
    ASSERT_EQ(byKey("0001", 0, JORV_WRITELOCK, 8, buf, &length), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_READUPDATE);
    // The second read is refused because the handle is already in the read-update state; the state
    // and the first record's lock must both survive the refusal.
    EXPECT_EQ(byKey("0002", 0, JORV_WRITELOCK, 8, buf, &length), DAMFS_EINVREQ);
    EXPECT_EQ(h->State, DAMFS_STATE_READUPDATE);
    EXPECT_EQ(kovatest::runChild("damfs_lock_other", {f}), 2) << "still held after the refused read";
    EXPECT_EQ(DamFS_Unlock(h), 0u);
    EXPECT_EQ(kovatest::runChild("damfs_lock_other", {f}), 0);
    EXPECT_EQ(byKey("0009", 0, JORV_WRITELOCK, 8, buf, &length), DAMFS_WENDFILE);
    EXPECT_EQ(h->State, DAMFS_STATE_FREE) << "a failed read for update holds nothing";
}

TEST_F(DamFSReads, AReadForUpdateOfAFileOpenedWithIsolationFiveTakesNoServerLock) {
    make("DI", 2, kFields, kIndexes, "PRIMARY", {"0001aadd"}, 5);
    char buf[8];
    uint32_t length = 0;
    // The last argument of make opened the file with isolation 5. The handle enters the
    // read-update state as usual, but the child still gets the lock on the same record.
    ASSERT_EQ(byKey("0001", 0, JORV_WRITELOCK, 8, buf, &length), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_READUPDATE);
    EXPECT_EQ(kovatest::runChild("damfs_lock_other", {f}), 0);
    // The state is put back by hand, as there is no server lock for a release to end.
    h->State = DAMFS_STATE_NOTUSED;
}

TEST_F(DamFSReads, RecordNumberReadsRefuseZeroAndFindNoEmptySlot) {
    makeRelative("DR");
    char buf[4];
    uint32_t length = 0, current = 0;
    std::memset(r->eib()->EIBRCODE, 0, 6);
    EXPECT_EQ(DamFS_ReadByRRN(h, 0, JORV_NOLOCK, 4, buf, &length), DAMFS_EILLOGIC);
    EXPECT_EQ(rcode(r->eib()), (std::vector<uint8_t>{0x01, 0x23, 0x90, 0x01}));
    // Slot 2 is empty, and a direct read does not go on to record 3 as the positioned read
    // DamFS_RRNRead does. Having found nothing, it must not leave the handle in the read-update
    // state either.
    EXPECT_EQ(DamFS_ReadByRRN(h, 2, JORV_WRITELOCK, 4, buf, &length), DAMFS_ENOTFND);
    EXPECT_NE(h->State, DAMFS_STATE_READUPDATE);
    ASSERT_EQ(DamFS_ReadByRRN(h, 3, JORV_WRITELOCK, 4, buf, &length), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_READUPDATE);
    EXPECT_EQ(text(buf, 4), "3333");
    std::memcpy(&current, DamFS_CurrentKey(h), 4);
    EXPECT_EQ(current, 3u);
    EXPECT_EQ(DamFS_Unlock(h), 0u);
    // Two bytes for a four-byte record are a length error here, where the positioned read reports
    // the record as found; both give the full length.
    EXPECT_EQ(DamFS_ReadByRRN(h, 1, JORV_NOLOCK, 2, buf, &length), DAMFS_WLENGERR);
    EXPECT_EQ(length, 4u);
}

TEST_F(DamFSReads, AByteAddressReadFindsTheRecordThatStartsThereAndNoOther) {
    make("DB", 0, R"([["D",10,4]])", R"([{"name":"PRIMARY","unique":true,"keys":[]}])", "PRIMARY",
         {"rec1", "rec2"});
    // Called before the local variable first is declared, since that name hides the method from
    // there on.
    first();
    uint32_t first = 0, second = 0;
    ASSERT_EQ(DamFS_RecSelect(h, JORV_NEXT, JORV_NOLOCK, 1, 0, &first, nullptr, nullptr), 0u);
    ASSERT_EQ(DamFS_RecSelect(h, JORV_NEXT, JORV_NOLOCK, 1, 0, &second, nullptr, nullptr), 0u);
    char buf[4];
    uint32_t length = 0;
    ASSERT_EQ(DamFS_ReadByRBA(h, second, JORV_WRITELOCK, 4, buf, &length), 0u);
    EXPECT_EQ(text(buf, 4), "rec2");
    EXPECT_EQ(h->State, DAMFS_STATE_READUPDATE);
    // Even a read without a lock is refused while the handle holds a record for update; the
    // release below makes it usable again.
    EXPECT_EQ(DamFS_ReadByRBA(h, first, JORV_NOLOCK, 4, buf, &length), DAMFS_EINVREQ);
    EXPECT_EQ(DamFS_Unlock(h), 0u);
    std::memset(r->eib()->EIBRCODE, 0, 6);
    // The second record is the last in the file, so no record starts seven bytes after its
    // address. The read fails instead of settling for a nearby record, and the handle holds
    // nothing.
    EXPECT_EQ(DamFS_ReadByRBA(h, second + 7, JORV_WRITELOCK, 4, buf, &length), DAMFS_EILLOGIC) << "no record";
    EXPECT_EQ(rcode(r->eib()), (std::vector<uint8_t>{0x01, 0x23, 0x90, 0x0C}));
    EXPECT_NE(h->State, DAMFS_STATE_READUPDATE);
}
