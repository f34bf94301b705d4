// An administration tool's messages: each a logged line (header, catalogue text and inserts) appended to
// the file the tool names as its destination, or written to standard error when it names none. The file is
// one of the user's own, never reached through a link; one that cannot be used sends the line to standard
// error instead, so no message is lost.
#include "sup/er/super.h"

#include "sup/os/supos_security.h"
#include "sup/er/src/super_int.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>

KOVA_EXPORT uint32_t AdmDB_WriteMessage(const char *destination, SupER_MessageNumber id, uint32_t probe,
                                        ...) {
    constexpr uint32_t kLineSize = 16544;
    char line[kLineSize];
    line[0] = '\0';
    uint32_t room = kLineSize - 2;
    va_list inserts;
    va_start(inserts, probe);
    const uint32_t status = SupER_IGetMessage(line, &room, SUPER_SYSTEM_LOG, SUPER_SYSTEM_LOG,
                                              SUPER_FORMAT_WHOLE, id, probe, inserts);
    va_end(inserts);
    if (status == SUPER_RC_CATALOG_REOPEN) return 1;
    size_t length = strnlen(line, kLineSize - 2);
    line[length++] = '\n';
    int fd = -1;
    if (destination != nullptr && *destination != '\0')
        fd = SupOS_open(destination, O_WRONLY | O_APPEND | O_CREAT, 0600);
    const bool written = fd >= 0 && super::writeAll(fd, line, length);
    if (fd >= 0) close(fd);
    if (written) return 0;
    return super::writeAll(STDERR_FILENO, line, length) ? 0 : 1;
}
