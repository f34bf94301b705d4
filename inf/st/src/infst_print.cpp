// A statistics file as text, for kovastat: productions, records and items with the catalogue's titles and
// labels, or one spreadsheet row per item.
#include "inf/st/infst.h"

#include "sup/er/super.h"

#include <cstring>
#include <ctime>
#include <string>

namespace {

// Titles and labels are messages of this set, none of which takes inserts: an id of a damaged file outside
// it would be formatted with inserts that are not there.
constexpr uint32_t TITLE_SET = 179;

// The catalogue text of a title or label, or its id in hex.
std::string textOf(uint32_t id) {
    char text[512];
    uint32_t size = sizeof text;
    if (SUPER_MSG_COMPONENT(id) != TITLE_SET ||
        SupER_GetMessage(text, &size, SUPER_FORMAT_NO_NAME, id) != QMV_OK || text[0] == '\0') {
        std::snprintf(text, sizeof text, "0x%08X", id);
    }
    return text;
}

std::string localTime(uint32_t seconds) {
    const time_t t = time_t(seconds);
    struct tm tm {};
    char text[32];
    if (localtime_r(&t, &tm) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm) == 0)
        return std::to_string(seconds);
    return text;
}

// The record's name: at most 13 characters up to the first NUL, control characters shown as '?'.
std::string nameOf(const InfST_Record &r) {
    const char *p = r.Key;
    std::string name;
    for (size_t i = 0; i < 13 && p[i] != '\0'; ++i)
        name += (unsigned char)p[i] < 0x20 || (unsigned char)p[i] == 0x7F ? '?' : p[i];
    return name;
}

// A spreadsheet field: quoted when it holds a separator, a quote or a line end.
std::string csvField(const std::string &s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

bool isTimeItem(uint32_t id) {
    const uint32_t type = id >> 16;
    return (id & 0xFFFFu) == 0 && (type == INFST_ITEM_START_TIME || type == INFST_ITEM_END_TIME);
}

void printText(FILE *out, const InfST_Record &r) {
    const uint32_t type = r.RecordType >> 16;
    if (type >= INFST_TYPE_INTERVAL && type <= INFST_TYPE_TRAILER) {
        std::fprintf(out, "%s %s", type == INFST_TYPE_TRAILER ? "===" : "\n===", textOf(r.Title).c_str());
        for (uint16_t i = 0; i < r.ItemCount; ++i)
            std::fprintf(out, ", %s %s", textOf(r.Items[i].Label).c_str(),
                         isTimeItem(r.Items[i].Id) ? localTime(r.Items[i].Value).c_str() : "-");
        std::fputc('\n', out);
        return;
    }
    if (type >= INFST_TYPE_SECTION_SUMMARY && type <= INFST_TYPE_SECTION_ONE) {
        std::fprintf(out, "--- %s\n", textOf(r.Title).c_str());
        return;
    }
    const std::string name = nameOf(r);
    std::fprintf(out, "%s%s%s\n", textOf(r.Title).c_str(), name.empty() ? "" : ": ", name.c_str());
    for (uint16_t i = 0; i < r.ItemCount; ++i)
        std::fprintf(out, "    %s = %u\n", textOf(r.Items[i].Label).c_str(), r.Items[i].Value);
}

void printCsv(FILE *out, const InfST_Record &r, uint32_t production) {
    const std::string title = csvField(textOf(r.Title)), name = csvField(nameOf(r));
    for (uint16_t i = 0; i < r.ItemCount; ++i) {
        const std::string value =
            isTimeItem(r.Items[i].Id) ? localTime(r.Items[i].Value) : std::to_string(r.Items[i].Value);
        std::fprintf(out, "%u,%u,%s,%s,0x%08X,%s,%s\n", production, r.RecordType >> 16, title.c_str(),
                     name.c_str(), r.Items[i].Id, csvField(textOf(r.Items[i].Label)).c_str(), value.c_str());
    }
}

} // namespace

KOVA_EXPORT int32_t InfST_PrintFile(FILE *Out, const void *Data, size_t Size, int32_t Csv,
                                    size_t *BadOffset) {
    if (Csv) std::fputs("production,type,title,name,item,label,value\n", Out);
    size_t at = 0;
    uint32_t production = 0;
    InfST_Record r;
    int32_t got;
    while ((got = InfST_ReadRecord(Data, Size, &at, &r)) == 1) {
        const uint32_t type = r.RecordType >> 16;
        if (type >= INFST_TYPE_INTERVAL && type <= INFST_TYPE_SHUTDOWN) ++production;
        if (Csv)
            printCsv(Out, r, production);
        else
            printText(Out, r);
    }
    if (got == 0) return 0;
    if (BadOffset != nullptr) *BadOffset = at;
    return -1;
}
