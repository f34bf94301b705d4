// The key rule of journal definitions: journals are numbered 01 to 99, written with one or two digits; the
// store keeps every key as two digits so that "7" and "07" name the same journal.
#include "reg/jo/regjo.h"

#include "sup/er/super.h"

#include <cstring>

KOVA_EXPORT int32_t RegJO_ValidateKey(int32_t DBType, char *Key) {
    if (Key == nullptr) return 1;
    // A leading blank of a stanza key, or the NUL the run-time normalisation made of it.
    if (Key[0] == ' ' || (Key[0] == '\0' && Key[1] != '\0' && Key[1] != ' ')) Key[0] = '0';
    if (Key[0] == '\0') {
        if (DBType == 0) return 0;
        SupER_Log(SUPER_CONSOLE, REGJO_MSG_INVALID_KEY, 1, Key);
        return 1;
    }
    if (Key[1] == '\0') {
        Key[1] = Key[0];
        Key[0] = '0';
        Key[2] = '\0';
    }
    if (std::strncmp(Key, "00", 3) == 0) {
        SupER_Log(SUPER_CONSOLE, REGJO_MSG_INVALID_KEY, 2, Key);
        return 1;
    }
    return 0;
}
