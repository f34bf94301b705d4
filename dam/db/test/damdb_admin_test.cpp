// A file table made by the administration tool (kovaadmin, on liboraadmin) opens as the backend expects: its
// record and key come from the columns and the index the tool made.
#include "dam/db/test/damdb_fixture.h"

#include <cstdlib>

namespace damdb_admin_test {

using damdbtest::FileTest;

TEST_F(FileTest, ATableTheAdministrationToolMadeOpensWithItsKey) {
    const std::string t = damdbtest::name("AD");
    tables.push_back(t);
    std::string env;
    for (const auto &[name, value] : kovatest::pgEnvironment()) {
        env += name + "='" + value + "' ";
        if (name == "PGDATABASE") env += "ORACLE_SID='" + value + "' ";
    }
    const std::string tool = env + std::getenv("KOVAPATH") + "/bin/kovaadmin ";
    ASSERT_EQ(std::system((tool + "create-file " + t + " KEYCOL:RAW:8 DATA:RAW:200 2>/dev/null").c_str()), 0);
    ASSERT_EQ(std::system((tool + "create-index " + t + " X" + t + " KEYCOL unique 2>/dev/null").c_str()), 0);
    DamDB_MasterBlock *m = nullptr;
    DamFS_FileInfo fi{};
    ASSERT_EQ(damdbtest::open(t, "X" + t, &m, &fi), 0u);
    EXPECT_EQ(fi.KeyLen, 8u);
    EXPECT_EQ(fi.MaxRecordLength, 208u);
    EXPECT_EQ(fi.AccessOrg, DAMFS_ACCESSORG_KSDS);
}

} // namespace damdb_admin_test
