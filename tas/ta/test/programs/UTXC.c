/* A start-up program that writes console lines of 1,000 bytes until the region moves to its next console
 * file (MaxConsoleSize), then notes the file it began on and the one the region writes now. */
#include "utxprog.h"

extern void SupER_ConsoleMessage(const char *line);

/* The region's current console file, from console.nam in the region directory. */
static void current(const char *regionDir, char *name, size_t size) {
    char path[512];
    FILE *f;
    size_t n = 0;
    snprintf(path, sizeof path, "%s/console.nam", regionDir);
    f = fopen(path, "r");
    if (f != NULL) {
        n = fread(name, 1, size - 1, f);
        fclose(f);
    }
    name[n] = '\0';
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static char line[1001], first[256], now[256];
    const char *regionDir = getenv("KOVATEST_REGION_DIR");
    int i;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (regionDir == NULL) return;
    memset(line, 'C', sizeof line - 1);
    current(regionDir, first, sizeof first);
    for (i = 0; i < 200; ++i) {
        SupER_ConsoleMessage(line);
        current(regionDir, now, sizeof now);
        if (strcmp(now, first) != 0) break;
    }
    utx_note_text("console.first", first);
    utx_note_text("console.now", now);
}
