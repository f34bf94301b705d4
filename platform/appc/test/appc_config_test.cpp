// The node's configuration: sound lines taken, every other refused with its line number and never the
// secret, the file taken only when private to this user; the proofs two nodes exchange.
#include "platform/appc/appc_config.h"
#include "test/support/fuzzmutate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const kSecret = "a-secret-of-some-length";

TEST(AppcConfig, SoundLinesAreTaken) {
    AppcConfig c;
    std::string error;
    ASSERT_TRUE(AppcConfig_Parse(
        std::string("# the node of region A\nnode NODEA\nsocket /tmp/n.sock\nlisten 6262\nsecret ") +
            kSecret +
            "\npartner NODEB 127.0.0.2 6263  # the other machine\nlu NET1.LUB NODEB\n"
            "peer-limit 2\ntimeout 3\n",
        &c, &error))
        << error;
    EXPECT_EQ(c.Node, "NODEA");
    EXPECT_EQ(c.Socket, "/tmp/n.sock");
    EXPECT_EQ(c.ListenAddress, "127.0.0.1");
    EXPECT_EQ(c.ListenPort, 6262);
    EXPECT_EQ(c.Secret, kSecret);
    ASSERT_EQ(c.Partners.size(), 1u);
    EXPECT_EQ(c.Partners[0].Address, "127.0.0.2");
    EXPECT_EQ(c.Partners[0].Port, 6263);
    ASSERT_EQ(c.RemoteLus.size(), 1u);
    EXPECT_EQ(c.RemoteLus[0].Node, "NODEB");
    EXPECT_EQ(c.PeerLimit, 2u);
    EXPECT_EQ(c.TimeoutSeconds, 3u);
    AppcConfig bare;
    ASSERT_TRUE(AppcConfig_Parse("node N\n", &bare, &error)) << error;
    EXPECT_EQ(bare.ListenPort, 0);
    EXPECT_EQ(bare.PeerLimit, 4u);
    EXPECT_EQ(bare.TimeoutSeconds, 10u);
}

TEST(AppcConfig, UnsoundLinesAreRefusedWithoutTheSecret) {
    struct Row {
        const char *text;
        const char *says;
    } const rows[] = {
        {"", "no node line"},
        {"node A\nnode\n", "line 2"},
        {"node A\nlisten 70000\n", "line 2"},
        {"node A\nlisten localhost 6262\n", "line 2"},
        {"node A\nlisten 1.2.3.256 6262\n", "line 2"},
        {"node A\nsecret short\n", "16 to 256"},
        {"node A\npartner B 127.0.0.1\n", "line 2"},
        {"node A\npartner B 127.0.0.1 6263\n", "no secret"},
        {"node A\nsecret a-secret-of-some-length\npartner B 127.0.0.1 1\npartner B 127.0.0.1 2\n", "twice"},
        {"node A\nsecret a-secret-of-some-length extra\n", "line 2"},
        {"node A\nlu L C\n", "no partner"},
        {"node A\npeer-limit 0\n", "line 2"},
        {"node A\ntimeout 601\n", "line 2"},
        {"node A\ntimeout -1\n", "line 2"},
        {"node A\nbogus 1\n", "line 2"},
        {"node A\nsocket relative.sock\n", "line 2"},
        {"node AAAAAAAAAAAAAAAAAA\n", "line 1"},
    };
    for (const Row &row : rows) {
        AppcConfig c;
        std::string error;
        EXPECT_FALSE(AppcConfig_Parse(row.text, &c, &error)) << row.text;
        EXPECT_NE(error.find(row.says), std::string::npos) << row.text << " said " << error;
        EXPECT_EQ(error.find("some-length"), std::string::npos) << error;
    }
}

class AppcConfigFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/appc-config-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        path_ = dir_ + "/kovasnad.conf";
    }
    void TearDown() override {
        unlink((dir_ + "/link").c_str());
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    void write(mode_t mode) {
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        ASSERT_GE(fd, 0);
        const std::string text = std::string("node A\nsecret ") + kSecret + "\n";
        ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
        ASSERT_EQ(fchmod(fd, mode), 0);
        close(fd);
    }
    std::string dir_, path_;
};

TEST_F(AppcConfigFile, OnlyAFilePrivateToThisUserIsTaken) {
    std::string error;
    {
        AppcConfig c;
        EXPECT_FALSE(AppcConfig_Load(path_, &c, &error));
        EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
    }
    write(0640);
    {
        AppcConfig c;
        EXPECT_FALSE(AppcConfig_Load(path_, &c, &error));
        EXPECT_NE(error.find("0600"), std::string::npos) << error;
    }
    ASSERT_EQ(chmod(path_.c_str(), 0602), 0);
    {
        AppcConfig c;
        EXPECT_FALSE(AppcConfig_Load(path_, &c, &error));
    }
    ASSERT_EQ(chmod(path_.c_str(), 0600), 0);
    {
        AppcConfig c;
        ASSERT_TRUE(AppcConfig_Load(path_, &c, &error)) << error;
        EXPECT_EQ(c.Secret, kSecret);
    }
    ASSERT_EQ(symlink(path_.c_str(), (dir_ + "/link").c_str()), 0);
    {
        AppcConfig c;
        EXPECT_FALSE(AppcConfig_Load(dir_ + "/link", &c, &error));
    }
}

TEST(AppcProof, OnlyTheSameSecretProvesTheSameExchange) {
    uint8_t caller[APPC_FRAME_NONCE], answerer[APPC_FRAME_NONCE];
    ASSERT_TRUE(AppcProof_Nonce(caller));
    ASSERT_TRUE(AppcProof_Nonce(answerer));
    uint8_t proof[APPC_FRAME_PROOF];
    ASSERT_TRUE(AppcProof_Make(kSecret, true, "NODEA", "NODEB", caller, answerer, proof));
    EXPECT_TRUE(AppcProof_Check(kSecret, true, "NODEA", "NODEB", caller, answerer, proof));
    EXPECT_FALSE(
        AppcProof_Check("another-secret-altogether", true, "NODEA", "NODEB", caller, answerer, proof));
    // The caller's proof cannot be given back as the answerer's, nor one for other nodes or nonces.
    EXPECT_FALSE(AppcProof_Check(kSecret, false, "NODEA", "NODEB", caller, answerer, proof));
    EXPECT_FALSE(AppcProof_Check(kSecret, true, "NODEC", "NODEB", caller, answerer, proof));
    EXPECT_FALSE(AppcProof_Check(kSecret, true, "NODEA", "NODEB", answerer, caller, proof));
    EXPECT_FALSE(AppcProof_Make("", true, "NODEA", "NODEB", caller, answerer, proof));
}

} // namespace

namespace {

TEST(AppcConfigFuzz, TextOfAnyKindIsReadWithinItsBounds) {
    std::mt19937 random(146);
    const std::string seed =
        "node NODEA\nsocket /tmp/n.sock\nlisten 127.0.0.1 6262\nsecret a-secret-of-some-length\n"
        "partner NODEB 127.0.0.2 6263\nlu LUB NODEB\npeer-limit 2\ntimeout 3 # t\n";
    uint32_t taken = 0;
    for (int i = 0; i < 5000; ++i) {
        const std::string text = kovatest::mutate(seed, random);
        AppcConfig c;
        std::string error;
        if (!AppcConfig_Parse(text, &c, &error)) {
            ASSERT_FALSE(error.empty());
            continue;
        }
        ++taken;
        ASSERT_FALSE(c.Node.empty());
        ASSERT_LE(c.Node.size(), size_t(APPC_FRAME_MAX_NAME));
        ASSERT_LE(c.Socket.size(), size_t(APPC_MAX_SOCKET));
        ASSERT_LE(c.Partners.size(), size_t(APPC_MAX_PARTNERS));
        ASSERT_TRUE(c.PeerLimit >= 1 && c.PeerLimit <= 64);
        ASSERT_TRUE(c.TimeoutSeconds >= 1 && c.TimeoutSeconds <= 600);
    }
    EXPECT_GT(taken, 100u);
}

} // namespace
