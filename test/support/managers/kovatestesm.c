/* A test security manager: logs every call with what it was handed, and answers as the control file says
 * (esm.init, esm.tsl, esm.rsl: the results; esm.rslnull=1: no resource check function; esm.probe: an
 * address whose reading it tries, reporting whether region memory is mapped during the call). */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "kova_esm.h"
#include "testmanager.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

static const char *text(const char *s) {
    return s != NULL ? s : "(null)";
}

/* Whether the probe address can be read now: "data", "EFAULT" or "none" (no probe asked). */
static const char *probe(void) {
    const long address = tm_number("esm.probe", 0);
    if (address == 0) return "none";
    uint32_t word = 0;
    struct iovec local = {&word, sizeof word}, remote = {(void *)(uintptr_t)address, sizeof word};
    if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == (ssize_t)sizeof word) return "data";
    return errno == EFAULT ? "EFAULT" : "error";
}

static void userLine(const char *what, const KOVA_ESMRegionNames *names, const KOVA_ESMUserContext *u) {
    tm_log("%s region=%s release=%s tran=%s remote=%d user=%s principal=%s term=%s program=%s link=%s "
           "probe=%s",
           what, names->RegionName, names->ReleaseNum, u->Transaction->TranId, (int)u->Transaction->Remote,
           u->User, u->User + 9, text(u->Terminal), text(u->Program), text(u->Link), probe());
}

static int32_t tslCheck(const KOVA_ESMRegionNames *names, const KOVA_ESMUserContext *user) {
    userLine("esm.tsl", names, user);
    return (int32_t)tm_number("esm.tsl", 0);
}

static int32_t rslCheck(const KOVA_ESMRegionNames *names, const KOVA_ESMUserContext *user,
                        const void *resource, int32_t resourceClass, const KOVA_ESMWorkAreas *areas,
                        const char *functionCode) {
    userLine("esm.rsl", names, user);
    uint32_t kind = 0;
    if (resourceClass == 1) memcpy(&kind, (const char *)resource + 12, sizeof kind);
    tm_log("esm.rsl class=%d name=%s kind=%u cwalength=%u fn=%02X%02X", (int)resourceClass,
           (const char *)resource, (unsigned)kind, (unsigned)areas->CWALength,
           (unsigned)(uint8_t)functionCode[0], (unsigned)(uint8_t)functionCode[1]);
    return (int32_t)tm_number("esm.rsl", 0);
}

int32_t KOVA_ESM_Init(const KOVA_ESMRegionNames *names, KOVA_ESMFunctions *functions) {
    tm_log("esm.init region=%s release=%s", names->RegionName, names->ReleaseNum);
    functions->TSLCheck = tslCheck;
    functions->RSLCheck = tm_number("esm.rslnull", 0) != 0 ? NULL : rslCheck;
    return (int32_t)tm_number("esm.init", 0);
}
