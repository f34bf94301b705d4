// The descriptor owner: the end of a pipe it owns is closed once, when the owner ends, is moved or takes
// another, and not at all once it is handed on; a close the system refuses is reported.
#include "sup/os/supos_descriptor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A pipe whose write end the test gives to an owner; the read end tells whether that end is still open.
struct Pipe {
    Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
    ~Pipe() { ::close(fds[0]); }
    // True when every copy of the write end is closed (the read sees the end of the data).
    bool writerClosed() const {
        char c;
        return read(fds[0], &c, 1) == 0;
    }
    int fds[2] = {-1, -1};
};

TEST(SupOSDescriptor, ClosesOnceWhenItsOwnerEndsMovesOnOrTakesAnother) {
    Pipe a;
    {
        SupOS_Descriptor owner(a.fds[1]);
        EXPECT_TRUE(owner.valid());
        EXPECT_EQ(owner.get(), a.fds[1]);
        EXPECT_FALSE(a.writerClosed());
        SupOS_Descriptor moved(std::move(owner));
        EXPECT_FALSE(owner);
        EXPECT_EQ(owner.get(), -1);
        EXPECT_FALSE(a.writerClosed()) << "a move closes nothing";
    }
    EXPECT_TRUE(a.writerClosed());

    Pipe b, c;
    SupOS_Descriptor owner(b.fds[1]);
    owner = SupOS_Descriptor(c.fds[1]);
    EXPECT_TRUE(b.writerClosed()) << "the first end closed when its owner took the second";
    EXPECT_FALSE(c.writerClosed());
    owner.reset();
    EXPECT_TRUE(c.writerClosed());
    EXPECT_TRUE(owner.close()) << "nothing left to close";
}

TEST(SupOSDescriptor, AHandedOnDescriptorStaysOpenAndARefusedCloseIsReported) {
    Pipe a;
    int handed = -1;
    {
        SupOS_Descriptor owner(a.fds[1]);
        handed = owner.release();
        EXPECT_FALSE(owner.valid());
    }
    EXPECT_EQ(handed, a.fds[1]);
    EXPECT_FALSE(a.writerClosed());
    EXPECT_EQ(::close(handed), 0);

    // A descriptor closed behind the owner's back: its close fails, and it owns nothing afterwards.
    Pipe b;
    SupOS_Descriptor owner(b.fds[1]);
    ASSERT_EQ(::close(b.fds[1]), 0);
    EXPECT_FALSE(owner.close());
    EXPECT_FALSE(owner.valid());
    EXPECT_TRUE(owner.close());
}

} // namespace
