// Properties, abort reasons as the region reads them, application ids and tid texts.

#include "tran_test_support.h"

#include <cstring>

using namespace trantest;

namespace tran_properties_test {

// Copies the key's first value into a string before the array is destroyed. A failed retrieve
// gives an empty string and leaves count as it was, so a caller that needs a value must check the
// size.
std::string value_of(tran_tid_t tid, tran_propertyKey_t key, uint32_t *count = nullptr) {
    tran_propertyValueArray_t *values = nullptr;
    if (tran_PropertyRetrieve(tid, key, &values) != 0) return {};
    std::string v(static_cast<const char *>(tran_PropertyValueData(values->values[0])),
                  tran_PropertyValueLength(values->values[0]));
    if (count != nullptr) *count = values->count;
    tran_PropertyValueArrayDestroy(values);
    return v;
}

TEST_F(TranTest, GlobalIdentifierIsOneValueOfAtMost32BytesUniquePerTransaction) {
    tran_tid_t a = begin();
    // The thread must let a go before it can begin b; both transactions then stay open while their
    // identifiers are compared.
    threadTid_End();
    tran_tid_t b = begin();
    uint32_t count = 0;
    std::string ga = value_of(a, TRAN_PROPERTY_KEY_GLOBAL_IDENTIFIER, &count);
    EXPECT_EQ(count, 1u);
    EXPECT_GT(ga.size(), 0u);
    EXPECT_LE(ga.size(), 32u);
    EXPECT_NE(ga, value_of(b, TRAN_PROPERTY_KEY_GLOBAL_IDENTIFIER));
    tran_propertyValue_t v = nullptr;
    ASSERT_EQ(tran_PropertyValueCreate("x", 1, &v), 0u);
    EXPECT_EQ(tran_PropertyAdd(a, TRAN_PROPERTY_KEY_GLOBAL_IDENTIFIER, v), TRAN_STATUS_READ_ONLY_PROPERTY);
    threadTid_End();
    tran_Abort(a);
    tran_Abort(b);
}

// The region stores its reason under a key of its own and names that key in the abort format; without that
// the format names the toolkit's abort-data key.
TEST_F(TranTest, AbortFormatNamesTheKeyThatHoldsTheReason) {
    std::string shown;
    // Runs inside tran_Abort, while the properties can still be read: the abort format gives a key
    // name, and the key made from that name gives the data. shown carries the result to the checks
    // after the abort.
    recorder.on_abort = [&shown](tran_tid_t tid) {
        std::string name = value_of(tid, TRAN_PROPERTY_KEY_ABORT_FORMAT);
        tran_propertyKey_t key = nullptr;
        ASSERT_EQ(tran_PropertyKeyCreate(name.data(), static_cast<uint32_t>(name.size()), &key), 0u);
        std::string data = value_of(tid, key);
        // Handles can be compared because the same bytes give the same key, as mine and again show
        // below.
        if (key == TRAN_PROPERTY_KEY_ABORT_DATA) {
            uint32_t reason = 0;
            ASSERT_EQ(tran_AbortDataToReason(data.data(), static_cast<uint32_t>(data.size()), &reason), 0u);
            shown = tran_AbortReasonToString(reason);
        } else {
            shown = name + "=" + std::to_string(data.size());
        }
    };
    tran_tid_t tid = begin();
    threadTid_End();
    EXPECT_EQ(tran_PropertyRetrieve(tid, TRAN_PROPERTY_KEY_ABORT_FORMAT, nullptr), TRAN_STATUS_INVALID);
    tran_propertyValueArray_t *none = nullptr;
    // The format is absent while the transaction is active; the hook finds it without an add here,
    // so the toolkit supplies it during the abort.
    EXPECT_EQ(tran_PropertyRetrieve(tid, TRAN_PROPERTY_KEY_ABORT_FORMAT, &none), TRAN_STATUS_NO_PROPERTY);
    EXPECT_EQ(tran_Abort(tid), 0u);
    EXPECT_EQ(shown, tran_AbortReasonToString(TRAN_ABORT_REASON_REQUESTED));

    tid = begin();
    threadTid_End();
    tran_propertyKey_t mine = nullptr, again = nullptr;
    ASSERT_EQ(tran_PropertyKeyCreate("TASLU MSG ID", 12, &mine), 0u);
    ASSERT_EQ(tran_PropertyKeyCreate("TASLU MSG ID", 12, &again), 0u);
    EXPECT_EQ(mine, again);
    uint32_t id = 0x040280FE;
    tran_propertyValue_t v = nullptr;
    ASSERT_EQ(tran_PropertyValueCreate(&id, 4, &v), 0u);
    ASSERT_EQ(tran_PropertyAdd(tid, mine, v), 0u);
    ASSERT_EQ(tran_PropertyValueCreate("TASLU MSG ID", 12, &v), 0u);
    ASSERT_EQ(tran_PropertyAdd(tid, TRAN_PROPERTY_KEY_ABORT_FORMAT, v), 0u);
    EXPECT_EQ(tran_Abort(tid), 0u);
    // The format holds the key's 12-byte name and the value under that key is the 4-byte id, so
    // the hook joins the name, "=" and 4. The id's own value is not checked.
    EXPECT_EQ(shown, "TASLU MSG ID=4");
}

TEST(TranIds, ApplicationIdsTidTextsAndTheEnvironment) {
    EXPECT_EQ(tran_ApplIdCreate("x", 0), nullptr);
    // 25 bytes are refused and 23 accepted; 24 is not tried.
    EXPECT_EQ(tran_ApplIdCreate(std::string(25, 'a').data(), 25), nullptr) << "no room left in a global id";
    EXPECT_NE(tran_ApplIdCreate(std::string(23, 'a').data(), 23), nullptr);
    char *text = tran_TidToString(0x2A);
    ASSERT_NE(text, nullptr);
    // Eight upper-case hex digits, padded with zeros.
    EXPECT_STREQ(text, "0000002A");
    tran_StringDestroy(text);
    EXPECT_EQ(tran_SpecialEnvironment(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, 0, 0), TRAN_STATUS_INVALID);
    tran_tid_t tid;
    // A plain TEST has no fixture to start the engine, so these calls meet an uninitialised
    // toolkit.
    EXPECT_EQ(tran_Begin(0, &tid), TRAN_STATUS_NOT_INITIALISED);
    EXPECT_EQ(tran_Ready(), TRAN_STATUS_NOT_INITIALISED);
    char status[128];
    ombrix_StatusToString(TRAN_TID_NOT_VALID, sizeof status, status);
    EXPECT_NE(std::strstr(status, "not valid"), nullptr);
}

TEST(Trpc, SetUpChecksItsArgumentsAndOrder) {
    unsigned char ipc[] = "ncacn_kova_ipc", tcp[] = "ncacn_ip_tcp", udp[] = "ncadg_ip_udp";
    // Room for three names behind the count; the cast below relies on trpc_protseqVector_t having
    // the same layout.
    struct {
        uint32_t count;
        unsigned char *protseq[3];
    } vector = {3, {ipc, tcp, udp}};
    const auto *v = reinterpret_cast<const trpc_protseqVector_t *>(&vector);
    EXPECT_EQ(trpc_UseProtseqVector(v), 0u);
    EXPECT_EQ(trpc_SetEnvironment(0, 1, "", 0, 0), 0u);
    EXPECT_EQ(trpc_SetEnvironment(1, 1, "", 0, 0), TRPC_STATUS_INVALID);
    // Refused until tran_Init has run; the same call passes below, and the two are then terminated
    // in reverse order.
    EXPECT_EQ(trpc_Init(), TRPC_STATUS_NOT_INITIALISED) << "after tran_Init";
    ASSERT_EQ(tran_StandardEnvironment(), 0u);
    ASSERT_EQ(tran_Init(1), 0u);
    EXPECT_EQ(trpc_Init(), 0u);
    EXPECT_EQ(trpc_Terminate(), 0u);
    EXPECT_EQ(tran_Terminate(), 0u);
}

} // namespace tran_properties_test
