// Dump file names: a four-character code from the kind of dump, the dump number in four digits and ".dmp";
// the continuation number of the file is appended to the path, not to the name.
#include "inf/du/infdu.h"

#include "base/procwords.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>

KOVA_EXPORT char *InfDU_AppendDigits(char *text, int32_t value, uint32_t digits) {
    char *end = text + std::strlen(text);
    uint32_t v = static_cast<uint32_t>(value < 0 ? -static_cast<int64_t>(value) : value);
    for (uint32_t i = digits; i > 0; --i) {
        end[i - 1] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    end[digits] = '\0';
    return end + digits;
}

KOVA_EXPORT void InfDU_NameDump(uint32_t kind, uint16_t number, char *code) {
    static const char *const fixed[] = {"ASRA", "ASRB", "SNAP", "SHUT", "SYSA", "DIRT"};
    InfDU_DumpD *d = InfDU_TaskDumpD();
    char text[6] = {};
    if (kind == 0) {
        std::memcpy(text, d->DumpCode, strnlen(d->DumpCode, 4));
    } else if (kind == 1) {
        SupER_AbToStr(text, TasTA_MyTCA()->Perm.AbendInfo.LatestAbend);
        text[4] = '\0';
    } else if (kind <= 7) {
        std::memcpy(text, fixed[kind - 2], 4);
    }
    std::memcpy(code, text, 5);
    d->FileSeq = 0;
    std::memset(d->FileName, 0, sizeof d->FileName);
    std::memcpy(d->FileName, text, std::strlen(text));
    InfDU_AppendDigits(d->FileName, number, 4);
    std::strcat(d->FileName, ".dmp");
}
