// kovastat on a production of the region: the catalogue's titles and labels, the spreadsheet rows, a file cut
// short, and its exit codes; and the file printer fuzzed with damaged productions.
#include "inf/st/test/infst_region.h"

#include "sup/er/super.h"
#include "test/support/execargs.h"
#include "test/support/realregion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace infst_kovastat_test {

using namespace sttest;

using kovatest::Ran;

// The catalogue's text of id, or its id in hex where the catalogue has none.
std::string catalogueText(uint32_t id) {
    char text[512];
    uint32_t size = sizeof text;
    if (SupER_GetMessage(text, &size, SUPER_FORMAT_NO_NAME, id) != QMV_OK)
        std::snprintf(text, sizeof text, "0x%08X", id);
    return text;
}

class Kovastat : public Production {
  protected:
    Ran kovastat(const std::vector<std::string> &args) {
        std::vector<std::string> all = {std::string(std::getenv("KOVAPATH")) + "/bin/kovastat"};
        all.insert(all.end(), args.begin(), args.end());
        return kovatest::runCaptured(all);
    }
};

TEST_F(Kovastat, PrintsProductionsRecordsAndItemsWithTheCataloguesTexts) {
    ASSERT_NE(std::getenv("KOVAPATH"), nullptr);
    InfST_InitFile(path_.c_str());
    ASSERT_EQ(toFile(REGION_STORAGE | TASK_STORAGE, INFST_FORMAT_SUMMARY), QMV_OK);
    std::vector<InfST_Record> all;
    ASSERT_TRUE(fileRecords(path_, &all));
    const Ran text = kovastat({path_});
    ASSERT_EQ(text.exit, 0) << text.err;
    EXPECT_EQ(text.err.find("QMV"), std::string::npos) << text.err;
    for (uint32_t id :
         {0x2CC05000u, 0x2CC01000u, 0x2CC0B000u, 0x2CC15000u, 0x2CC16000u, 0x2CC0A000u, 0x2CC02000u})
        EXPECT_NE(text.out.find(catalogueText(id)), std::string::npos) << std::hex << id << "\n" << text.out;
    // Every item of a component's record is shown as label = value.
    const InfST_Record &first = all[2];
    ASSERT_GT(first.ItemCount, 0u);
    for (uint16_t i = 0; i < first.ItemCount; ++i)
        EXPECT_NE(text.out.find("    " + catalogueText(first.Items[i].Label) + " = " +
                                std::to_string(first.Items[i].Value)),
                  std::string::npos)
            << i << "\n"
            << text.out;

    const Ran csv = kovastat({"--csv", path_});
    ASSERT_EQ(csv.exit, 0) << csv.err;
    size_t items = 0;
    for (const InfST_Record &r : all)
        items += r.ItemCount;
    EXPECT_EQ(size_t(std::count(csv.out.begin(), csv.out.end(), '\n')), items + 1) << csv.out;
    EXPECT_EQ(csv.out.rfind("production,type,title,name,item,label,value\n", 0), 0u);

    // Cut short inside the trailer: the records before it, then the warning in the console's form.
    const std::string bytes = kovatest::readFile(path_);
    kovatest::writeFile(path_, bytes.substr(0, bytes.size() - 5));
    const Ran cut = kovastat({path_});
    EXPECT_EQ(cut.exit, 1);
    EXPECT_NE(cut.out.find(catalogueText(0x2CC16000u)), std::string::npos);
    EXPECT_EQ(cut.out.find(catalogueText(0x2CC0A000u)), std::string::npos);
    EXPECT_NE(cut.err.find(kovatest::messageName(0x0CC0601Eu)), std::string::npos) << cut.err;
    EXPECT_NE(cut.err.find("at byte " + std::to_string(bytes.size() - INFST_RECORD_LENGTH(1))),
              std::string::npos)
        << cut.err;
}

TEST_F(Kovastat, ExitCodesForHelpUsageAndAnUnreadableFile) {
    const Ran help = kovastat({"--help"});
    EXPECT_EQ(help.exit, 0);
    EXPECT_EQ(help.out.rfind("usage: kovastat", 0), 0u);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, {"--csv"}, {"-x", path_}, {path_, path_}, {"--csv", "--csv", path_}}) {
        const Ran r = kovastat(args);
        EXPECT_EQ(r.exit, 2) << ::testing::PrintToString(args);
        // A word it does not know is named first, then the usage.
        EXPECT_NE(r.err.find("usage: kovastat"), std::string::npos) << r.err;
    }
    const Ran missing = kovastat({region_.regionDir() + "/none.dat"});
    EXPECT_EQ(missing.exit, 3);
    EXPECT_NE(missing.err.find(kovatest::messageName(0x0CC05019u)), std::string::npos) << missing.err;
    const Ran directory = kovastat({region_.regionDir()});
    EXPECT_EQ(directory.exit, 3);
}

// A production as the region writes it: header, a section, records of 0 to 40 items, trailer.
std::string madeProduction() {
    std::string bytes;
    auto add = [&](uint32_t type, uint32_t title, const char *name, uint16_t items) {
        InfST_Record r{};
        r.RecordType = type << 16;
        r.Title = title;
        std::memcpy(r.Key, name, strnlen(name, sizeof r.Key));
        r.ItemCount = items;
        for (uint16_t i = 0; i < items; ++i)
            r.Items[i] = {(type << 16) | i, 0x2CC3D000u + i, 1000u * i};
        bytes.append(reinterpret_cast<const char *>(&r), INFST_RECORD_LENGTH(items));
    };
    add(INFST_TYPE_REQUESTED, 0x2CC05000u, "", 1);
    add(INFST_TYPE_SECTION_ALL, 0x2CC0C000u, "", 0);
    for (uint16_t n : {0, 3, 40, 7})
        add(2, 0x2CC0F000u, "FILEA", n);
    add(INFST_TYPE_TRAILER, 0x2CC0A000u, "", 1);
    return bytes;
}

// Productions damaged at random (bytes changed, counts raised, cut anywhere) never make the printer read
// outside the file: it prints or stops at a byte inside the file.
TEST(StatFuzz, DamagedFilesArePrintedUpToTheirFirstBadRecord) {
    const std::string good = madeProduction();
    FILE *sink = std::fopen("/dev/null", "w");
    ASSERT_NE(sink, nullptr);
    size_t whole = SIZE_MAX;
    EXPECT_EQ(InfST_PrintFile(sink, good.data(), good.size(), 0, &whole), 0);
    std::mt19937 random(92);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes = good;
        const int changes = 1 + int(random() % 8);
        for (int i = 0; i < changes && !bytes.empty(); ++i) {
            const size_t at = random() % bytes.size();
            switch (random() % 4) {
            case 0:
                bytes[at] = char(random());
                break;
            case 3: { // a word, a title or label perhaps, made the id of a message that takes inserts
                const uint32_t ids[] = {0x0E402009u, 0x0CC02009u, 0x0CC05019u, uint32_t(random())};
                const uint32_t id = ids[random() % 4];
                if ((at & ~size_t(3)) + 4 <= bytes.size()) std::memcpy(&bytes[at & ~size_t(3)], &id, 4);
                break;
            }
            case 1: // an item count somewhere
                if (at + 2 <= bytes.size()) bytes[at] = char(random() % 64), bytes[at + 1] = 0;
                break;
            default:
                bytes.resize(at);
                break;
            }
        }
        // A copy of exactly its size, so that a read past it is seen by the sanitizer.
        std::vector<char> exact(bytes.begin(), bytes.end());
        size_t bad = SIZE_MAX;
        const int32_t rc = InfST_PrintFile(sink, exact.data(), exact.size(), int32_t(round % 2), &bad);
        ASSERT_TRUE(rc == 0 || (rc == -1 && bad < exact.size())) << round;
    }
    std::fclose(sink);
}

} // namespace infst_kovastat_test
