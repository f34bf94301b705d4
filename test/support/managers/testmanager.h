/* What the test managers share: their directory (KOVATEST_MANAGERS: "control" holds key=value answers, read
 * at every call; "calls" receives one line per call) and the reading and writing of those files. */
#ifndef KOVA_TESTMANAGER_H
#define KOVA_TESTMANAGER_H

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The value of key in the control file into out (size bytes), or fallback. */
static inline const char *tm_text(const char *key, const char *fallback, char *out, size_t size) {
    const char *dir = getenv("KOVATEST_MANAGERS");
    char path[512], line[600];
    snprintf(out, size, "%s", fallback);
    if (dir == NULL) return out;
    snprintf(path, sizeof path, "%s/control", dir);
    FILE *f = fopen(path, "r");
    if (f == NULL) return out;
    const size_t n = strlen(key);
    while (fgets(line, sizeof line, f) != NULL) {
        if (strncmp(line, key, n) != 0 || line[n] != '=') continue;
        line[strcspn(line, "\n")] = 0;
        const size_t length = strlen(line + n + 1);
        const size_t kept = length < size ? length : size - 1;
        memcpy(out, line + n + 1, kept);
        out[kept] = 0;
    }
    fclose(f);
    return out;
}

static inline long tm_number(const char *key, long fallback) {
    char text[64];
    tm_text(key, "", text, sizeof text);
    return text[0] != 0 ? strtol(text, NULL, 0) : fallback;
}

static inline void tm_log(const char *format, ...) {
    const char *dir = getenv("KOVATEST_MANAGERS");
    char path[512];
    if (dir == NULL) return;
    snprintf(path, sizeof path, "%s/calls", dir);
    FILE *f = fopen(path, "a");
    if (f == NULL) return;
    va_list ap;
    va_start(ap, format);
    vfprintf(f, format, ap);
    va_end(ap);
    fputc('\n', f);
    fclose(f);
}

#endif
