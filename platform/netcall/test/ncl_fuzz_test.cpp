// Bounded fuzz runs. Mutated handshakes and call frames, from a seeded generator, sent to a server listening
// in this process, while a well-behaved client keeps calling on its own connection; the parsers of key files
// and handshake frames; and frames of every size in random pieces, which the server's frame buffer grows and
// shrinks under. The server must neither crash nor stop serving, and listening must return with every
// connection closed (run it under the sanitizer build to see leaks and bad reads).
#include "platform/dce/dce.h"
#include "platform/netcall/netcall.h"
#include "platform/netcall/src/ncl_internal.h"
#include "platform/netcall/test/ncl_served.h"
#include "platform/netcall/test/ncl_test.h"
#include "platform/netcall/test/ncl_testif.h"
#include "platform/netcall/test/ncl_wire.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace ncltest;

namespace {

constexpr int kIterations = 1500;
constexpr auto kTimeLimit = std::chrono::seconds(20);

std::string mutate(std::string s, std::mt19937 &rng) {
    const int steps = 1 + int(rng() % 4);
    for (int i = 0; i < steps; ++i) {
        const size_t at = s.empty() ? 0 : rng() % s.size();
        switch (rng() % 7) {
        case 0: // flip a bit
            if (!s.empty()) s[at] = char(s[at] ^ (1 << (rng() % 8)));
            break;
        case 1: // a byte of any value
            if (!s.empty()) s[at] = char(rng());
            break;
        case 2: // cut the frame short
            s.resize(at);
            break;
        case 3: // a wild frame length
            if (s.size() >= 16) {
                const uint32_t lengths[] = {0, 1, 47, 48, 0xFFFFFFFFu, 64u << 20, uint32_t(rng())};
                const uint32_t v = lengths[rng() % 7];
                std::memcpy(&s[12], &v, 4);
            }
            break;
        case 4: // a wild count inside the data
            if (s.size() >= at + 4) {
                const uint32_t counts[] = {0, 1, 0x7FFF, 0x8000, 0xFFFFFFFFu, uint32_t(rng())};
                const uint32_t v = counts[rng() % 6];
                std::memcpy(&s[at], &v, 4);
            }
            break;
        case 5: // bytes added
            s.insert(at, std::string(1 + rng() % 16, char(rng())));
            break;
        default: // a part repeated
            s += s.substr(at, rng() % 64);
            break;
        }
    }
    return s;
}

} // namespace

TEST(NclFuzz, MutatedFramesLeaveTheServerServing) {
    RuntimeDir dir;
    Served served;
    const std::vector<std::string> &bindings = served.bindings;
    unsigned32 st;

    rpc_binding_handle_t good = nullptr;
    rpc_binding_from_string_binding(uc(bindings[0].c_str()), &good, &st);
    auto goodCall = [&] { return converseWorks(good); };
    ASSERT_TRUE(goodCall());

    const std::string text = le32(5) + le32(0) + le32(5) + std::string("TPN1\0", 5) + std::string(3, '\0');
    const std::vector<std::string> calls = {
        callPayload(1, 0, tst_v1_1_s_ifspec,
                    le32(1) + le32(0) + le32(1) + std::string(4, '\0') + le32(3) + le32(3) + "abc" +
                        std::string(1, '\0') + le32(0) + le32(0) + le32(0)),
        callPayload(2, 6, tst_v1_1_s_ifspec, le32(4) + le32(1) + le32(4) + "wxyz"),
        callPayload(3, 7, tst_v1_1_s_ifspec, le16(2)),
        callPayload(4, 8, tst_v1_1_s_ifspec, text + le32(2) + le32(2) + "\x05\x06"),
        callPayload(5, 3, tst_v1_1_s_ifspec,
                    le32(1) + le32(0) + le32(1) + "q" + std::string(3, '\0') + le32(0) + le32(0) + le32(0)),
        callPayload(6, 10, tst_v1_1_s_ifspec, le32(8) + le32(3) + "abc"),
        callPayload(7, 11, tst_v1_1_s_ifspec, le32(3)),
        callPayload(8, 12, tst_v1_1_s_ifspec, le32(2) + le32(2) + le32(5) + le32(6)),
    };
    const std::string hello = frame(5, 0, le32(2) + std::string(32, 'n'));
    const std::string bind = frame(7, 0, le32(2) + le32(0) + le32(0) + std::string(48, '\0'));

    std::mt19937 rng(6464);
    const auto start = std::chrono::steady_clock::now();
    int iterations = 0, healthy = 0, checks = 0;
    for (; iterations < kIterations && std::chrono::steady_clock::now() - start < kTimeLimit; ++iterations) {
        RawConnection c(bindings[iterations % 2]);
        ASSERT_TRUE(c.connected()) << "iteration " << iterations;
        if (rng() % 5 == 0) { // the handshake itself mutated
            c.send(mutate(rng() % 2 ? hello : hello + bind, rng));
        } else if (c.handshake() == long(rpc_s_ok)) {
            const int frames = 1 + int(rng() % 3);
            for (int f = 0; f < frames; ++f)
                c.send(mutate(frame(9, 0, calls[rng() % calls.size()]), rng));
        }
        uint16_t type;
        uint32_t status;
        std::string payload;
        c.read(&type, &status, &payload, 5);
        if (iterations % 100 == 99) {
            ++checks;
            if (goodCall()) ++healthy;
        }
    }
    EXPECT_EQ(healthy, checks);
    EXPECT_TRUE(goodCall());
    rpc_binding_free(&good, nullptr);
    ncl_server_stats_t stats{};
    ncl_mgmt_inq_server_stats(&stats, &st);
    EXPECT_GT(stats.faults + stats.refused, 0u);

    std::printf("fuzz: %d iterations, %u faults, %u refused\n", iterations, stats.faults, stats.refused);
}

// The parsers of what users write and peers send before any identity is known: key files and handshake
// frames. Mutations of good inputs and bytes of any kind; each parser answers, a good input is read whole,
// and what it reads is within its limits.
TEST(NclFuzz, KeyFilesAndHandshakeFramesOfAnyBytes) {
    const std::string hex(64, 'a');
    const std::string keyFile = hex + "\n";
    const std::string trusted = "# registered\nalice " + hex + "\n\n  bob.x@host\t" + std::string(64, 'F') +
                                " \r\nbroken line\n" + std::string(65, 'n') + " " + hex + "\n";
    ncl::Hello hello{2, {}};
    ncl::Challenge challenge{2, {}, 1000};
    ncl::BindClaim bind{2, ncl::kClaimKey, 1000, {}, {}};
    ncl::BindAck ack{ncl::kAckProven, {}};
    const std::string frames[] = {ncl::encodeHello(hello), ncl::encodeChallenge(challenge),
                                  ncl::encodeBind(bind), ncl::encodeBindAck(ack)};

    std::string key;
    ASSERT_TRUE(ncl::parseKeyText(keyFile.data(), keyFile.size(), &key));
    EXPECT_EQ(key, std::string(32, '\xaa'));
    std::vector<ncl::TrustedKey> keys;
    EXPECT_EQ(ncl::parseTrustedKeys(trusted.data(), trusted.size(), &keys), 2u);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[1].principal, "bob.x@host");
    EXPECT_EQ(keys[1].key, std::string(32, '\xff'));
    ASSERT_TRUE(ncl::decodeBind(frames[2], &bind));
    EXPECT_EQ(bind.flags, ncl::kClaimKey);

    std::mt19937 rng(8888);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200000 && std::chrono::steady_clock::now() - start < kTimeLimit; ++i) {
        std::string input;
        switch (rng() % 4) {
        case 0:
            input = mutate(keyFile, rng);
            break;
        case 1:
            input = mutate(trusted, rng);
            break;
        case 2:
            input = mutate(frames[rng() % 4], rng);
            break;
        default:
            input.resize(rng() % 300);
            for (char &c : input)
                c = char(rng());
        }
        if (ncl::parseKeyText(input.data(), input.size(), &key)) {
            ASSERT_EQ(key.size(), 32u);
            ASSERT_TRUE(input.size() == 64 || input.size() == 65);
        }
        keys.clear();
        ncl::parseTrustedKeys(input.data(), input.size(), &keys);
        for (const ncl::TrustedKey &k : keys) {
            ASSERT_EQ(k.key.size(), 32u);
            ASSERT_FALSE(k.principal.empty());
            ASSERT_LE(k.principal.size(), ncl::kMaxPrincipal);
            ASSERT_EQ(k.principal.find_first_of(" \t\r\n#"), std::string::npos);
        }
        ncl::BindClaim b;
        if (ncl::decodeBind(input, &b)) {
            ASSERT_LE(b.flags, 2u);
        }
        ncl::BindAck a;
        if (ncl::decodeBindAck(input, &a)) {
            ASSERT_LE(a.flags, 1u);
        }
        ncl::Hello h;
        ncl::Challenge c;
        ASSERT_EQ(ncl::decodeHello(input, &h), input.size() == 36);
        ASSERT_EQ(ncl::decodeChallenge(input, &c), input.size() == 40);
    }
}

// Frames of sizes up to the interface's bound and past it, announced truthfully or not, sent in pieces of
// random sizes with pauses, several in one send: the server's buffer grows, moves and shrinks under them.
// Four clients at once, with a short time for the rest of a frame and a budget that some of them exhaust.
// Every whole call is answered (its bytes reversed, or a fault past the bound), and the server serves on.
TEST(NclFuzz, FramesInPiecesGrowAndShrinkTheBuffer) {
    RuntimeDir dir;
    setenv("KOVA_RPC_FRAME_MILLIS", "300", 1);
    setenv("KOVA_RPC_BUFFERED_MIB", "17", 1);
    std::unique_ptr<Served> served = std::make_unique<Served>();
    unsetenv("KOVA_RPC_FRAME_MILLIS");
    unsetenv("KOVA_RPC_BUFFERED_MIB");
    const auto start = std::chrono::steady_clock::now();
    std::atomic<int> answered{0}, wrong{0}, iterations{0}, busy{0};
    auto client = [&](unsigned seed) {
        std::mt19937 rng(seed);
        for (int i = 0; i < 300 && std::chrono::steady_clock::now() - start < kTimeLimit; ++i) {
            RawConnection c(served->bindings[rng() % 2]);
            if (c.handshake() != long(rpc_s_ok)) continue;
            iterations.fetch_add(1);
            // Sizes around the buffer's steps, up to the counted pointer's bound of 1 MiB, and past it (a
            // fault, once the whole frame is in).
            const size_t sizes[] = {0,        1,
                                    4000,     4096,
                                    70000,    300000,
                                    1u << 20, size_t(rng() % (1u << 20)),
                                    6u << 20, size_t((1u << 20) + 1 + rng() % (3u << 20))};
            std::string stream;
            std::vector<std::pair<bool, std::string>> expected; // a fault; else the bytes reversed
            const int frames = 1 + int(rng() % 3);
            bool whole = true;
            for (int f = 0; f < frames; ++f) {
                const size_t n = sizes[rng() % std::size(sizes)];
                std::string data(n, '\0');
                for (char &b : data)
                    b = char(rng());
                std::string call =
                    frame(9, 0,
                          callPayload(uint32_t(f + 1), 6, tst_v1_1_s_ifspec,
                                      le32(uint32_t(n)) + le32(n != 0 ? 1 : 0) +
                                          (n != 0 ? le32(uint32_t(n)) + data : std::string())));
                switch (rng() % 6) {
                case 0: // announces more than it sends: the server waits for the rest, then ends it
                    std::memcpy(&call[12], le32(uint32_t(call.size() - 16 + 1 + rng() % (16u << 20))).data(),
                                4);
                    whole = false;
                    break;
                case 1: // a wild announcement
                    std::memcpy(&call[12], le32(uint32_t(rng())).data(), 4);
                    whole = false;
                    break;
                default:
                    break;
                }
                stream += call;
                if (!whole) break;
                expected.emplace_back(n > (1u << 20), std::string(data.rbegin(), data.rend()));
            }
            // Replies are read beside the sending, as a client does, so that a large reply never waits for
            // the rest of the stream.
            std::thread replies([&] {
                for (const auto &[fault, reversed] : expected) {
                    uint16_t type = 0;
                    uint32_t status = 0;
                    std::string payload;
                    if (!c.read(&type, &status, &payload, 5000)) break; // refused for the budget, or ended
                    if (type == 11) {
                        busy.fetch_add(status == unsigned32(rpc_s_server_too_busy));
                        break;
                    }
                    const bool right =
                        type == 10 && (fault ? status == unsigned32(rpc_s_invalid_bound)
                                             : status == 0 && payload.size() >= 20 + reversed.size() &&
                                                   payload.compare(20, reversed.size(), reversed) == 0);
                    (right ? answered : wrong).fetch_add(1);
                }
            });
            // In pieces: now and then a few bytes, else up to 256 KiB; now and then a pause.
            for (size_t at = 0; at < stream.size();) {
                const size_t most = rng() % 8 == 0 ? 64 : 256u << 10; // small pieces wait for acks
                const size_t piece = std::min(stream.size() - at, size_t(1 + rng() % most));
                if (!c.send(stream.substr(at, piece))) break;
                at += piece;
                if (rng() % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 20));
            }
            replies.join();
        }
    };
    std::vector<std::thread> clients;
    for (unsigned k = 0; k < 4; ++k)
        clients.emplace_back(client, 9090 + k);
    for (std::thread &t : clients)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(answered.load(), 0);
    RawConnection last(served->bindings[0]);
    EXPECT_EQ(last.handshake(), long(rpc_s_ok));
    ASSERT_TRUE(
        last.send(frame(9, 0, callPayload(1, 6, tst_v1_1_s_ifspec, le32(2) + le32(1) + le32(2) + "xy"))));
    uint16_t type = 0;
    uint32_t status = 0;
    std::string payload;
    ASSERT_TRUE(last.read(&type, &status, &payload));
    EXPECT_EQ(type, 10);
    EXPECT_EQ(payload.substr(20, 2), "yx");
    served.reset();
    std::printf("fuzz: %d connections, %d calls answered, %d refused for the budget\n", iterations.load(),
                answered.load(), busy.load());
}
