// The local queue in an application server over the relational backend: two tables of the tests' cluster
// as the region's local-queue files, requests written by protection into them under keys of their system,
// the protected one inside the task's unit of work, the veto when a protected request is not kept, records
// of another signature dropped by the reader, CARP's purge by age, one CATS at a time, and a CATS whose
// database server is gone.
#include "com/lq/comlq.h"
#include "com/lq/comlq_rca.h"

#include "com/su/comsu_rca.h"
#include "dam/fi/test/damfi_table_region.h"
#include "kon/ti/src/conti_area.h"
#include "reg/tr/regtr.h"
#include "sto/ta/stota.h"
#include "tas/ta/tasta.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <thread>
#include <tuple>
#include <string>
#include <vector>

namespace comlq_queue_test {

using fctest::outside;

// A table of local-queue records: 8-byte keys and up to 32,767 bytes behind them, unique index name + "I".
void makeQueueTable(const std::string &name) {
    const std::string made =
        outside("DROP TABLE IF EXISTS kova." + name + " CASCADE; SELECT kova_dict.define_table('" + name +
                "', ARRAY['LKEY','LDATA'], ARRAY['RAW','LONG RAW'], ARRAY[8,32767]); "
                "SELECT kova_dict.define_index('" +
                name + "I', '" + name + "', ARRAY['LKEY'], true)");
    ASSERT_EQ(made.find("ERROR"), std::string::npos) << made;
}

class LocalQueue : public fctest::TableFileControl {
  protected:
    const std::string prot_ = "LQP" + std::to_string(getpid()), other_ = "LQN" + std::to_string(getpid());
    std::vector<std::vector<uint8_t>> requests_;

    void SetUp() override {
        makeQueueTable(prot_);
        if (HasFatalFailure()) return;
        makeQueueTable(other_);
        if (HasFatalFailure()) return;
        TableFileControl::SetUp();
        if (HasFatalFailure()) return;
        RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord.get();
        std::snprintf(def->LocalQProtectFile, sizeof def->LocalQProtectFile, "%s", prot_.c_str());
        std::snprintf(def->LocalQProtectIndex, sizeof def->LocalQProtectIndex, "%sI", prot_.c_str());
        std::snprintf(def->LocalQFile, sizeof def->LocalQFile, "%s", other_.c_str());
        std::snprintf(def->LocalQIndex, sizeof def->LocalQIndex, "%sI", other_.c_str());
        def->StartType = REGRE_START_AUTO;
        def->CARPDelayHours = 0;
        // The section as region start leaves it, with runs of CATS and CARP pending: no interval control
        // here.
        ComLQ_RCA_t *lq = ComLQ_Section();
        std::memset(static_cast<void *>(lq), 0, sizeof *lq);
        std::memcpy(lq->Signature, "QMV61RCA", 8);
        SupPR_MutexInit(&lq->Mutex, SUPPR_MUTEXTYPE_NONCRUCIAL, ComLQ_RCA_t::MutexSignature);
        lq->CATSScheduled = lq->CARPScheduled = 1;
        SupPR_MutexInit(&ConTI_Area()->ICQMutex, SUPPR_MUTEXTYPE_CRUCIAL,
                        ConTI_ControlArea::ICQMutexSignature);
        ComSU_RCASection &s = ConCO_RCAptr->ComSU_RCA;
        SupPR_MutexInit(&s.StatsMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, ComSU_RCASection::StatsMutexSignature);
        for (uint32_t i = 0; i < 5; ++i)
            s.Stats[i] = {0x30000u + i, 0, 0, 0};
        // A transaction that may be queued (LocalQ yes) and one that may not.
        entryOf("CFTS")->LocalQ = 1;
        entryOf("CLAM")->LocalQ = 0;
    }
    void TearDown() override {
        ComLQ_Shutdown();
        TableFileControl::TearDown();
        outside("DROP TABLE IF EXISTS kova." + prot_ + ", kova." + other_ + " CASCADE");
    }
    static RegTR_IEntry *entryOf(const char *tran) {
        return reinterpret_cast<RegTR_IEntry *>(dctest::liveEntry(REGDC_CLASS_TR, tran));
    }
    static uint32_t stat(uint32_t id) { return ConCO_RCAptr->ComSU_RCA.Stats[id - 0x30000u].Value; }

    // An element as the requester buffers it: its request of n bytes (task storage, freed with the chain).
    ComFS_ATIElem_t *element(const char *tran, uint32_t n, bool isProtected, bool sysIdGiven = false) {
        void *e = nullptr, *r = nullptr;
        EXPECT_EQ(StoTA_TaskPrivateAllocate(nullptr, sizeof(ComFS_ATIElem_t), 1, 0, &e, 0, 27), QMV_OK);
        EXPECT_EQ(StoTA_TaskPrivateAllocate(nullptr, n, 1, uint8_t('a' + requests_.size()), &r, 0, 27),
                  QMV_OK);
        auto *elem = static_cast<ComFS_ATIElem_t *>(e);
        elem->Block.Request = r;
        elem->Block.RequestLen = n;
        elem->Block.Protect = isProtected ? 1 : 0;
        elem->Block.SysIdGiven = sysIdGiven ? 1 : 0;
        std::snprintf(elem->Block.LocalTranId, sizeof elem->Block.LocalTranId, "%s", tran);
        requests_.emplace_back(static_cast<uint8_t *>(r), static_cast<uint8_t *>(r) + n);
        return elem;
    }
    static ComFS_ATIElem_t *chain(std::initializer_list<ComFS_ATIElem_t *> elems) {
        ComFS_ATIElem_t *head = nullptr, *tail = nullptr;
        for (ComFS_ATIElem_t *e : elems) {
            if (tail != nullptr)
                tail->Next = e;
            else
                head = e;
            tail = e;
        }
        return head;
    }
    // The rows of table as "key:length" in key order, as another session sees them.
    std::string rows(const std::string &table) const {
        return outside(
            "SELECT string_agg(encode(lkey, 'hex') || ':' || (8 + octet_length(ldata)), ',' ORDER BY lkey) "
            "FROM kova." +
            table);
    }
};

TEST_F(LocalQueue, RequestsGoByProtectionUnderConsecutiveKeysAndTheProtectedOneWithTheUnitOfWork) {
    ComFS_ATIElem_t *named = element("CFTS", 30, false, true), *refused = element("CLAM", 30, false);
    ComFS_ATIElem_t *head = chain(
        {element("CFTS", 100, false), element("CFTS", 50, true), named, refused, element("CFTS", 10, false)});
    EXPECT_EQ(ComLQ_QATI("AB", head), COMLQ_NO_RECORD) << "two of the five may not be queued";
    std::vector<uint32_t> queued;
    for (auto *e = head; e != nullptr; e = static_cast<ComFS_ATIElem_t *>(e->Next.get()))
        queued.push_back(e->Queued);
    EXPECT_EQ(queued, (std::vector<uint32_t>{1, 1, 0, 0, 1}));
    EXPECT_EQ(stat(0x30001), 3u);
    EXPECT_EQ(stat(0x30000), 3u);
    EXPECT_EQ(ComLQ_Section()->NextSeq, 3u);
    // Keys "AB" and NULs, then sequence numbers 0, 1, 2 little-endian; each record 68 bytes longer. The
    // non-protected ones are written at once, the protected one with the unit of work.
    EXPECT_EQ(rows(prot_), "") << "not committed yet";
    EXPECT_EQ(rows(other_), "4142000000000000:168,4142000002000000:78");
    EXPECT_EQ(TasLU_ISyncpoint(0, 1), 0u);
    EXPECT_EQ(rows(other_), "4142000000000000:168,4142000002000000:78");
    // The record as written: signature, the element's block with its length and protection, the request.
    const std::string committed = outside("SELECT encode(substr(ldata, 1, 8), 'escape') || ' ' || "
                                          "get_byte(ldata, 32) || ' ' || get_byte(ldata, 36) || ' ' || "
                                          "encode(substr(ldata, 61, 3), 'escape') FROM kova." +
                                          prot_);
    EXPECT_EQ(committed, "QMV61REQ 1 50 ddd");
    EXPECT_EQ(rows(prot_), "4142000001000000:118");

    // A protected request backed out with its unit of work; the other stays.
    ComFS_ReqFreeATIChain(head);
    head = chain({element("CFTS", 20, true), element("CFTS", 20, false)});
    EXPECT_EQ(ComLQ_QATI("AB", head), QMV_OK);
    EXPECT_EQ(TasLU_ISyncpoint(1, 1), 0u);
    EXPECT_EQ(rows(prot_), "4142000001000000:118");
    EXPECT_EQ(rows(other_), "4142000000000000:168,4142000002000000:78,4142000004000000:88");
    EXPECT_EQ(ComLQ_Section()->NextSeq, 5u) << "numbers are not given back";
    ComFS_ReqFreeATIChain(head);
}

TEST_F(LocalQueue, AProtectedRequestThatCannotBeKeptBacksTheUnitOfWorkOutOnce) {
    RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord.get();
    std::snprintf(def->LocalQProtectFile, sizeof def->LocalQProtectFile, "NOSUCH%d", int(getpid()));
    ComFS_ATIElem_t *head =
        chain({element("CFTS", 10, true), element("CFTS", 10, false), element("CFTS", 10, true)});
    EXPECT_EQ(ComLQ_QATI("SYSA", head), COMLQ_NO_RECORD);
    EXPECT_EQ(ComLQ_Section()->LocalQProtectHandle.get(), nullptr) << "the open failed";
    EXPECT_EQ(task().TCA_ComFS.LQVetoRegistered, 1u);
    EXPECT_EQ(stat(0x30001), 1u) << "the non-protected request was written all the same";
    EXPECT_NE(TasLU_ISyncpoint(0, 1), 0u) << "the veto backs the unit of work out";
    EXPECT_EQ(task().TCA_ComFS.LQVetoRegistered, 0u);
    EXPECT_EQ(rows(other_), "5359534100000000:78") << "the non-protected record stays";
    // The next unit of work has no veto.
    ComFS_ReqFreeATIChain(head);
    head = chain({element("CFTS", 10, false)});
    EXPECT_EQ(ComLQ_QATI("SYSA", head), QMV_OK);
    EXPECT_EQ(TasLU_ISyncpoint(0, 1), 0u);
    EXPECT_EQ(rows(other_), "5359534100000000:78,5359534101000000:78");
    ComFS_ReqFreeATIChain(head);
}

TEST_F(LocalQueue, AReadDropsRecordsOfAnotherSignatureAndGoesOn) {
    ComFS_ATIElem_t *head = chain({element("CFTS", 10, false)});
    ASSERT_EQ(ComLQ_QATI("SYSA", head), QMV_OK);
    ComFS_ReqFreeATIChain(head);
    // A damaged record in front of it.
    outside("INSERT INTO kova." + other_ +
            " VALUES ('\\x2020202000000000', convert_to('BADSIGNATURE', 'SQL_ASCII'))");
    DamFS_Handle *h = nullptr;
    ASSERT_EQ(FSSwitchTable->DupHandle(ComLQ_Section()->LocalQHandle.get(), nullptr, &h), 0u);
    uint8_t buffer[200];
    const ComLQ_Key_t first = {{' ', ' ', ' ', ' '}, 0};
    std::memcpy(buffer, &first, 8);
    uint32_t length = sizeof buffer;
    EXPECT_EQ(ComLQ_ReadRecord(buffer, h, 0, buffer, &length), QMV_OK);
    EXPECT_EQ(length, 78u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 4), "SYSA");
    length = 16;
    EXPECT_EQ(ComLQ_ReadRecord(&first, h, 0, buffer, &length), COMLQ_RECORD_TRUNCATED);
    FSSwitchTable->FreeHandle(h);
    EXPECT_EQ(TasLU_ISyncpoint(0, 1), 0u);
    EXPECT_EQ(rows(other_), "5359534100000000:78") << "the damaged record is gone";
}

TEST_F(LocalQueue, CarpPurgesWhatWaitedItsFilesAgeAndLeavesAFileWithoutOne) {
    ComFS_ATIElem_t *head =
        chain({element("CFTS", 10, false), element("CFTS", 10, false), element("CFTS", 10, true)});
    ASSERT_EQ(ComLQ_QATI("SYSA", head), QMV_OK);
    ComFS_ReqFreeATIChain(head);
    ASSERT_EQ(TasLU_ISyncpoint(0, 1), 0u);
    // The first request of each file queued 24 hours ago exactly (counted as expired), the other later; the
    // stamp in whole seconds, never ahead of the clock CARP reads.
    const std::string back =
        "set_byte(set_byte(set_byte(set_byte(ldata, 8, ((@ >> 0) & 255)::int), 9, ((@ >> 8) & "
        "255)::int), 10, ((@ >> 16) & 255)::int), 11, ((@ >> 24) & 255)::int)";
    for (const auto &[table, key, age] :
         {std::tuple{other_, "\\x5359534100000000", 86400}, std::tuple{other_, "\\x5359534101000000", 86300},
          std::tuple{prot_, "\\x5359534102000000", 86400}})
        outside(
            "UPDATE kova." + table + " SET ldata = " +
            std::regex_replace(back, std::regex("@"),
                               "(floor(extract(epoch from now()))::bigint - " + std::to_string(age) + ")") +
            " WHERE lkey = '" + key + "'");
    RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord.get();
    def->PurgeDelayPeriod = 24;
    def->ProtectPurgeDelayPeriod = 0;
    EXPECT_EQ(ComLQ_CARP(0, nullptr), int32_t(QMV_OK));
    EXPECT_EQ(TasLU_ISyncpoint(0, 1), 0u);
    EXPECT_EQ(rows(other_), "5359534101000000:78");
    EXPECT_EQ(rows(prot_), "5359534102000000:78") << "no age limit for the protected file";
    EXPECT_EQ(stat(0x30003), 1u);
    EXPECT_EQ(stat(0x30001), 2u);
    EXPECT_EQ(ComLQ_Section()->CARPRunning, 0u);
}

TEST_F(LocalQueue, ASecondCatsEndsAtOnceAndAnAbendedOneLeavesTheFlagClear) {
    ComFS_ATIElem_t *head = chain({element("CFTS", 10, false)});
    ASSERT_EQ(ComLQ_QATI("SYSA", head), QMV_OK);
    ComFS_ReqFreeATIChain(head);
    ASSERT_EQ(TasLU_ISyncpoint(0, 1), 0u);
    ComLQ_Section()->CATSRunning = 1;
    EXPECT_EQ(ComLQ_CATS(0, nullptr), int32_t(QMV_OK));
    EXPECT_EQ(rows(other_), "5359534100000000:78") << "nothing reshipped";
    ComLQ_CATSExit(1);
    EXPECT_EQ(ComLQ_Section()->CATSRunning, 1u) << "a normal end leaves it to CATS itself";
    ComLQ_CATSExit(0);
    EXPECT_EQ(ComLQ_Section()->CATSRunning, 0u);
}

// The same on a cluster of the test's own, which the test stops under the region.
class LocalQueueOfAStoppedServer : public LocalQueue {
  protected:
    kovatest::PgPrivateCluster cluster_;
};

TEST_F(LocalQueueOfAStoppedServer, ACatsWhoseReadsFailOneAfterAnotherEndsItsRun) {
    ComFS_ATIElem_t *head = chain({element("CFTS", 10, false)});
    ASSERT_EQ(ComLQ_QATI("SYSA", head), QMV_OK);
    ComFS_ReqFreeATIChain(head);
    ASSERT_EQ(TasLU_ISyncpoint(0, 1), 0u);
    ASSERT_TRUE(cluster_.halt());
    // CATS runs in this thread (the task's); a run that never ends ends the program rather than the test
    // waiting for CTest's time-out.
    std::atomic<bool> ended{false};
    std::thread watchdog([&ended] {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!ended.load() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (ended.load()) return;
        std::fprintf(stderr, "CATS did not end within 60 s of its database server's stop\n");
        std::_Exit(1);
    });
    (void)ComLQ_CATS(0, nullptr);
    ended = true;
    watchdog.join();
    EXPECT_TRUE(cluster_.resume());
}

} // namespace comlq_queue_test
