// Function shipping in a task's part of a dump: the task area and each mirror session between a start and
// an end record, the session's password never written; the region's part writes nothing.
#include "com/fs/comfs.h"
#include "com/fs/comfs_mirror.h"
#include "com/fs/comfs_syncpoint.h"
#include "com/fs/test/comfs_region.h"
#include "inf/du/test/dumpfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace comfs_dump_test {

using comfstest::FSRegion;

class FSDump : public FSRegion {
  protected:
    // A session of sysId with a password on the task's chain.
    ComFS_MirrorElem_t *chain(const char *sysId) {
        void *block = nullptr;
        EXPECT_EQ(StoTA_TaskPrivateAllocate("QMV27CML", sizeof(ComFS_MirrorElem_t), 1, 0, &block, 0, 27),
                  QMV_OK);
        auto *m = static_cast<ComFS_MirrorElem_t *>(block);
        std::memcpy(m->Tag, "QMV27CML", 8);
        std::snprintf(m->SysId, sizeof m->SysId, "%s", sysId);
        std::snprintf(m->Attributes.Password, sizeof m->Attributes.Password, "SECRET99");
        m->Next = fs().MirrorChain.get();
        fs().MirrorChain = m;
        return m;
    }
    void TearDown() override {
        if (!HasFatalFailure()) ComFS_TranAbend();
        FSRegion::TearDown();
    }
};

TEST_F(FSDump, TheTasksPartHoldsItsAreaAndEachSessionWithoutItsPassword) {
    std::snprintf(fs().Area.PartnerCodePage, sizeof fs().Area.PartnerCodePage, "Xelm-850");
    ComFS_MirrorElem_t *older = chain("RGB");
    ComFS_MirrorElem_t *newer = chain("RGC");
    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(1), 0u);
    ASSERT_EQ(ComFS_Dump(0), 0u);
    ASSERT_EQ(ComFS_Dump(1), 0u);
    const auto recs = dir.records();
    ASSERT_EQ(dumptest::ids(recs), (std::vector<uint16_t>{2648, 2650, 2651, 2651, 2649}));
    ASSERT_EQ(recs[1].Data.size(), 176u);
    EXPECT_EQ(std::memcmp(recs[1].Data.data(), &fs().Area, 176), 0);
    for (size_t i : {2u, 3u}) {
        ASSERT_EQ(recs[i].Data.size(), 300u);
        EXPECT_EQ(recs[i].Data.find("SECRET99"), std::string::npos) << i;
    }
    EXPECT_EQ(std::string(recs[2].Data.data() + 12), "RGC");
    EXPECT_EQ(std::string(recs[3].Data.data() + 12), "RGB");
    EXPECT_EQ(std::memcmp(recs[3].Data.data(), older, 132 + 124), 0) << "all but the password as it is";
    EXPECT_STREQ(newer->Attributes.Password, "SECRET99") << "the session itself keeps it";
}

} // namespace comfs_dump_test
