// What a received message is, before a side of a routed transaction decides what to do with it.
#include "com/tr/comtr.h"

#include "com/su/comsu.h"

// Steps over the attach header, whose length is 0 when there is none, and judges by bytes 1 to 3
// after it. At least six bytes must follow the header, so a 5-byte message without one gives
// COMTR_KIND_NONE and the reads of h stay inside the message.
KOVA_EXPORT uint32_t ComTR_Xform24Classify(const uint8_t *Message, uint32_t Length) {
    if (Message == nullptr || Length <= 1) return COMTR_KIND_NONE;
    const uint32_t attach = uint32_t(ComSU_FSXDecAttachIn(Message, Length, nullptr));
    if (Length <= attach + 5) return COMTR_KIND_NONE;
    const uint8_t *h = Message + attach;
    if (h[1] == 0x43 && h[2] == 0x80) {
        switch (h[3]) {
        case 0:
            // The same bytes 43 80 00 open both kinds; only an attach header before them marks a
            // start.
            return attach > 0 ? COMTR_KIND_START : COMTR_KIND_TERMIO;
        case 1:
            return COMTR_KIND_TERMDEF_REQUEST;
        case 2:
            return COMTR_KIND_TERMDEF;
        case 3:
            return COMTR_KIND_START;
        default:
            return COMTR_KIND_NONE;
        }
    }
    if ((h[1] == 6 && (h[2] == 8 || h[2] == 10 || h[2] == 0x40)) ||
        (h[1] == 0x43 && (h[2] == 14 || h[2] == 6)))
        return COMTR_KIND_FUNCSHIP;
    return COMTR_KIND_NONE;
}
