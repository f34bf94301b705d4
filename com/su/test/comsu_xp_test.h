// The transport tests' region: storage started for real in the test process (application server 1, its
// event responder running, so that region conditions wake it), the transport made as region start makes
// it, a board of words in region memory that the test and its child processes share, and the counts that
// show what a test gave back (free session cells, live transport buffers).
#pragma once

#include "com/su/comsu.h"
#include "sto/re/test/store_region.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <vector>

namespace xptest {

struct Board {
    uint32_t Step; // the test's step
    uint32_t Ack;  // the child's step
    uint32_t Pid;
    uint32_t Rc[16];
    uint32_t Stamp[4]; // milliseconds of the monotonic clock
    ComSU_XPHandle_t H[4];
};

constexpr uint16_t MAX_SERVER = 10;

// Free cells of the session pool: on its free list or not carved yet.
inline uint32_t freeCells() {
    const auto *x = static_cast<const ComSU_XData_t *>(ConCO_RCAptr->ComSU_RCA.XData.get());
    const StoRE_QCPool *pool = x->ICBPool.get();
    return uint32_t(storetest::freeList(pool).size()) + pool->Uncarved;
}

// A child joins the region as process id (an event responder of its own), and leaves it.
inline bool joinAs(int32_t id) {
    return storetest::joinRegion(id) && storetest::buildTask(id, SUPPR_PROCESSTYPE_APPSERV, true) != nullptr;
}

class XPRegion : public storetest::RegionStorageTest {
  protected:
    void SetUp() override {
        RegionStorageTest::SetUp();
        RegRE_IEntry def = storetest::smallDefinition();
        def.MaxRegionPool = 8u << 20; // the code-set tables too
        def.MaxServer = MAX_SERVER;
        def.XPRecvTimeout = 0;
        ASSERT_NE(kovatest::startRegionStorage(def), nullptr);
        started_ = true;
        ASSERT_NE(storetest::buildTask(1, SUPPR_PROCESSTYPE_APPSERV, true), nullptr);
        ASSERT_EQ(ComSU_XPInitTransport(MAX_SERVER), QMV_OK);
        void *block = nullptr;
        ASSERT_EQ(StoRE_RegionAllocate(sizeof(Board), nullptr, 30, &block), QMV_OK);
        board_ = static_cast<Board *>(block);
        cells_ = freeCells();
        buffers_ = ComSU_XPBufferCount();
    }
    void TearDown() override {
        children_.killAll();
        RegionStorageTest::TearDown();
    }
    pid_t spawn(const char *body, std::vector<std::string> args = {}) {
        return children_.spawn(board_, body, std::move(args));
    }
    int finish(pid_t p) { return children_.finish(p); }
    void killChild(pid_t p) {
        kill(p, SIGKILL);
        finish(p);
    }
    bool acked(uint32_t step) { return storetest::awaitWord(&board_->Ack, step); }
    void step(uint32_t s) { storetest::setWord(&board_->Step, s); }
    // Everything the transport held went back: the session cells and the buffers.
    void expectAllBack() {
        EXPECT_EQ(freeCells(), cells_) << "session cells";
        EXPECT_EQ(ComSU_XPBufferCount(), buffers_) << "transport buffers";
    }

    Board *board_ = nullptr;
    uint32_t cells_ = 0, buffers_ = 0;
    storetest::Children children_;
};

inline Board *boardOf(const std::vector<std::string> &args) {
    return storetest::fromArg<Board>(args.at(0));
}
inline void ack(Board *b, uint32_t s) {
    storetest::setWord(&b->Ack, s);
}
inline bool awaitStep(Board *b, uint32_t s) {
    return storetest::awaitWord(&b->Step, s);
}

// A buffer of n bytes filled with byte, sent on h; the send's code (the buffer goes back when refused).
inline uint32_t sendBytes(ComSU_XPHandle_t h, uint16_t flags, uint32_t n, char byte = 'x') {
    void *b = nullptr;
    if (ComSU_XPGetBuf(n, &b) != QMV_OK) return 0xFFFFFFFFu;
    std::memset(b, byte, n);
    const uint32_t rc = ComSU_XPSend(h, flags, b, n);
    if (rc != QMV_OK) ComSU_XPRlsBuf(b);
    return rc;
}

// Receives what is queued on h without waiting; the number of buffers taken (each released).
inline int drain(ComSU_XPHandle_t h, int most = 100) {
    int n = 0;
    for (; n < most; ++n) {
        void *b = nullptr;
        uint32_t len = 0;
        const uint32_t rc = ComSU_XPRecv(h, COMSU_XP_NOWAIT, &b, &len);
        if (b == nullptr) break;
        ComSU_XPRlsBuf(b);
        if (rc != QMV_OK) {
            ++n;
            break;
        }
    }
    return n;
}

} // namespace xptest
