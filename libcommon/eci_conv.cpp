// The external-call client's terminals and conversations. A terminal is installed through the region's CTIN
// (one request, one reply with the terminal's shipped definition); a conversation is a transaction the
// client starts at that terminal and that the region runs as a routed transaction: the client stands for
// the terminal's own region, so its first message carries the routing attach that names the terminal, each
// input goes as routed terminal data and each of the transaction's outputs comes back as one. Every message
// of the region is read within its bytes.
#include "eci_flows.h"
#include "libcommon.h"

#include <cstdio>

struct KovaEciConv {
    KovaEci *client = nullptr;
    uint16_t session = 0;
    bool turn = false;  // the transaction waits for this side's input
    bool ended = false; // the region ended the conversation
};

using namespace kovaeci;

bool kovaeci::printableEbcdic(const char *text, size_t max, Bytes *out) {
    const size_t n = strnlen(text, max + 1);
    if (n == 0 || n > max) return false;
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c >= 0x7F) return false;
        out->push_back(TerBM_ASCIIToEBCDIC[c]);
    }
    return true;
}

namespace {

const Bytes CTIN = {0xC3, 0xE3, 0xC9, 0xD5};
constexpr uint8_t TERM_INSTALL = 0x11, TERM_REPLY = 0x12, PARM_NETNAME = 5, PARM_DEVTYPE = 6,
                  PARM_DEFINITION = 7;
constexpr size_t DEVTYPE_MAX = 14;       // what the region tells device types apart by
constexpr size_t DEFINITION_TERMID = 34; // in the reply's shipped definition, its first 6 bytes left out
constexpr size_t INPUT_MAX = 32000;
constexpr uint8_t RH2_CD = 0x20, RH2_BB = 0x80;
constexpr uint32_t SENSE_ABEND = 0x08640000u;
// The AID of an input, in the terminal's own (ASCII) code set: ENTER.
constexpr uint8_t AID_ENTER = 0x27;

// A routed message's header: its length, the routing marker, flags and a reserved byte.
const Bytes ROUTED_HEADER = {0x06, 0x43, 0x80, 0x00, 0x00, 0x00};

// A routed record: id, then a one-byte length for the ids 0x10-0x80, else a two-byte one (each with the
// head's own bytes).
void routedRecord(Bytes *m, uint8_t id, const Bytes &data) {
    m->push_back(id);
    if (id >= 0x10 && id <= 0x80) {
        m->push_back(uint8_t(data.size() + 2));
    } else {
        m->push_back(uint8_t((data.size() + 3) >> 8));
        m->push_back(uint8_t(data.size() + 3));
    }
    m->insert(m->end(), data.begin(), data.end());
}

// The terminal's input record: two bytes the reader passes over, then the input.
void inputRecord(Bytes *m, const uint8_t *input, size_t length) {
    Bytes d(2, 0);
    d.insert(d.end(), input, input + length);
    routedRecord(m, 0x04, d);
}

// EBCDIC of text blank-padded to n bytes: false when a character cannot be a name's.
bool padded(const char *text, size_t n, Bytes *out) {
    for (size_t i = 0; i < n; ++i) {
        const char c = text != nullptr && i < strnlen(text, n) ? text[i] : ' ';
        const uint8_t e = toEbcdic(c);
        if (e == 0) return false;
        out->push_back(e);
    }
    return true;
}

// The first message of a routed transaction tran at termId of client applid: the routing attach (the
// transaction, the terminal's net name and id), the routing header, the terminal's state and its input.
bool firstMessage(const char *tran, const char *applid, const char *termId, const uint8_t *input,
                  size_t length, Bytes *m) {
    *m = {0x20, 0x85, 0x02, 0x02, 0x00, 0x02, 0x00, 0x00, 0x04};
    if (!padded(tran, 4, m)) return false;
    m->insert(m->end(), {0x00, 0x04, 0xC3, 0xE2, 0xD9, 0xD9, 0x0C});
    if (!padded(applid, 8, m) || !padded(termId, 4, m)) return false;
    m->insert(m->end(), ROUTED_HEADER.begin(), ROUTED_HEADER.end());
    routedRecord(m, 0x01, {0x00});             // started by the terminal's input
    routedRecord(m, 0x02, {0, 0, 0});          // the terminal's routing state A
    routedRecord(m, 0x10, {AID_ENTER});        // the AID
    routedRecord(m, 0x11, {0, 0});             // the cursor
    routedRecord(m, 0x14, {0});                // input flags
    routedRecord(m, 0x16, Bytes(8, 0));        // routing state B
    routedRecord(m, 0x1C, {0x40, 0x40, 0x40}); // no operator
    routedRecord(m, 0x1F, {0});                // no automatic starts
    Bytes user = {0};
    user.insert(user.end(), 8, 0x40);
    routedRecord(m, 0x20, user); // the terminal's region vouches for no user
    routedRecord(m, 0x21, {0, 0, 0, 0});
    routedRecord(m, 0x22, {0, 0});
    routedRecord(m, 0x23, {0});
    routedRecord(m, 0x24, {0, 0});
    routedRecord(m, 0x25, {0, 0, 0, 0});
    inputRecord(m, input, length);
    return true;
}

Bytes nextInput(const uint8_t *input, size_t length) {
    Bytes m = ROUTED_HEADER;
    routedRecord(&m, 0x10, {AID_ENTER});
    routedRecord(&m, 0x11, {0, 0});
    routedRecord(&m, 0x14, {0});
    inputRecord(&m, input, length);
    return m;
}

} // namespace

extern "C" {

int kova_eci_read_output(const uint8_t *message, size_t length, uint8_t *data, size_t room,
                         size_t *dataLength) {
    *dataLength = 0;
    if (message == nullptr || length < 6 || message[0] < 6 || message[0] > length || message[1] != 0x43 ||
        message[2] != 0x80)
        return KOVA_ECI_EPROTOCOL;
    for (size_t at = message[0]; at < length;) {
        const uint8_t id = message[at];
        const size_t head = id >= 0x10 && id <= 0x80 ? 2 : 3;
        if (length - at < head) return KOVA_ECI_EPROTOCOL;
        const size_t size = head == 2 ? message[at + 1] : get16(message + at + 1);
        if (size < head || size > length - at) return KOVA_ECI_EPROTOCOL;
        if (id == 0x04) {
            const size_t n = size - head;
            // An empty screen travels as the two bytes FF E0.
            const bool empty = n == 2 && message[at + head] == 0xFF && message[at + head + 1] == 0xE0;
            if (!empty) {
                if (n > room) return KOVA_ECI_EPROTOCOL;
                std::memcpy(data, message + at + head, n);
                *dataLength = n;
            }
        }
        at += size;
    }
    return KOVA_ECI_OK;
}

int kova_eci_terminal(KovaEci *c, const char *netName, const char *deviceType, char termId[5]) {
    std::memset(termId, 0, 5);
    Bytes name, device;
    if (!usable(c) || (netName != nullptr && !ebcdicName(netName, 8, &name)) ||
        (deviceType != nullptr && !printableEbcdic(deviceType, DEVTYPE_MAX, &device)))
        return KOVA_ECI_EARG;
    std::vector<std::pair<uint8_t, Bytes>> parms;
    if (netName != nullptr) parms.emplace_back(PARM_NETNAME, name);
    if (deviceType != nullptr) parms.emplace_back(PARM_DEVTYPE, device);
    const uint16_t session = newSession(c);
    Bytes body = attach(CTIN, false);
    const Bytes r = record(installMessage(TERM_INSTALL, parms));
    body.insert(body.end(), r.begin(), r.end());
    if (const int rc = sendBody(c, session, 0x0B, RH2_BB | RH2_CD, body)) return rc;
    const int64_t deadline = nowMs() + ANSWER_MS;
    Bytes reply;
    for (int last = 0; !last;) {
        Bytes m;
        if (const int rc = nextOf(c, session, &m, deadline)) return rc;
        uint8_t data[4096];
        size_t n = 0;
        uint32_t sense = 0;
        const int kind =
            kova_eci_read_message(m.data(), m.size(), session, data, sizeof data, &n, &sense, &last);
        if (kind == 2) return KOVA_ECI_EREFUSED;
        if (kind != 1 || n > sizeof data - reply.size()) return KOVA_ECI_EPROTOCOL;
        reply.insert(reply.end(), data, data + n);
    }
    if (reply.size() < 12 || get32(reply.data()) != 12 || reply[5] != TERM_REPLY) return KOVA_ECI_EPROTOCOL;
    if (reply[7] != 0 || get16(reply.data() + 8) != 0) return KOVA_ECI_EREFUSED;
    const Bytes definition = installRecord(reply, PARM_DEFINITION);
    if (definition.size() < DEFINITION_TERMID + 4) return KOVA_ECI_EPROTOCOL;
    size_t n = 0;
    for (; n < 4 && definition[DEFINITION_TERMID + n] != 0x40; ++n) {
        const char ch = fromEbcdic(definition[DEFINITION_TERMID + n]);
        if (ch == '?') return KOVA_ECI_EPROTOCOL;
        termId[n] = ch;
    }
    return n > 0 ? KOVA_ECI_OK : KOVA_ECI_EPROTOCOL;
}

int kova_eci_start(KovaEci *c, const char *termId, const char *tran, const void *input, int length,
                   KovaEciConv **out) {
    *out = nullptr;
    Bytes tpn, routed;
    if (!usable(c) || !ebcdicName(tran, 4, &tpn) || length < 0 || size_t(length) > INPUT_MAX ||
        (length > 0 && input == nullptr) || termId == nullptr || strnlen(termId, 5) == 0 ||
        strnlen(termId, 5) > 4 ||
        !firstMessage(tran, c->applid, termId, static_cast<const uint8_t *>(input), size_t(length), &routed))
        return KOVA_ECI_EARG;
    auto *conv = new KovaEciConv;
    conv->client = c;
    conv->session = newSession(c);
    Bytes body = attach(tpn, false);
    const Bytes r = record(routed);
    body.insert(body.end(), r.begin(), r.end());
    if (const int rc = sendBody(c, conv->session, 0x0B, RH2_BB | RH2_CD, body)) {
        delete conv;
        return rc;
    }
    *out = conv;
    return KOVA_ECI_OK;
}

int kova_eci_receive(KovaEciConv *conv, void *data, int room, int *dataLength, int *turn, int *ended) {
    *dataLength = 0;
    *turn = *ended = 0;
    if (conv == nullptr || room < 0 || (room > 0 && data == nullptr) || conv->ended || conv->turn)
        return KOVA_ECI_EARG;
    Bytes m;
    if (const int rc = nextOf(conv->client, conv->session, &m, nowMs() + ANSWER_MS)) return rc;
    Bytes routed(MESSAGE_MAX);
    size_t n = 0;
    uint32_t sense = 0;
    int last = 0;
    const int kind = kova_eci_read_message(m.data(), m.size(), conv->session, routed.data(), routed.size(),
                                           &n, &sense, &last);
    if (kind == 0) return KOVA_ECI_EPROTOCOL;
    conv->ended = last != 0 || kind == 2;
    conv->turn = !conv->ended && (m[11] & RH2_CD) != 0;
    *turn = conv->turn;
    *ended = conv->ended;
    if (kind == 2) {
        // The transaction ended abnormally: its abend is said in the region.
        conv->ended = true;
        return KOVA_ECI_EABEND;
    }
    if (n == 0) return KOVA_ECI_OK; // the turn or the end alone
    size_t got = 0;
    if (const int rc =
            kova_eci_read_output(routed.data(), n, static_cast<uint8_t *>(data), size_t(room), &got))
        return rc;
    *dataLength = int(got);
    return KOVA_ECI_OK;
}

int kova_eci_send(KovaEciConv *conv, const void *input, int length) {
    if (conv == nullptr || !conv->turn || conv->ended || length < 0 || size_t(length) > INPUT_MAX ||
        (length > 0 && input == nullptr))
        return KOVA_ECI_EARG;
    const Bytes body = record(nextInput(static_cast<const uint8_t *>(input), size_t(length)));
    conv->turn = false;
    return sendBody(conv->client, conv->session, 0x03, RH2_CD, body);
}

int kova_eci_end(KovaEciConv *conv) {
    if (conv == nullptr) return KOVA_ECI_EARG;
    int rc = KOVA_ECI_OK;
    if (!conv->ended) {
        // A conversation left before its transaction ended: an error with the end of the bracket.
        Bytes fmh7 = {7, 0x07, 0, 0, 0, 0, 0};
        put32(fmh7.data() + 2, SENSE_ABEND);
        rc = sendBody(conv->client, conv->session, 0x0B, 0x01, fmh7);
    }
    delete conv;
    return rc;
}

} // extern "C"
