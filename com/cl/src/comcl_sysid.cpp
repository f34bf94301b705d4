// The system id a connection install gives a partner known only by its LU or application name.
#include "com/cl/comcl.h"

#include <cctype>
#include <cstring>

KOVA_EXPORT void ComCL_DeriveSysIdFromApplId(const char *Name, char *SysId) {
    const size_t n = std::strlen(Name);
    char id[5] = {};
    if (n == 0) {
    } else if (Name[0] == '@' || Name[0] == '$') {
        std::strncpy(id, Name, 4);
    } else if (n == 1) {
        std::memset(id, Name[0], 4);
    } else {
        id[0] = Name[0];
        id[1] = Name[1];
        id[2] = Name[n - 2];
        id[3] = Name[n - 1];
    }
    for (char &c : id)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    std::memcpy(SysId, id, 5);
}
