// Thread mailboxes: messages posted from another process arrive whole and in order, a thread without a
// mailbox (or of another region) is "no queue", datagrams of another user or of another shape never reach
// the receiver (and descriptors passed along are closed), a mailbox nobody reads fills up, and another user
// can neither take a mailbox's name first nor reach one.
#include "sup/os/supos_threadmsg.h"

#include "sup/os/test/other_user.h"
#include "sup/pr/suppr_names.h"
#include "test/support/kovatest.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace supos_threadmsg_test {

using otheruser::NOBODY;

struct Sent {
    uint32_t message;
    uint64_t wparam, lparam;
};
const Sent SENT[] = {
    {1, 0x100000002ull, 3},
    {666, 0, 0},
    {0xFFFFFFFFu, ~0ull, 0x8000000000000000ull},
};

class SupOSThreadMsg : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(SupPR_InitNames(region_.regionName().c_str()), 0u); }
    void TearDown() override { SupOS_ThreadMsgDestroy(); }
    // This thread's mailbox.
    uint32_t openMailbox() {
        int32_t error = -1;
        EXPECT_EQ(SupOS_ThreadMsgCreate(&error), 0u) << error;
        return static_cast<uint32_t>(gettid());
    }
    kovatest::TempRegion region_;
};

// The mailbox socket file of thread in this process's region.
std::string mailboxPath(uint32_t thread) {
    return std::string(SupPR_GetNames(SUPPR_NAME_REGION_DIR)) + "/mailboxes/tmq." + std::to_string(thread);
}

// The mailbox address of thread, made here as the system names it.
sockaddr_un mailboxOf(uint32_t thread, socklen_t *length) {
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    const std::string path = mailboxPath(thread);
    std::memcpy(a.sun_path, path.data(), std::min(path.size(), sizeof a.sun_path - 1));
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return a;
}

// The abstract name an earlier form of the mailboxes had, which any user may take.
sockaddr_un abstractNameOf(uint32_t thread, socklen_t *length) {
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    const std::string name =
        std::string("kova.tmq.") + SupPR_GetNames(SUPPR_NAME_REGION) + "." + std::to_string(thread);
    std::memcpy(a.sun_path + 1, name.data(), name.size());
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return a;
}

// Sends bytes to thread's mailbox from a socket of this process, with descriptor fd passed along when it is
// not -1.
bool sendRaw(uint32_t thread, const void *bytes, size_t size, int fd = -1) {
    socklen_t length;
    sockaddr_un a = mailboxOf(thread, &length);
    const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    iovec io = {const_cast<void *>(bytes), size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr h = {};
    h.msg_name = &a;
    h.msg_namelen = length;
    h.msg_iov = &io;
    h.msg_iovlen = 1;
    if (fd >= 0) {
        h.msg_control = control;
        h.msg_controllen = sizeof control;
        cmsghdr *c = CMSG_FIRSTHDR(&h);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    const bool sent = sendmsg(s, &h, 0) == static_cast<ssize_t>(size);
    close(s);
    return sent;
}

// args: the receiving thread's id; posts SENT in order.
KOVATEST_CHILD(threadmsg_post) {
    if (SupPR_InitNames(nullptr) != 0) return 120;
    const uint32_t thread = static_cast<uint32_t>(std::stoul(args.at(0)));
    for (const Sent &s : SENT)
        if (SupOS_ThreadMsgPost(thread, s.message, s.wparam, s.lparam, nullptr) != 0) return 1;
    return 0;
}

// args: the receiving thread's id; posts one message as user nobody, which cannot reach the mailbox.
KOVATEST_CHILD(threadmsg_post_as_nobody) {
    if (SupPR_InitNames(nullptr) != 0) return 120;
    if (setgid(NOBODY) != 0 || setuid(NOBODY) != 0) return 121;
    const uint32_t thread = static_cast<uint32_t>(std::stoul(args.at(0)));
    int32_t error = 0;
    return SupOS_ThreadMsgPost(thread, 7, 7, 7, &error) == SUPOS_THREADMSG_FAILED && error == EACCES ? 0 : 1;
}

TEST_F(SupOSThreadMsg, MessagesFromAnotherProcessArriveWholeAndInOrder) {
    const uint32_t self = openMailbox();
    EXPECT_EQ(SupOS_ThreadMsgCreate(nullptr), 0u); // a second create keeps the mailbox
    ASSERT_EQ(kovatest::runChild("threadmsg_post", {std::to_string(self)}), 0);
    for (const Sent &s : SENT) {
        SupOS_ThreadMessage m = {};
        ASSERT_EQ(SupOS_ThreadMsgGet(&m, nullptr), 0u);
        EXPECT_EQ(m.Message, s.message);
        EXPECT_EQ(m.WParam, s.wparam);
        EXPECT_EQ(m.LParam, s.lparam);
    }
}

TEST_F(SupOSThreadMsg, ThreadWithoutMailboxInThisRegionIsNoQueue) {
    int32_t error = 0;
    const uint32_t self = static_cast<uint32_t>(gettid());
    EXPECT_EQ(SupOS_ThreadMsgPost(self, 1, 0, 0, &error), SUPOS_THREADMSG_NO_QUEUE);
    EXPECT_NE(error, 0);
    SupOS_ThreadMessage m;
    EXPECT_EQ(SupOS_ThreadMsgGet(&m, nullptr), SUPOS_THREADMSG_NO_QUEUE);

    // A mailbox goes with its thread.
    uint32_t other = 0;
    std::thread([&] {
        SupOS_ThreadMsgCreate(nullptr);
        other = static_cast<uint32_t>(gettid());
    }).join();
    EXPECT_EQ(SupOS_ThreadMsgPost(other, 1, 0, 0, nullptr), SUPOS_THREADMSG_NO_QUEUE);

    // And with SupOS_ThreadMsgDestroy.
    openMailbox();
    EXPECT_EQ(SupOS_ThreadMsgPost(self, 1, 0, 0, nullptr), 0u);
    SupOS_ThreadMsgDestroy();
    EXPECT_EQ(SupOS_ThreadMsgPost(self, 1, 0, 0, nullptr), SUPOS_THREADMSG_NO_QUEUE);

    // The same thread id in another region is another mailbox.
    openMailbox();
    {
        kovatest::TempRegion other;
        ASSERT_EQ(SupPR_InitNames(other.regionName().c_str()), 0u);
        EXPECT_EQ(SupOS_ThreadMsgPost(self, 1, 0, 0, nullptr), SUPOS_THREADMSG_NO_QUEUE);
    }
    ASSERT_EQ(SupPR_InitNames(region_.regionName().c_str()), 0u);
    EXPECT_EQ(SupOS_ThreadMsgPost(self, 1, 0, 0, nullptr), 0u);
}

TEST_F(SupOSThreadMsg, ProcessWithoutRegionNameCannotPost) {
    unsetenv("KOVAREGION"); // TempRegion puts it back
    EXPECT_NE(SupPR_InitNames(nullptr), 0u);
    EXPECT_EQ(SupOS_ThreadMsgPost(1, 1, 0, 0, nullptr), SUPOS_THREADMSG_NO_REGION);
    EXPECT_EQ(SupOS_ThreadMsgCreate(nullptr), SUPOS_THREADMSG_NO_REGION);
}

TEST_F(SupOSThreadMsg, DatagramsOfOtherUsersOrShapesAreDroppedAndPassedDescriptorsClosed) {
    const uint32_t self = openMailbox();
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(kovatest::runChild("threadmsg_post_as_nobody", {std::to_string(self)}), 0);
    }
    const char shortOne[5] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(sendRaw(self, shortOne, sizeof shortOne));
    // A message of the right shape that carries a descriptor: the message counts, the descriptor is closed.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    unsigned char wire[20] = {9};
    ASSERT_TRUE(sendRaw(self, wire, sizeof wire, fds[1]));
    close(fds[1]);
    ASSERT_EQ(SupOS_ThreadMsgPost(self, 8, 8, 8, nullptr), 0u);

    SupOS_ThreadMessage m = {};
    ASSERT_EQ(SupOS_ThreadMsgGet(&m, nullptr), 0u);
    EXPECT_EQ(m.Message, 9u); // neither nobody's message nor the 5 bytes came first
    char c;
    EXPECT_EQ(read(fds[0], &c, 1), 0) << "the receiver kept a copy of the passed descriptor";
    close(fds[0]);
    ASSERT_EQ(SupOS_ThreadMsgGet(&m, nullptr), 0u);
    EXPECT_EQ(m.Message, 8u);
    if (!root) GTEST_SKIP() << "the foreign-user case needs root, to post as another user";
}

TEST_F(SupOSThreadMsg, MailboxNobodyReadsFillsUp) {
    const uint32_t self = openMailbox();
    int posted = 0;
    uint32_t rc = 0;
    while (posted < 100000 && (rc = SupOS_ThreadMsgPost(self, 1, 0, 0, nullptr)) == 0)
        ++posted;
    EXPECT_EQ(rc, SUPOS_THREADMSG_FULL);
    EXPECT_GT(posted, 0);
    SupOS_ThreadMessage m;
    ASSERT_EQ(SupOS_ThreadMsgGet(&m, nullptr), 0u);
    EXPECT_EQ(SupOS_ThreadMsgPost(self, 2, 0, 0, nullptr), 0u);
}

TEST_F(SupOSThreadMsg, AnotherUserCanNeitherTakeAMailboxNameFirstNorReachAMailbox) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
    const uint32_t self = static_cast<uint32_t>(gettid());
    // Nobody binds the names this thread's mailbox had or would have before it is made.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t squatter = fork();
    if (squatter == 0) {
        close(pipeFds[0]);
        if (setresgid(NOBODY, NOBODY, NOBODY) != 0 || setresuid(NOBODY, NOBODY, NOBODY) != 0) _exit(120);
        socklen_t length;
        sockaddr_un abstract = abstractNameOf(self, &length);
        const int a = socket(AF_UNIX, SOCK_DGRAM, 0);
        const bool tookAbstract = bind(a, reinterpret_cast<sockaddr *>(&abstract), length) == 0;
        sockaddr_un path = mailboxOf(self, &length);
        const int b = socket(AF_UNIX, SOCK_DGRAM, 0);
        const bool tookPath = bind(b, reinterpret_cast<sockaddr *>(&path), length) == 0;
        const char verdict = tookAbstract && !tookPath ? 'y' : 'n';
        if (write(pipeFds[1], &verdict, 1) != 1) _exit(2);
        pause(); // holds the abstract name until the test ends it
        _exit(0);
    }
    close(pipeFds[1]);
    char verdict = 0;
    ASSERT_EQ(read(pipeFds[0], &verdict, 1), 1);
    close(pipeFds[0]);
    EXPECT_EQ(verdict, 'y') << "the squatter should get the public name and not the mailbox's";
    // The mailbox is made all the same, and works.
    openMailbox();
    EXPECT_EQ(SupOS_ThreadMsgPost(self, 5, 6, 7, nullptr), 0u);
    SupOS_ThreadMessage m = {};
    ASSERT_EQ(SupOS_ThreadMsgGet(&m, nullptr), 0u);
    EXPECT_EQ(m.Message, 5u);
    kill(squatter, SIGKILL);
    waitpid(squatter, nullptr, 0);

    // Nobody cannot even send to it: the directory is the region user's, closed to others.
    struct stat st;
    ASSERT_EQ(stat((region_.regionDir() + "/mailboxes").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_TRUE(otheruser::asNobody([self] {
        socklen_t length;
        sockaddr_un a = mailboxOf(self, &length);
        const int s = socket(AF_UNIX, SOCK_DGRAM, 0);
        const char wire[20] = {};
        return sendto(s, wire, sizeof wire, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&a), length) < 0 &&
               errno == EACCES;
    }));
}

TEST_F(SupOSThreadMsg, MailboxDirectoryOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the directory to another user";
    const std::string dir = region_.regionDir() + "/mailboxes";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(chown(dir.c_str(), NOBODY, NOBODY), 0);
    testing::internal::CaptureStderr();
    int32_t error = 0;
    EXPECT_EQ(SupOS_ThreadMsgCreate(&error), SUPOS_THREADMSG_FAILED);
    EXPECT_EQ(error, EACCES);
    EXPECT_EQ(SupOS_ThreadMsgPost(static_cast<uint32_t>(gettid()), 1, 0, 0, nullptr), SUPOS_THREADMSG_FAILED);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(dir), std::string::npos) << said;
    EXPECT_NE(said.find("65534"), std::string::npos) << said;
    rmdir(dir.c_str());
}

} // namespace supos_threadmsg_test
