// The two line shapes of the region's logs: the logged line of a catalogue message ("NAME/MSN date time
// region pid/tid tran: text") and the service line ("SERVICE_MESSAGE date time region pid/tid : text").
// Both carry the same time stamp with nanoseconds, so lines of all processes sort by time.
#include "sup/er/src/super_int.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "platform/toolkit/ombrix.h"
#include "tas/ta/tasta_tca.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

constexpr size_t kMaxName = 11;

// " %-4.4s" with the transaction the process runs, or five blanks when it runs none.
void transactionField(char out[6]) {
    const TCA *tca = TasTA_TheTCA;
    if (tca != nullptr && tca->Task.TranId[0] != '\0')
        std::snprintf(out, 6, " %-4.4s", tca->Task.TranId);
    else
        std::memcpy(out, "     ", 6);
}

} // namespace

KOVA_EXPORT uint32_t SupER_IFormatMessage(const char *text, uint32_t length, uint16_t destination,
                                          uint32_t msn, char *output, uint32_t *room) {
    INFTR_ENTRY(KOVA_COMP_SUPER, "(%p, %u, 0x%x, %u, %p, %p)", static_cast<const void *>(text), length,
                destination, msn, static_cast<void *>(output), static_cast<void *>(room));
    if (text == nullptr || output == nullptr || room == nullptr)
        SUPER_FAIL("((Text != NULL) && (Output != NULL) && (Room != NULL))", KOVA_COMP_SUPER, 76, "A57A",
                   SUPER_HALT_TASK, "Invalid - NULL - input");
    const uint32_t limit = *room;
    if (limit <= SUPER_MSG_TEXT_OFFSET)
        SUPER_FAIL("(*Room > SUPER_MSG_TEXT_OFFSET)", KOVA_COMP_SUPER, 77, "A57A", SUPER_HALT_TASK,
                   "Destination buffer too small");
    const size_t textLength = strnlen(text, length);
    size_t nameLength = 0;
    while (nameLength < textLength && nameLength < limit && text[nameLength] != ':')
        ++nameLength;
    if (nameLength > kMaxName)
        SUPER_FAIL("(NameLength <= 11)", KOVA_COMP_SUPER, 78, "A57A", SUPER_HALT_TASK,
                   "QMV[...]s in message too long");

    char stamp[40], tran[6], header[SUPER_MSG_TEXT_OFFSET + 1];
    super::timeStamp(stamp, sizeof stamp);
    transactionField(tran);
    const int n =
        std::snprintf(header, sizeof header, "%.*s/%.*d %s %s %7d/%.4d %s", int(nameLength), text, 4,
                      int(msn), stamp, super::regionName(), int(getpid()), int(drav_ThreadSelf()), tran);
    const uint32_t headerLength = n < 0 ? limit : uint32_t(n);
    if (headerLength >= limit || headerLength >= sizeof header)
        SUPER_FAIL("(HeaderLength < Room)", KOVA_COMP_SUPER, 79, "A57A", SUPER_HALT_TASK,
                   "Output buffer overflow");
    *room = headerLength;

    // The text may lie in output beyond the header: move it into place before the header is written.
    size_t rest = textLength - nameLength;
    const size_t fits = limit - headerLength >= 2 ? limit - headerLength - 2 : 0;
    if (rest > fits) rest = fits;
    std::memmove(output + headerLength, text + nameLength, rest);
    std::memcpy(output, header, headerLength);
    uint32_t end = headerLength + uint32_t(rest);
    if (destination == SUPER_CONSOLE) output[end++] = '\n';
    output[end] = '\0';
    INFTR_EXIT_VALUE(end, 1);
    return end;
}

KOVA_EXPORT uint32_t SupER_ServiceFormatMessage(const char *format, char *buffer, uint32_t size,
                                                va_list args) {
    if (buffer == nullptr || size < 2) return 0;
    char stamp[40];
    super::timeStamp(stamp, sizeof stamp);
    int n = std::snprintf(buffer, size, "SERVICE_MESSAGE %s %s %6d/%.4d      : ", stamp, super::regionName(),
                          int(getpid()), int(drav_ThreadSelf()));
    // Room is kept for the newline in every case.
    size_t used = n < 0 ? 0 : (size_t(n) < size - 1 ? size_t(n) : size - 2);
    if (format != nullptr) {
        va_list copy;
        va_copy(copy, args);
        n = std::vsnprintf(buffer + used, size - 1 - used, format, copy);
        va_end(copy);
        if (n > 0) {
            const size_t text = size_t(n) < size - 1 - used ? size_t(n) : size - 2 - used;
            used += super::escapeControls(buffer + used, text, buffer + used, size - 1 - used, true);
        }
    }
    if (used == 0 || buffer[used - 1] != '\n') buffer[used++] = '\n';
    buffer[used] = '\0';
    return uint32_t(used);
}
