// The key rule of journal definitions: journals are numbered 01 to 99, written with one or two digits; the
// store keeps every key as two digits so that "7" and "07" name the same journal.
#include "reg/jo/regjo.h"

#include "reg/dc/regdc.h"
#include "sup/er/super.h"

#include <cstring>

KOVA_EXPORT int32_t RegJO_ValidateKey(int32_t DBType, char *Key) {
    if (Key == nullptr) return int32_t(REGJO_EINVALID_KEY);
    if (strnlen(Key, 3) > 2) {
        SUPER_HALT_REGION_U5701("strlen(Key) <= 2", 71, 7101, "Unexpected key length");
        return int32_t(REGJO_EINVALID_KEY);
    }
    char given[3];
    std::memcpy(given, Key, 3);
    // A leading blank of a stanza key, or the NUL the run-time normalisation made of it.
    if (Key[0] == ' ' || (Key[0] == '\0' && Key[1] != '\0' && Key[1] != ' ')) Key[0] = '0';
    if (Key[0] == '\0' && DBType == REGDC_DBTYPE_STANZA) return 0;
    if (Key[0] == '\0') {
        Key[0] = '0';
        Key[1] = '0';
    } else if (Key[1] == '\0' || Key[1] == ' ') {
        Key[1] = Key[0];
        Key[0] = '0';
    }
    Key[2] = '\0';
    if (std::strncmp(Key, "00", 3) == 0) {
        SupER_Log(SUPER_CONSOLE, REGJO_MSG_INVALID_KEY, 7102, given);
        return int32_t(REGJO_EINVALID_KEY);
    }
    return 0;
}
