// The external-call request of an RPC client: one record (a single call, little-endian integers) run as the
// mirror CPMI at the client's own terminal through the listener's run call, which waits for the task and
// hands back the reply record the external-call server left as the terminal's output. The record goes 4
// bytes into the request data, the place the listener reads its credentials from; the reply is read within
// the bytes that came.
#include "eci_flows.h"

#include "com/rl/comrl_ifs.h"
#include "com/rl/comrl_rpc.h"
#include "ter/sh/tersh_wire.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <openssl/crypto.h>

using namespace kovaeci;

namespace {

enum : size_t {
    RECORD_AT = 4, // the record in the request data
    AT_FLAGS = 7,
    AT_TYPE = 12,
    AT_LENGTH = 14,
    AT_RC = 18,
    AT_MODE = 20,
    AT_VERSION = 24,
    AT_TRAN = 26,
    AT_ABEND = 30,
    AT_PROGRAM = 38,
    AT_USER = 46,
    AT_PASSWORD = 54,
    HEADER = 102,
    COMMAREA_MAX = COMRL_BUFFER32K - HEADER, // the reply comes back whole in the run's output
};
constexpr int16_t RC_ABEND = -7;

void put16le(uint8_t *at, int16_t v) {
    at[0] = uint8_t(uint16_t(v) & 0xFF);
    at[1] = uint8_t(uint16_t(v) >> 8);
}

void blankField(uint8_t *at, size_t size, const char *text) {
    std::memset(at, ' ', size);
    if (text != nullptr) std::memcpy(at, text, strnlen(text, size));
}

bool name(const char *text, size_t most, bool empty) {
    if (text == nullptr || text[0] == '\0') return empty;
    const size_t n = strnlen(text, most + 1);
    if (n > most) return false;
    for (size_t i = 0; i < n; ++i)
        if (text[i] <= ' ' || text[i] > '~') return false;
    return true;
}

struct Run {
    rpc_binding_handle_t binding;
    char terminal[5];
    ComRL_Buffer_t *in, *details;
    ComRL_Buffer32K_t out;
    ComRL_Buffer1K_t out2;
    char next[5], abend[5], option;
    uint32_t task;
    uint8_t notWaited;
    int result;
};

void runCall(void *p) {
    auto *r = static_cast<Run *>(p);
    char tran[] = "CPMI", none[] = "";
    r->result = ComRL_v1_1_c_epv.ComRL_RunTransaction(r->binding, tran, none, r->terminal, 0, r->in,
                                                      r->details, &r->task, &r->notWaited, r->next,
                                                      &r->option, r->abend, &r->out, &r->out2);
}

ComRL_Buffer_t *counted(size_t n) {
    auto *b = static_cast<ComRL_Buffer_t *>(std::calloc(1, sizeof(ComRL_Buffer_t) + n));
    if (b != nullptr) b->length = uint32_t(n);
    return b;
}

} // namespace

extern "C" {

int kova_eci_read_call_reply(const uint8_t *reply, size_t n, void *commarea, int length, char abend[5],
                             int *returnCode) {
    if (returnCode != nullptr) *returnCode = 0;
    if (abend != nullptr) std::memcpy(abend, "    ", 5);
    if (reply == nullptr || abend == nullptr || n < HEADER || length < 0 ||
        (length > 0 && commarea == nullptr))
        return KOVA_ECI_EPROTOCOL;
    const int16_t code = int16_t(uint16_t(reply[AT_RC] | reply[AT_RC + 1] << 8));
    if (returnCode != nullptr) *returnCode = code;
    std::memcpy(abend, reply + AT_ABEND, 4);
    abend[4] = '\0';
    // The record ends at its COMMAREA's last non-zero byte: the rest is zeros. One longer than the
    // caller's is not its reply.
    if (n - HEADER > size_t(length)) return KOVA_ECI_EPROTOCOL;
    if (length > 0) {
        std::memset(commarea, 0, size_t(length));
        std::memcpy(commarea, reply + HEADER, n - HEADER);
    }
    return code == 0 ? KOVA_ECI_OK : code == RC_ABEND ? KOVA_ECI_EABEND : KOVA_ECI_EREFUSED;
}

int kova_eci_call(KovaEci *client, const char *termId, const char *user, const char *password,
                  const char *program, void *commarea, int length, char abend[5], int *returnCode) {
    if (abend != nullptr) std::memcpy(abend, "    ", 5);
    if (returnCode != nullptr) *returnCode = 0;
    if (!usable(client) || client->rpc == nullptr || rpcListener(client) == nullptr) return KOVA_ECI_EARG;
    if (!name(termId, 4, false) || !name(program, 8, false) || !name(user, 8, true) ||
        (password != nullptr && strnlen(password, 9) > 8) || length < 0 || size_t(length) > COMMAREA_MAX ||
        (length > 0 && commarea == nullptr) || abend == nullptr)
        return KOVA_ECI_EARG;
    const size_t recordSize = HEADER + size_t(length);
    ComRL_Buffer_t *in = counted(RECORD_AT + recordSize);
    ComRL_Buffer_t *details = counted(TERSH_WIRE_SIZE);
    auto *run = static_cast<Run *>(std::calloc(1, sizeof(Run)));
    int rc = KOVA_ECI_ECONNECT;
    if (in != nullptr && details != nullptr && run != nullptr) {
        auto *r = reinterpret_cast<uint8_t *>(in->data) + RECORD_AT;
        const uint32_t total = uint32_t(recordSize);
        std::memcpy(in->data, &total, 4); // the record's length, which the region does not read
        r[AT_FLAGS] = 1;
        put16le(r + AT_TYPE, 0x204);
        put16le(r + AT_LENGTH, int16_t(length));
        put16le(r + AT_MODE, 0);
        put16le(r + AT_VERSION, 1);
        blankField(r + AT_TRAN, 4, "CPMI");
        blankField(r + AT_ABEND, 4, nullptr);
        blankField(r + AT_PROGRAM, 8, program);
        blankField(r + AT_USER, 8, user);
        blankField(r + AT_PASSWORD, 8, password);
        if (length > 0) std::memcpy(r + HEADER, commarea, size_t(length));
        TerSH_WireFields fields = {};
        fields.TermId = termId;
        TerSH_PackDetails(&fields, reinterpret_cast<uint8_t *>(details->data));
        run->binding = rpcListener(client);
        std::snprintf(run->terminal, sizeof run->terminal, "%s", termId);
        run->in = in;
        run->details = details;
        if (ComRL_Guard(runCall, run) != 0) {
            rc = KOVA_ECI_ECONNECT;
        } else if (run->result != COMRL_OK) {
            rc = KOVA_ECI_EREFUSED;
        } else {
            const size_t n = run->out.length <= sizeof run->out.data ? run->out.length : 0;
            const bool abended = run->abend[0] != '\0' && run->abend[0] != ' ';
            if (abended) {
                // The server task ended abnormally (its output is then its end message): its code says why.
                std::memcpy(abend, run->abend, 4);
                rc = KOVA_ECI_EABEND;
            } else {
                rc = kova_eci_read_call_reply(reinterpret_cast<const uint8_t *>(run->out.data), n, commarea,
                                              length, abend, returnCode);
            }
        }
    }
    if (in != nullptr) OPENSSL_cleanse(in->data, in->length);
    std::free(in);
    std::free(details);
    std::free(run);
    return rc;
}

} // extern "C"
