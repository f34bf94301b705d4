/* What the C programs of real-region tests tell their test: key=value lines, one write each, appended to
 * the file that KOVATEST_NOTES names (servers inherit the environment); and the EIBRESP they read. */
#ifndef KOVANOTES_H
#define KOVANOTES_H

#include "kova_api.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static inline void utx_note_text(const char *key, const char *value) {
    const char *path = getenv("KOVATEST_NOTES");
    char line[256];
    int fd, n;
    if (path == NULL) return;
    n = snprintf(line, sizeof line, "%s=%s\n", key, value);
    fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    if (write(fd, line, (size_t)n) != n) { /* the test sees the key missing */
    }
    close(fd);
}

static inline void utx_note(const char *key, long value) {
    char text[32];
    snprintf(text, sizeof text, "%ld", value);
    utx_note_text(key, text);
}

/* Waits up to seconds for the notes to hold key (another program's or the test's): 1 when they do. */
/* The seconds of the real-time clock the region schedules by: time() reads a coarse clock that can still
 * show the last second for a few milliseconds after the region has seen the next one. */
static inline long utx_seconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (long)now.tv_sec;
}

static inline int utx_await(const char *key, int seconds) {
    const char *path = getenv("KOVATEST_NOTES");
    time_t until = time(NULL) + seconds;
    char line[256];
    size_t n = strlen(key);
    do {
        FILE *f = path != NULL ? fopen(path, "r") : NULL;
        int found = 0;
        while (f != NULL && !found && fgets(line, sizeof line, f) != NULL)
            found = strncmp(line, key, n) == 0 && line[n] == '=';
        if (f != NULL) fclose(f);
        if (found) return 1;
        usleep(20000);
    } while (time(NULL) < until);
    return 0;
}

static inline uint32_t utx_resp(const void *eib) {
    return kova_eib_word(eib, KOVA_EIB_RESP);
}

/* The task number of the EIB's EIBTASKN: packed decimal, the sign in the last half-byte. */
static inline long utx_task_number(const void *eib) {
    const uint8_t *e = (const uint8_t *)eib;
    long task = 0;
    int i;
    for (i = 0; i < 4; ++i) {
        task = task * 10 + (e[KOVA_EIB_TASKN + i] >> 4);
        if (i < 3) task = task * 10 + (e[KOVA_EIB_TASKN + i] & 0x0F);
    }
    return task;
}

/* A program that uses none of the five arguments of its call. */
#define UTX_UNUSED_ARGS(tran, ca, eib, len, label)                                                           \
    ((void)(tran), (void)(ca), (void)(eib), (void)(len), (void)(label))

#endif
