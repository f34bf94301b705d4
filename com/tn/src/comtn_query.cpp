#include "com/tn/comtn_query.h"

#include <cstdint>

namespace {

enum : uint8_t {
    WSF = 0xF3,
    SF_READ_PARTITION = 0x01,
    PARTITION_ALL = 0xFF,
    READ_QUERY = 0x02,
    AID_STRUCTURED_FIELD = 0x88,
    QUERY_REPLY = 0x81,
    QR_USABLE_AREA = 0x81,
    QR_COLOUR = 0x86,
    QR_IMPLICIT_PARTITION = 0xA6,
    IMPLICIT_SIZES = 0x01,
};

int word(const std::string &s, size_t at) {
    return (uint8_t(s[at]) << 8) | uint8_t(s[at + 1]);
}

} // namespace

std::string ComTN_ReadPartitionQuery() {
    return {char(WSF), 0x00, 0x05, char(SF_READ_PARTITION), char(PARTITION_ALL), char(READ_QUERY)};
}

bool ComTN_ReadQueryReply(const std::string &record, ComTN_QueryReply *reply) {
    if (record.empty() || uint8_t(record[0]) != AID_STRUCTURED_FIELD) return false;
    int usableLines = 0, usableColumns = 0, alternateLines = 0, alternateColumns = 0;
    bool colour = false;
    for (size_t at = 1; at < record.size();) {
        if (record.size() - at < 4) return false;
        size_t length = size_t(word(record, at));
        if (length == 0) length = record.size() - at; // a field of length 0 runs to the record's end
        if (length < 4 || length > record.size() - at) return false;
        const std::string f = record.substr(at, length);
        at += length;
        if (uint8_t(f[2]) != QUERY_REPLY) continue;
        switch (uint8_t(f[3])) {
        case QR_USABLE_AREA:
            if (f.size() >= 10) usableColumns = word(f, 6), usableLines = word(f, 8);
            break;
        case QR_COLOUR:
            colour = true;
            break;
        case QR_IMPLICIT_PARTITION:
            // Self-defining parameters after two reserved bytes: the sizes' one (length, id, flags) holds
            // the default width and height, then the alternate ones.
            for (size_t p = 6; p + 2 <= f.size();) {
                const size_t n = uint8_t(f[p]);
                if (n < 2 || n > f.size() - p) break;
                if (uint8_t(f[p + 1]) == IMPLICIT_SIZES && n >= 11)
                    alternateColumns = word(f, p + 7), alternateLines = word(f, p + 9);
                p += n;
            }
            break;
        default:
            break;
        }
    }
    const bool alternate = alternateLines > 0 && alternateColumns > 0;
    reply->lines = alternate ? alternateLines : usableLines;
    reply->columns = alternate ? alternateColumns : usableColumns;
    reply->colour = colour;
    return reply->lines > 0 && reply->columns > 0;
}

std::string ComTN_DynamicDeviceType(const ComTN_QueryReply &reply) {
    struct Model {
        char number;
        int lines, columns;
    };
    // Largest screen first.
    static const Model models[] = {{'5', 27, 132}, {'4', 43, 80}, {'3', 32, 80}};
    const std::string family = reply.colour ? "3279-" : "3278-";
    for (const Model &m : models)
        if (reply.columns == m.columns && reply.lines >= m.lines) return family + m.number;
    if (reply.lines >= 24 && reply.columns >= 80) return family + "2";
    return "";
}
