// Named pipes: the server end made with the region's rights and reusable when it exists, clients that never
// wait for a peer, requests through the pipe, and the errors a caller tests.
#include "sup/os/supos_pipe.h"

#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class PipeTest : public ::testing::Test {
  protected:
    std::string path(const char *name) const { return region_.regionDir() + "/" + name; }
    kovatest::TempRegion region_;
};

TEST_F(PipeTest, ServerMadeWithRegionRightsCarriesRequests) {
    const std::string name = path(".REGION.fifo");
    int32_t server = -1, error = -1;
    SupOS_NamedPipeOpen(name.c_str(), 1, 1, 0, &server, &error);
    ASSERT_EQ(error, 0);
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u);

    int32_t client = -1;
    SupOS_NamedPipeOpen(name.c_str(), 0, 0, 0, &client, &error);
    ASSERT_EQ(error, 0);
    const char requests[] = "trace -a\0trace -d";
    uint32_t written = 0;
    SupOS_NamedPipeWrite(client, requests, sizeof requests, &written, &error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(written, sizeof requests);
    SupOS_NamedPipeClose(client, &error);
    EXPECT_EQ(error, 0);

    // Two requests may come in one read; the server's own write end keeps it from seeing end of file.
    char buffer[255];
    uint32_t got = 0;
    SupOS_NamedPipeRead(server, buffer, sizeof buffer, &got, &error);
    EXPECT_EQ(error, 0);
    ASSERT_EQ(got, sizeof requests);
    EXPECT_STREQ(buffer, "trace -a");
    EXPECT_STREQ(buffer + 9, "trace -d");

    // A second server open (a restarted listener) opens the existing pipe.
    int32_t again = -1;
    SupOS_NamedPipeOpen(name.c_str(), 1, 1, 0, &again, &error);
    EXPECT_EQ(error, 0);
    SupOS_NamedPipeClose(again, &error);
    SupOS_NamedPipeClose(server, &error);
}

TEST_F(PipeTest, FailuresReportTheSystemError) {
    kovatest::writeFile(path("plain"), "not a pipe");
    const std::string fifo = path("lonely.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string name;
        int32_t server, read, error;
    } const cases[] = {
        {path("plain"), 1, 1, EEXIST},        // something else has the name
        {path("plain"), 0, 1, EINVAL},        // a client of something that is no pipe
        {path("missing.fifo"), 0, 0, ENOENT}, // no server made it
        {fifo, 0, 0, ENXIO},                  // a writer without a reader does not wait
        {path("no/such/dir.fifo"), 1, 1, ENOENT},
        {"", 1, 1, EINVAL},
    };
    for (const Case &c : cases) {
        int32_t handle = 0, error = 0;
        SupOS_NamedPipeOpen(c.name.c_str(), c.server, c.read, 0, &handle, &error);
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(handle, -1) << c.name;
    }
    int32_t error = 0;
    SupOS_NamedPipeClose(-1, &error);
    EXPECT_EQ(error, EBADF);
}

TEST_F(PipeTest, WriteWithoutReaderGivesEpipeNotSignal) {
    const std::string name = path("gone.fifo");
    int32_t reader = -1, writer = -1, error = 0;
    ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
    SupOS_NamedPipeOpen(name.c_str(), 0, 1, 0, &reader, &error);
    ASSERT_EQ(error, 0);
    SupOS_NamedPipeOpen(name.c_str(), 0, 0, 0, &writer, &error);
    ASSERT_EQ(error, 0);
    SupOS_NamedPipeClose(reader, &error);
    uint32_t written = 1;
    SupOS_NamedPipeWrite(writer, "x", 1, &written, &error);
    EXPECT_EQ(error, EPIPE);
    EXPECT_EQ(written, 0u);
    SupOS_NamedPipeClose(writer, &error);
}

} // namespace
