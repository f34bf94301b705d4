/* A debugged transaction's program: notes what the debugger engine of its server was asked (as.calls, "none"
 * without an engine), then switches its own transaction on again, which finds its block in use after an
 * attach and free after a failed one. */
#include "dbtool.h"

#include <dlfcn.h>

typedef const char *(*CallsFn)(void);

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static unsigned char r[DB_REQUEST_SIZE];
    const char *dir = getenv("KOVA_IDEBUG_LIBPATH");
    char path[512];
    void *engine;
    (void)tran;
    (void)ca;
    (void)eib;
    (void)len;
    (void)label;
    snprintf(path, sizeof path, "%s/libkovaidebug.so", dir != NULL ? dir : "");
    engine = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (engine != NULL) {
        CallsFn calls = (CallsFn)dlsym(engine, "KovaIDebugCalls");
        char text[200];
        char *nl;
        snprintf(text, sizeof text, "%s", calls != NULL ? calls() : "none");
        while ((nl = strchr(text, '\n')) != NULL) /* one call a ';' on the note's one line */
            *nl = ';';
        utx_note_text("at.calls", text);
        dlclose(engine);
    } else {
        utx_note_text("at.calls", "none");
    }
    db_switch(r, 0, "DBAT", NULL, "127.0.0.1:8001", getenv("KOVATEST_DBUSER"));
    db_configure(r, "again");
}
