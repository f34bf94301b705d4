// The local queue in a real region on the relational backend, its queue tables made with the region: CATS
// runs at start (ISCDelayMinutes 0) through interval control, opens the two tables (accepted as local-queue
// files), empties them on a cold start and keeps them on an auto start, where it drops damaged records.
#include "dam/fi/test/damfi_table_region.h"
#include "test/support/pgcluster.h"
#include "test/support/realregion.h"
#include "test/support/sqlregion.h"
#include "test/support/stanzas.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace comlq_region_test {

using namespace std::chrono_literals;
using fctest::outside;
using kovatest::eventually;
using kovatest::messageName;

constexpr int CLEAN_EXIT = 666 % 256;

std::string hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// How often text shows message id.
size_t count(const std::string &text, uint32_t id) {
    return kovatest::occurrences(text, messageName(id));
}

class LocalQueueRegion : public kovatest::SqlRuntimeRegion<kovatest::RealRegion> {
  protected:
    LocalQueueRegion() { queueTables_ = true; }
    std::string table(const char *suffix) const { return "kova." + region_.regionName() + "_" + suffix; }
    void put(const char *suffix, const std::string &key, const std::string &data) const {
        const std::string done = outside("INSERT INTO " + table(suffix) + " VALUES ('\\x" + hex(key) +
                                         "', '\\x" + hex(data) + "')");
        ASSERT_EQ(done.find("ERROR"), std::string::npos) << done;
    }
    std::string rows(const char *suffix) const { return outside("SELECT count(*) FROM " + table(suffix)); }
    void startWith(const char *startType) {
        std::vector<std::string> args = kovatest::pgRegionArgs();
        args.insert(args.end(), {std::string("StartType=") + startType, "ISCDelayMinutes=0"});
        start(args, {{"ORACLE_HOME", stage_}});
        ASSERT_TRUE(running()) << messages();
    }
    void stop() {
        kill(main_, SIGHUP);
        EXPECT_EQ(exitCode(), CLEAN_EXIT) << messages();
    }
};

TEST_F(LocalQueueRegion, CatsAtStartEmptiesTheFilesOnAColdStartAndDropsDamagedRecordsAfterAnAutoStart) {
    // A record that an earlier run left: a cold start's first open empties the file.
    const std::string signature = "QMV61REQ", stamp(8, '\0'), block(4 + 36 + 4, '\0');
    put("LOCALQ", std::string("SYSA\0\0\0\0", 8), signature + stamp + block + "request");
    startWith("cold");
    ASSERT_TRUE(eventually([&] { return rows("LOCALQ") == "0"; }, 60s)) << messages();
    stop();

    // After the stop: a record of another signature in one file and, in the other, one whose request
    // length runs past the record.
    put("LOCALQ", std::string("SYSA\0\0\0\0", 8), "NOTQMV61" + stamp + block + "request");
    std::string longer = block;
    longer[4 + 16] = char(0x10); // RequestLen 4,112 of a 7-byte request
    longer[4 + 17] = char(0x10);
    put("LOCALQP", std::string("SYSB\1\0\0\0", 8), signature + stamp + longer + "request");
    startWith("auto");
    ASSERT_TRUE(eventually([&] { return rows("LOCALQ") == "0" && rows("LOCALQP") == "0"; }, 60s))
        << messages();
    EXPECT_TRUE(eventually([&] { return count(messages(), 0x0F409025u) == 2; }, 30s)) << messages();
    const std::string seen = messages();
    EXPECT_EQ(count(seen, 0x0F418068u), 2u) << "local queuing started with each run";
    EXPECT_EQ(count(seen, 0x0F41906Cu), 2u);
    for (uint32_t refused : {0x0F410049u, 0x0F40C035u, 0x0F41505Du, 0x0F412051u})
        EXPECT_EQ(count(seen, refused), 0u) << messageName(refused) << "\n" << seen;
    stop();
}

} // namespace comlq_region_test
