// A client terminal's own dump in the region's dump: fetched over the terminal-client interface into one
// buffer, cut into dump records with the words the region knows in the host's order. The buffer comes from
// a program outside the region: every section and record is bounded by the bytes received, and one that
// does not fit ends the writing (what came before stays written) instead of abending the task being dumped.
#include "ter/sh/tersh.h"
#include "ter/sh/src/tersh_link.h"

#include "inf/du/infdu.h"
#include "platform/dce/dce.h"
#include "reg/te/regte.h"
#include "sup/er/super.h"

#include <cstring>
#include <vector>

namespace {

constexpr uint16_t REC_V1_KIND = 2264, REC_V1_FIRST = 2265, REC_V1_MORE = 2268;
constexpr uint16_t REC_V2_KIND = 2792, REC_V2_FIRST_SECTION = 2793, REC_V2_SECOND_SECTION = 2794,
                   REC_V2_RECORDS = 2796;
constexpr uint32_t V2_FIRST_AT = 8, V2_FIRST_SIZE = 672, V2_SECOND_AT = 680, V2_SECOND_SIZE = 528,
                   V2_RECORDS_AT = 1208;
constexpr uint32_t V1_FIRST_WORDS[] = {24, 356, 360, 372};
constexpr uint32_t V2_FIRST_WORDS[] = {8, 600, 604};
constexpr uint32_t V2_SECOND_WORDS[] = {20, 24, 28, 32, 40, 48, 52, 120, 444, 448, 452, 480, 516, 520};
constexpr uint32_t RECORD_HEADER = 8;

uint32_t be32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

void toHost(uint8_t *p) {
    const uint32_t v = be32(p);
    std::memcpy(p, &v, 4);
}

// The big-endian words at offsets of a section of size bytes, in the host's order; words past the section
// are not there and stay as they are.
template <size_t N> void wordsToHost(uint8_t *section, uint32_t size, const uint32_t (&offsets)[N]) {
    for (uint32_t at : offsets)
        if (at + 4 <= size) toHost(section + at);
}

// Writes the client records of buffer[from, length): each non-empty one (header and data) under the id that
// idOf gives for the count written so far. bigEndian: the headers are converted first.
template <class IdOf>
uint32_t writeRecords(uint8_t *buffer, uint32_t length, uint32_t from, bool bigEndian, IdOf idOf) {
    uint32_t written = 0;
    for (uint32_t at = from; at < length && length - at > RECORD_HEADER;) {
        uint8_t *record = buffer + at;
        if (bigEndian) {
            toHost(record);
            toHost(record + 4);
        }
        uint32_t size;
        std::memcpy(&size, record + 4, 4);
        const uint32_t remaining = length - at - RECORD_HEADER;
        if (size == 0) {
            at += RECORD_HEADER;
            continue;
        }
        if (size > remaining) return TERSH_EDUMP_REFUSED; // also a size that would wrap when 8 is added
        const uint32_t rc = InfDU_Write(idOf(written), record, RECORD_HEADER + size);
        if (rc != 0) return rc;
        ++written;
        at += RECORD_HEADER + size;
    }
    return QMV_OK;
}

} // namespace

KOVA_EXPORT uint32_t TerSH_WriteDump(void *buffer, uint16_t length, uint16_t kind) {
    uint32_t rc = InfDU_Write(REC_V1_KIND, &kind, sizeof kind);
    if (rc != 0) return rc;
    auto *b = static_cast<uint8_t *>(buffer);
    if (length > RECORD_HEADER) {
        const uint32_t first = be32(b + 4);
        const uint32_t data = length - RECORD_HEADER;
        wordsToHost(b + RECORD_HEADER, first < data ? first : data, V1_FIRST_WORDS);
    }
    return writeRecords(b, length, 0, true, [kind](uint32_t written) {
        return uint16_t(written == 0 ? REC_V1_FIRST : REC_V1_MORE + kind);
    });
}

KOVA_EXPORT uint32_t TerEP_WriteDump(void *buffer, uint16_t length, uint16_t kind) {
    uint32_t rc = InfDU_Write(REC_V2_KIND, &kind, sizeof kind);
    if (rc != 0) return rc;
    if (length < V2_RECORDS_AT) return TERSH_EDUMP_REFUSED; // the two sections did not come whole
    auto *b = static_cast<uint8_t *>(buffer);
    wordsToHost(b + V2_FIRST_AT, V2_FIRST_SIZE, V2_FIRST_WORDS);
    if ((rc = InfDU_Write(REC_V2_FIRST_SECTION, b + V2_FIRST_AT, V2_FIRST_SIZE)) != 0) return rc;
    wordsToHost(b + V2_SECOND_AT, V2_SECOND_SIZE, V2_SECOND_WORDS);
    if ((rc = InfDU_Write(REC_V2_SECOND_SECTION, b + V2_SECOND_AT, V2_SECOND_SIZE)) != 0) return rc;
    return writeRecords(b, length, V2_RECORDS_AT, false,
                        [kind](uint32_t) { return uint16_t(REC_V2_RECORDS + kind); });
}

KOVA_EXPORT uint32_t TerSH_ExtractDump(void *IEntry) {
    const auto *entry = static_cast<const RegTE_IEntry *>(IEntry);
    const auto *identity = reinterpret_cast<const TerSH_Identity *>(entry->TerminalDetails);
    char binding[sizeof identity->StringBinding + 1] = {};
    std::memcpy(binding, identity->StringBinding, sizeof identity->StringBinding);
    const uint32_t protocol = identity->Protocol;
    std::vector<uint8_t> buffer(TERSHRPC_BUFFER_MAX);
    volatile uint32_t result = QMV_OK;
    // clang-format off
    TRY
        tersh::Binding b = tersh::freshBinding(binding);
        if (!b) {
            result = TERSH_ECOMMS;
        } else {
            uint16_t length = 0, kind = 0;
            uint32_t status = 0, client;
            if (tersh::versionOne(protocol))
                client = TerSHRpc_ExtractDump(b.Handle, buffer.data(), TERSHRPC_BUFFER_MAX, &length, &kind, &status);
            else
                client = TerSHRpc_ExtractDump2(b.Handle, protocol, buffer.data(), TERSHRPC_BUFFER_MAX, &length, &kind,
                                               &status);
            tersh::release(b);
            if (status != 0) {
                result = TERSH_ECOMMS;
            } else if (client != 0) {
                result = client;
            } else {
                if (length > TERSHRPC_BUFFER_MAX) length = TERSHRPC_BUFFER_MAX;
                result = tersh::versionOne(protocol) ? TerSH_WriteDump(buffer.data(), length, kind)
                                                     : TerEP_WriteDump(buffer.data(), length, kind);
            }
        }
    CATCH(pthread_cancel_e)
        RERAISE;
    CATCH_ALL
        result = INFDU_EDAMAGED;
    ENDTRY
    // clang-format on
    return result;
}
