// Bounded fuzz runs. Mutated handshakes and call frames, from a seeded generator, sent to a server listening
// in this process, while a well-behaved client keeps calling on its own connection. The server must neither
// crash nor stop serving, and listening must return with every connection closed (run it under the sanitizer
// build to see leaks and bad reads).
#include "platform/dce/dce.h"
#include "platform/netcall/netcall.h"
#include "platform/netcall/src/ncl_internal.h"
#include "platform/netcall/test/ncl_test.h"
#include "platform/netcall/test/ncl_testif.h"
#include "platform/netcall/test/ncl_wire.h"

#include <gtest/gtest.h>

#include <chrono>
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

// The test managers with Sleep made instant: a mutated call must not hold the stop for a random time.
unsigned32 noSleep(rpc_binding_handle_t, unsigned32) {
    return 0;
}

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
    void (*epv[13])(void);
    std::memcpy(epv, tst_manager_epv, sizeof epv);
    epv[2] = reinterpret_cast<void (*)(void)>(&noSleep);
    unsigned32 st;
    rpc_server_register_if(&tst_v1_1_s_ifspec, nullptr, epv, &st);
    ASSERT_EQ(st, rpc_s_ok);
    rpc_server_use_protseq(uc("ncacn_kova_ipc"), 0, &st);
    ASSERT_EQ(st, rpc_s_ok);
    rpc_server_use_protseq(uc("ncacn_ip_tcp"), 0, &st);
    ASSERT_EQ(st, rpc_s_ok);
    rpc_binding_vector_p_t v = nullptr;
    rpc_server_inq_bindings(&v, &st);
    ASSERT_EQ(st, rpc_s_ok);
    std::vector<std::string> bindings; // this test's two endpoints: the newest
    for (unsigned32 i = v->count - 2; i < v->count; ++i) {
        unsigned_char_p_t text = nullptr;
        rpc_binding_to_string_binding(v->binding_h[i], &text, &st);
        bindings.emplace_back(reinterpret_cast<char *>(text));
        rpc_string_free(&text, nullptr);
    }
    rpc_binding_vector_free(&v, nullptr);

    unsigned32 listenStatus = 1;
    std::thread listener([&] { rpc_server_listen(8, &listenStatus); });
    for (int i = 0; i < 1000 && !rpc_mgmt_is_server_listening(nullptr, &st); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(rpc_mgmt_is_server_listening(nullptr, &st));

    rpc_binding_handle_t good = nullptr;
    rpc_binding_from_string_binding(uc(bindings[0].c_str()), &good, &st);
    auto goodCall = [&] {
        tst_Counted_t request{3, reinterpret_cast<unsigned8 *>(const_cast<char *>("abc"))}, reply{};
        tst_Counted_t *rq = &request, *rp = &reply;
        void *args[] = {&rq, &rp};
        volatile unsigned32 result = 0;
        TRY {
            unsigned32 r = 0;
            ncl_call(good, &tst_v1_1_s_ifspec, 6, args, &r);
            result = r;
        }
        CATCH_ALL {
            result = 0;
        }
        ENDTRY
        const bool ok = result == 3 && reply.length == 3 && std::memcmp(reply.data, "cba", 3) == 0;
        rpc_sm_client_free(reply.data);
        return ok;
    };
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

    rpc_mgmt_stop_server_listening(nullptr, &st);
    EXPECT_EQ(st, rpc_s_ok);
    listener.join();
    EXPECT_EQ(listenStatus, rpc_s_ok);
    rpc_server_unregister_if(&tst_v1_1_s_ifspec, nullptr, &st);
    EXPECT_EQ(st, rpc_s_ok);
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
