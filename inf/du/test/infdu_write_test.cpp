// The dump writer: record layout (id, length, address, padding), the id-0 rule, the 65,535-byte cut, file
// names and continuation numbers, and a file that fails: the failure is reported and later records fail
// at once.
#include "inf/du/test/dumpfile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace infdu_write_test {

TEST(InfDUWrite, RecordsCarryIdLengthAddressAndPadding) {
    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(12), 0u);
    EXPECT_EQ(dir.file().substr(dir.file().size() - 14), "SNAP0012.dmp01");
    const char five[5] = {'a', 'b', 'c', 'd', 'e'};
    std::vector<char> big(70000, 'x');
    std::vector<char> hundred(100, 'y');
    EXPECT_EQ(InfDU_Write(0, nullptr, 0), 0u);
    EXPECT_EQ(InfDU_Write(0, five, 5), 0u);
    EXPECT_EQ(InfDU_Write(0x921, nullptr, 7), 0u) << "no data: a marker of length 0";
    EXPECT_EQ(InfDU_Write(0xFFF, big.data(), uint32_t(big.size())), 0u);
    EXPECT_EQ(InfDU_Write(42, hundred.data(), 100), 0u);
    size_t size = 0;
    const auto recs = dir.records(&size);
    ASSERT_EQ(recs.size(), 5u);
    EXPECT_EQ(recs[0].Id, 3253);
    EXPECT_EQ(recs[0].Data.size(), 0u);
    EXPECT_EQ(recs[1].Id, 3254);
    EXPECT_EQ(recs[1].Data, "abcde");
    EXPECT_EQ(recs[1].Address, uint32_t(reinterpret_cast<uintptr_t>(five)));
    EXPECT_EQ(recs[2].Id, 0x921);
    EXPECT_EQ(recs[2].Data.size(), 0u);
    EXPECT_EQ(recs[3].Id, 0xFFF);
    EXPECT_EQ(recs[3].Data.size(), 65535u);
    EXPECT_EQ(recs[4].Id, 42);
    EXPECT_EQ(recs[4].Data, std::string(100, 'y'));
    EXPECT_EQ(size, 8u + 16u + 8u + (8u + 65536u) + 108u);
}

TEST(InfDUWrite, NamesAndDigits) {
    char text[16] = "ab";
    EXPECT_EQ(InfDU_AppendDigits(text, 123456, 4), text + 6);
    EXPECT_STREQ(text, "ab3456");
    text[0] = '\0';
    InfDU_AppendDigits(text, 7, 2);
    EXPECT_STREQ(text, "07");
    dumptest::DumpDir dir;
    struct Case {
        uint32_t kind;
        const char *name;
    };
    std::strcpy(dir.descriptor()->DumpCode, "MYDC");
    for (const Case &c : {Case{0, "MYDC0009.dmp"}, Case{2, "ASRA0009.dmp"}, Case{5, "SHUT0009.dmp"},
                          Case{7, "DIRT0009.dmp"}}) {
        char code[5];
        InfDU_NameDump(c.kind, 9, code);
        EXPECT_STREQ(dir.descriptor()->FileName, c.name);
        EXPECT_EQ(std::string(code), std::string(c.name, 4));
        EXPECT_EQ(dir.descriptor()->FileSeq, 0);
    }
    // Each file of one dump takes the next continuation number; after 99 comes 0.
    ASSERT_EQ(dir.open(1), 0u);
    ASSERT_EQ(InfDU_OpenDump(dir.descriptor()), 0u);
    EXPECT_EQ(dir.descriptor()->FileSeq, 2);
    dir.descriptor()->FileSeq = 99;
    ASSERT_EQ(InfDU_OpenDump(dir.descriptor()), 0u);
    EXPECT_EQ(dir.descriptor()->FileSeq, 0);
    EXPECT_EQ(access(dir.file().c_str(), F_OK), 0) << dir.file();
}

TEST(InfDUWrite, AFileThatFailsTakesNoMoreRecords) {
    dumptest::DumpDir dir;
    EXPECT_EQ(InfDU_Write(1, nullptr, 0), INFDU_EWRITE) << "no dump open";
    ASSERT_EQ(dir.open(3), 0u);
    ASSERT_EQ(InfDU_Write(1, nullptr, 0), 0u);
    // Another descriptor takes the file's number: writes fail with EBADF, which is not retried.
    const int fd = dir.descriptor()->Fd;
    dir.descriptor()->Fd = ::open("/dev/null", O_RDONLY);
    EXPECT_EQ(InfDU_Write(2, "data", 4), INFDU_EWRITE);
    EXPECT_EQ(dir.descriptor()->FileOpen, 0u);
    EXPECT_EQ(dir.descriptor()->CurrDir->Status, uint32_t(EBADF));
    EXPECT_EQ(InfDU_Write(3, nullptr, 0), INFDU_EWRITE);
    ::close(fd);
    // A directory that failed is not opened again.
    EXPECT_EQ(InfDU_OpenDump(dir.descriptor()), INFDU_EWRITE);
}

TEST(InfDUWrite, ADirectoryWhereNoFileCanBeMadeFailsTheOpen) {
    dumptest::DumpDir dir;
    ASSERT_EQ(rmdir((std::string(dir.descriptor()->RegionDumpDir) + "/a").c_str()), 0);
    EXPECT_EQ(dir.open(4), INFDU_EWRITE);
    EXPECT_EQ(dir.descriptor()->CurrDir->Status, INFDU_EDIRECTORY);
    EXPECT_EQ(dir.descriptor()->FileOpen, 0u);
}

} // namespace infdu_write_test
