// The data trace records of the streams the translation takes and gives (screen mapping's events 24 and
// 25), written only when the component's finest class is traced. Screens carry passwords: an outbound
// stream in the ASCII form has the text of its fields whose attribute hides them (non-display) masked;
// any other stream (inbound, or already in EBCDIC) keeps its orders and addresses but not its text.
#include "ter/bm/src/terbm_trace.h"

#include "inf/tr/inftr.h"

#include <vector>

namespace {
constexpr uint16_t COMPONENT = 62;
constexpr uint8_t MASK = '*';

bool hidden(uint8_t attribute) {
    const uint8_t code = attribute < 128 ? TerBM_GraphicToBinary[attribute] : 0;
    return (code & 0x0C) == 0x0C;
}
} // namespace

void TerBM_TraceStream(uint32_t event, const uint8_t *stream, uint32_t length, bool ebcdic, bool maskAll,
                       uint32_t keep) {
    if (!INFTR_WANTED(COMPONENT, INFTR_CLASS_HEX) || stream == nullptr) return;
    std::vector<uint8_t> copy(stream, stream + length);
    const uint8_t *table = ebcdic ? TerBM_EBCDICToASCII : nullptr;
    const bool fromEBCDIC = maskAll; // the attributes decide only for an outbound stream in the ASCII form
    bool dark = maskAll;
    for (uint32_t p = keep < length ? keep : length; p < length;) {
        const uint8_t b = table != nullptr && copy[p] < 0x40 ? table[copy[p]] : copy[p];
        const bool order = table != nullptr ? copy[p] < 0x40 && b < 0x20 : b < 0x20;
        if (!order) {
            if (dark) copy[p] = MASK;
            ++p;
            continue;
        }
        uint32_t n = b < 0x20 ? uint32_t(TerBM_OrderTableASCII[b] > 0 ? TerBM_OrderTableASCII[b] : 1) : 1;
        if (!fromEBCDIC && b == TERBM_SF && p + 1 < length) dark = hidden(copy[p + 1]);
        if (!fromEBCDIC && b == TERBM_SFE && p + 1 < length) {
            const uint32_t pairs = copy[p + 1];
            n = 2 + 2 * pairs;
            dark = false;
            for (uint32_t i = 0; i < pairs && p + 3 + 2 * i < length; ++i)
                if (copy[p + 2 + 2 * i] == 0xC0) dark = hidden(copy[p + 3 + 2 * i]);
        }
        p += n;
    }
    InfTR_TraceEvent(COMPONENT, event, length, copy.data());
}
