// The converse messages' bytes: the header checks in their order, the attach's transaction and the
// sender's binding read from a message, CCIN's uninstall message. A bounded fuzz run damages messages of
// every shape a client sends, and no reader may read past the bytes it was given.
#include "com/rl/comrl_wire.h"

#include "com/ip/comip_flows.h"
#include "com/rl/test/comrl_region_test.h"
#include "test/support/fuzzmutate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace comrl_wire_test {

using Bytes = std::vector<uint8_t>;
// The token that message() puts in bytes 12 to 27 of a header. Its bytes all differ, so a token
// written at the wrong place or in the wrong order shows up in the uninstall message's comparison.
const uint8_t kToken[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Offsets the tests below rely on: the length in bytes 0 to 3, high byte first, the flags in byte
// 8, the chain in 9, the brackets in 11 and the token from 12. Records start at 28, or at 156 when
// the 128 bytes of a binding come between.
class ComRLWire : public comrltest::ClientRegion {
  protected:
    // A message: header, the binding when given, then records.
    static Bytes message(uint8_t rpcFlags, uint8_t chain, uint8_t brackets, const Bytes &records,
                         const char *binding = nullptr) {
        // Room for the header only; its bytes stay zero until the size of the whole message is
        // known.
        Bytes m(COMRL_TX_HEADER);
        if (binding != nullptr) {
            rpcFlags |= COMRL_TX_BINDING;
            // Padded with zeros to its full length, which also ends the string. The text given
            // must therefore be shorter than 128 characters; the copy does not check it.
            Bytes b(COMRL_TX_BIND_LENGTH, 0);
            std::memcpy(b.data(), binding, std::strlen(binding));
            m.insert(m.end(), b.begin(), b.end());
        }
        m.insert(m.end(), records.begin(), records.end());
        // Last, because the length field counts the binding and the records too, and because the
        // inserts above may have moved the buffer.
        ComRL_PutTxHeader(m.data(), uint32_t(m.size()), 7, rpcFlags, chain, brackets, kToken);
        return m;
    }
    // An attach record as the product's own builder makes it, cut to the length the builder
    // reports. An empty name is allowed and gives an attach that names no transaction. The check
    // is an EXPECT because an ASSERT cannot be used in a function that returns a value.
    static Bytes attach(const char *tpn) {
        ComIP_Attach a{};
        std::strcpy(a.Tpn, tpn);
        a.SecurityKind = COMIP_SECURITY_NONE;
        uint8_t out[80];
        uint32_t n = 0;
        EXPECT_EQ(ComIP_BuildFMH5(&a, out, sizeof out, &n), 0u);
        return Bytes(out, out + n);
    }
};

TEST_F(ComRLWire, HeaderChecksComeInTheirOrder) {
    // The valid message the damaged rows start from: 28 bytes of header and two of records, so its
    // length field says 30.
    const Bytes cd = message(0, COMRL_TX_CHAIN, COMRL_TX_CD, {1, 2});
    struct Row {
        const char *what;
        Bytes bytes;
        const char *why; // null: valid
    };
    // Works on a copy, so that each row differs from the valid message in one byte and only one
    // check can be the cause. Setting byte 3 to 31, for example, claims one byte more than the 30
    // there are.
    auto with = [&](size_t at, uint8_t value) {
        Bytes b = cd;
        b[at] = value;
        return b;
    };
    // Cut from 156 bytes to 100, inside the binding. The length field is set to 100 as well, so
    // the missing end of the binding is what is left to refuse.
    Bytes shortBound = message(0, COMRL_TX_CHAIN, COMRL_TX_CD, {}, "ncacn_ip_tcp:127.0.0.1[5]");
    shortBound.resize(100);
    ComIP_Put32(shortBound.data(), 100);
    const Row rows[] = {
        {"27 bytes", Bytes(cd.begin(), cd.begin() + 27), "DCE RPC header too short"},
        {"a binding flagged, not all there", shortBound, "DCE RPC header too short"},
        {"byte 4", with(4, 1), "DCE RPC header invalid"},
        {"byte 10", with(10, 0x91), "DCE RPC header invalid"},
        {"no end chain", with(9, 0x02), "DCE RPC message is a chain"},
        {"length field", with(3, 31), "DCE RPC header length invalid"},
        {"CD and EB", with(11, COMRL_TX_CD | COMRL_TX_EB), "DCE RPC header has CD and EB"},
        {"neither", with(11, 0), "DCE RPC header has no CD or EB"},
        {"a close notice without either", message(COMRL_TX_CLOSE, COMRL_TX_CHAIN, 0, {}), nullptr},
        {"CD", cd, nullptr},
        {"EB with an FMH", message(0, COMRL_TX_CHAIN | COMRL_TX_FMH, COMRL_TX_EB, {7, 7, 8, 0x64, 0, 0, 0}),
         nullptr},
    };
    for (const Row &r : rows) {
        // Set anew for each row, so that a reason left by the row before cannot pass for this
        // one's.
        char why[64] = "untouched";
        const int32_t valid = ComRL_ValidateClientHeader(r.bytes.data(), uint32_t(r.bytes.size()), why);
        if (r.why == nullptr) {
            EXPECT_EQ(valid, 1) << r.what << ": " << why;
        } else {
            EXPECT_EQ(valid, 0) << r.what;
            EXPECT_STREQ(why, r.why) << r.what;
        }
    }
}

TEST_F(ComRLWire, TheAttachsTransactionAndTheSendersBinding) {
    const Bytes bound = message(0, COMRL_TX_CHAIN | COMRL_TX_FMH, COMRL_TX_BB | COMRL_TX_CD,
                                attach("ECHOLONG"), "ncacn_ip_tcp:127.0.0.1[4000]");
    // Filled beforehand, so that a reader which reports success without writing its result is
    // noticed.
    char tran[5] = "x", binding[COMRL_TX_BIND_LENGTH] = "x";
    EXPECT_EQ(ComRL_RecordOffset(bound.data()), COMRL_TX_WITH_BIND);
    EXPECT_EQ(ComRL_MessageTran(bound.data(), uint32_t(bound.size()), tran), 1);
    // Four characters and the end are all that tran holds, so a longer name gives its first four.
    EXPECT_STREQ(tran, "ECHO");
    EXPECT_EQ(ComRL_MessageBinding(bound.data(), uint32_t(bound.size()), binding), 1);
    EXPECT_STREQ(binding, "ncacn_ip_tcp:127.0.0.1[4000]");

    const Bytes plain = message(0, COMRL_TX_CHAIN | COMRL_TX_FMH, COMRL_TX_BB | COMRL_TX_CD, attach("CCIN"));
    EXPECT_EQ(ComRL_MessageTran(plain.data(), uint32_t(plain.size()), tran), 1);
    EXPECT_STREQ(tran, "CCIN");
    EXPECT_EQ(ComRL_MessageBinding(plain.data(), uint32_t(plain.size()), binding), 0) << "none sent";
    // The binding read from the message before is still in the buffer; a message without one must
    // clear it.
    EXPECT_STREQ(binding, "");

    // A binding that fills its 128 bytes without its end is none; a TPN-less or FMH-less message names no
    // transaction.
    Bytes unterminated = bound;
    std::memset(unterminated.data() + COMRL_TX_BIND_OFFSET, 'a', COMRL_TX_BIND_LENGTH);
    EXPECT_EQ(ComRL_MessageBinding(unterminated.data(), uint32_t(unterminated.size()), binding), 0);
    // The records are a whole attach, but without the FMH bit in the chain byte they count as data
    // and are not searched for a name.
    const Bytes data = message(0, COMRL_TX_CHAIN, COMRL_TX_BB | COMRL_TX_CD, attach("ECHO"));
    EXPECT_EQ(ComRL_MessageTran(data.data(), uint32_t(data.size()), tran), 0) << "no FMH bit";
    const Bytes empty = message(0, COMRL_TX_CHAIN | COMRL_TX_FMH, COMRL_TX_BB | COMRL_TX_CD, attach(""));
    EXPECT_EQ(ComRL_MessageTran(empty.data(), uint32_t(empty.size()), tran), 0);

    // The TCP/IP flows' form of a message: the transmission header with its own length and no binding flag,
    // then the records; a cut message, a wrong length or an unterminated binding has none.
    Bytes tcp;
    ASSERT_EQ(ComRL_TcpForm(bound.data(), uint32_t(bound.size()), &tcp, binding), 1);
    EXPECT_STREQ(binding, "ncacn_ip_tcp:127.0.0.1[4000]");
    // The first 12 bytes of the header stay; the 16 of the token and the 128 of the binding go. An
    // attach of n bytes is thus 156 + n long here and 12 + n in the other form.
    ASSERT_EQ(tcp.size(), 12 + bound.size() - COMRL_TX_WITH_BIND);
    EXPECT_EQ(ComIP_Get32(tcp.data()), tcp.size());
    EXPECT_EQ(tcp[8], 0);
    EXPECT_TRUE(std::equal(tcp.begin() + 12, tcp.end(), bound.begin() + COMRL_TX_WITH_BIND));
    ASSERT_EQ(ComRL_TcpForm(plain.data(), uint32_t(plain.size()), &tcp, binding), 1);
    EXPECT_EQ(tcp.size(), 12 + plain.size() - COMRL_TX_HEADER);
    // One byte less than the length field says.
    EXPECT_EQ(ComRL_TcpForm(bound.data(), uint32_t(bound.size() - 1), &tcp, binding), 0) << "cut";
    EXPECT_EQ(ComRL_TcpForm(unterminated.data(), uint32_t(unterminated.size()), &tcp, binding), 0);
    EXPECT_EQ(ComRL_TcpForm(bound.data(), COMRL_TX_HEADER - 1, &tcp, binding), 0) << "no whole header";
}

TEST_F(ComRLWire, TheUninstallMessageForCCIN) {
    uint8_t b[100];
    std::memset(b, 0xEE, sizeof b);
    // 12 bytes of head, 16 of token and 43 of rest, the eight characters of the name among them:
    // 71.
    ASSERT_EQ(ComRL_PutUninstallMsg(b, sizeof b, "CLIENT01", kToken), 71u);
    const uint8_t head[] = {0, 0, 0, 71, 0, 0, 0, 0, 0x00, 0x0B, 0x90, 0x81};
    EXPECT_EQ(std::memcmp(b, head, sizeof head), 0);
    EXPECT_EQ(std::memcmp(b + 12, kToken, 16), 0);
    const uint8_t rest[] = {0x0E, 0x05, 0x02, 0xFF, 0x00, 0x03, 0xD1, 0x00, 0x40, 0x04, 0xC3,
                            0xC3, 0xC9, 0xD5, 0,    29,   0x12, 0xFF, 0,    0,    0,    12,
                            0x01, 0x03, 0,    0,    0,    0,    0,    1,    0,    0,    0,
                            13,   0x01, 0xC3, 0xD3, 0xC9, 0xC5, 0xD5, 0xE3, 0xF0, 0xF1};
    EXPECT_EQ(std::memcmp(b + 28, rest, sizeof rest), 0);
    EXPECT_EQ(b[71], 0xEE) << "nothing past the message";
    // 63 + 37 characters do not fit 100 bytes.
    EXPECT_EQ(ComRL_PutUninstallMsg(b, sizeof b, std::string(37, 'N').c_str(), kToken), 0u);
    // With 100 bytes to write in, a message of 99 is built and one of 100 refused, so a byte must
    // stay free.
    EXPECT_EQ(ComRL_PutUninstallMsg(b, sizeof b, std::string(36, 'N').c_str(), kToken), 99u);
}

TEST_F(ComRLWire, CallResultsGiveTheirCodes) {
    // The place in the table is the call's result, so the order matters. Results 4 and 6 share a
    // code, as do 7 and 8.
    const uint32_t codes[] = {0,           0x080F6051u, 0x08640001u, 0x10086021u, 0x084B6031u,
                              0x084C0000u, 0x084B6031u, 0xA0000100u, 0xA0000100u};
    for (uint32_t r = 0; r < 9; ++r)
        EXPECT_EQ(ComRL_ResultCode(r), codes[r]) << r;
}

// A suite name of its own lets a test filter run or leave out the fuzz run separately.
class ComRLWireFuzz : public ComRLWire {};
TEST_F(ComRLWireFuzz, MessagesAreReadWithinTheirBytes) {
    // The loop picks with i % 5, so a seed added here is used only if that number changes too.
    const Bytes seeds[] = {
        message(0, COMRL_TX_CHAIN | COMRL_TX_FMH, COMRL_TX_BB | COMRL_TX_CD, attach("CCIN"),
                "ncacn_ip_tcp:127.0.0.1[4000]"),
        message(0, COMRL_TX_CHAIN | COMRL_TX_FMH, COMRL_TX_BB | COMRL_TX_CD,
                {0x1A, 0x05, 0x02, 0xFF, 0x00, 0x03, 0xD1, 0x00, 0x40, 0x04, 0xD7,
                 0xC5, 0xC5, 0xD9, 0x0B, 0x06, 0x02, 0xE4, 0xE2, 0xC5, 0xD9, 0xF1,
                 0x03, 0x01, 0x11, 0x22, 0,    6,    0x12, 0xFF, 1,    2}),
        message(0, COMRL_TX_CHAIN, COMRL_TX_EB, {0x80, 6, 0x12, 0xFF, 1, 2, 0, 3, 9}),
        message(COMRL_TX_CLOSE, COMRL_TX_CHAIN, 0, {}),
        message(COMRL_TX_PING, COMRL_TX_CHAIN, 0, {}),
    };
    // A fixed start value: the generator gives the same sequence on each run, so a failure can be
    // repeated.
    std::mt19937 random(20261231u);
    for (int i = 0; i < 20000; ++i) {
        const Bytes &seed = seeds[i % 5];
        std::string mutated = kovatest::mutate(std::string(seed.begin(), seed.end()), random);
        // Often with a length field that agrees, so that the readers past the header run.
        if (mutated.size() >= 4 && random() % 2 == 0)
            ComIP_Put32(reinterpret_cast<uint8_t *>(mutated.data()), uint32_t(mutated.size()));
        // Exactly the bytes there are, so that a read past them is the sanitizer's finding.
        const Bytes m(mutated.begin(), mutated.end());
        char why[64], tran[5], binding[COMRL_TX_BIND_LENGTH];
        // The client library's form of a region's message: the header and the records, nothing more.
        Bytes tcp;
        // Called before the header is validated, on whatever the damage left, even fewer bytes
        // than a header. It has to check the length and the binding's end itself.
        if (ComRL_TcpForm(m.data(), uint32_t(m.size()), &tcp, binding) == 1) {
            ASSERT_EQ(tcp.size(), 12 + m.size() - ComRL_RecordOffset(m.data()));
            ASSERT_EQ(ComIP_Get32(tcp.data()), tcp.size());
            ASSERT_LT(std::strlen(binding), COMRL_TX_BIND_LENGTH);
        }
        // A refused message ends here, since the readers below are given only messages whose
        // header passed.
        if (ComRL_ValidateClientHeader(m.data(), uint32_t(m.size()), why) == 0) continue;
        ASSERT_GE(m.size(), COMRL_TX_HEADER);
        // This function is not told the size, so it may be called only once the header is known to
        // be there. An offset equal to the size is right for a message without records.
        ASSERT_LE(ComRL_RecordOffset(m.data()), m.size());
        // A valid header does not promise a binding that ends within its 128 bytes, so 0 is a
        // proper answer too.
        if (ComRL_MessageBinding(m.data(), uint32_t(m.size()), binding) == 1) {
            ASSERT_LT(std::strlen(binding), COMRL_TX_BIND_LENGTH);
        }
        if (ComRL_MessageTran(m.data(), uint32_t(m.size()), tran) == 1) {
            ASSERT_GE(std::strlen(tran), 1u);
            ASSERT_LE(std::strlen(tran), 4u);
        }
    }
}

} // namespace comrl_wire_test
