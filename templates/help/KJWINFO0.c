/* The region's help program KJWINFO0: the help of a key (a transaction id) that the HELP command could not
 * show itself. Its COMMAREA is the key with its NUL (at most 64 bytes). It shows the key's help on the
 * principal terminal, each line a row of 80 columns, and waits for a key so that the user reads it before
 * the caller's screen comes back. A key it has no help for gets a line that says so. */
#include "kova_api.h"

#include <string.h>

enum { COLUMNS = 80, ROWS = 24, KEY_MAX = 63 };

typedef struct Help {
    const char *key;
    const char *lines[8];
} Help;

/* Every transaction of the HTML help's pages has help here too: those this region does not run say so. */
static const Help helps[] = {
    {"CALF", {"CALF", "", "This region has no transaction CALF.", NULL}},
    {"CDCN",
     {"CDCN - DEBUGGER ATTACH", "", "Attaches the debugger to a task as a second, debugging user, who must be",
      "allowed to run the task's transaction.", NULL}},
    {"CADB",
     {"CADB - DEBUG CONFIGURATION", "",
      "Adds a debug configuration (terminal, system, transaction, program, user, display)",
      "to the region's debug records.", NULL}},
    {"CEBR", {"CEBR", "", "This region has no transaction CEBR.", NULL}},
    {"CECI", {"CECI", "", "This region has no transaction CECI.", NULL}},
    {"CEMT",
     {"CEMT", "", "This region has no transaction CEMT.",
      "Programs inquire and set the region's resources with INQUIRE and SET.", NULL}},
    {"CESF", {"CESF", "", "This region has no transaction CESF: sign off with SGOF.", NULL}},
    {"CESN", {"CESN", "", "This region has no transaction CESN: sign on with SGON.", NULL}},
    {"CGWY",
     {"CGWY - GATEWAY CONFIGURATION", "", "Configures the gateways of the region's gateway definitions.",
      "The region runs it itself.", NULL}},
    {"CRTE",
     {"CRTE - TRANSACTION ROUTING", "", "Routes this terminal to a remote region until the routing is cancelled.",
      NULL}},
    {"CSTD", {"CSTD", "", "This region has no transaction CSTD.", NULL}},
    {"CLGV", {"CLGV", "", "This region has no transaction CLGV.", NULL}},
    {"CEDF",
     {"CEDF - EXECUTION DIAGNOSTICS", "", "CEDF              watch this terminal's next transaction here",
      "CEDF id           watch terminal or connection id from this terminal", "CEDF id,OFF       stop watching id",
      "", "In a display: ENTER continues, PF1 help, PF3 ends the session.", NULL}},
    {"SGON",
     {"SGON - SIGN ON", "", "Type your user id and password and press ENTER.",
      "A new password typed beside the old one replaces it.", NULL}},
    {"SGOF", {"SGOF - SIGN OFF", "", "Signs the terminal's user off: the region's default user follows.", NULL}},
};

/* Appends text as one row of the screen, cut or blank-padded to the row's width. */
static size_t put_row(char *screen, size_t at, const char *text) {
    size_t n = strlen(text);
    if (n > COLUMNS) n = COLUMNS;
    memset(screen + at, ' ', COLUMNS);
    memcpy(screen + at, text, n);
    return at + COLUMNS;
}

static void send_screen(const char *screen, size_t length) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_SEND_TEXT, 1u << KOVA_BIT_SEND_TEXT_FROM | 1u << KOVA_BIT_SEND_TEXT_LENGTH |
                                                         1u << KOVA_BIT_SEND_TEXT_ERASE | 1u << KOVA_BIT_SEND_TEXT_FREEKB |
                                                         1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_SEND_TEXT_FROM], screen);
    kova_slot_set16(b.ArgValues[KOVA_BIT_SEND_TEXT_LENGTH], (int16_t)length);
    kova_api_exec_c(&b);
}

/* Waits for the user's key; what was typed is of no interest. */
static void wait_for_key(void) {
    char into[COLUMNS];
    int16_t length = (int16_t)sizeof into;
    PinCA_ArgBlock b = kova_block(KOVA_FN_RECEIVE, 1u << KOVA_BIT_RECEIVE_INTO | 1u << KOVA_BIT_RECEIVE_LENGTH |
                                                       1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RECEIVE_INTO], into);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RECEIVE_LENGTH], &length);
    kova_api_exec_c(&b);
}

void main(const char *tranid, void *commarea, void *eib, uint32_t commlen, int16_t label) {
    char key[KEY_MAX + 1], line[COLUMNS + 1];
    static char screen[ROWS * COLUMNS];
    const Help *help = NULL;
    size_t at = 0, n = 0, i;
    (void)tranid, (void)eib, (void)label;
    /* The key ends at its NUL or the COMMAREA's end, whichever comes first. */
    if (commarea != NULL)
        while (n < commlen && n < KEY_MAX && ((const char *)commarea)[n] != '\0')
            ++n;
    memcpy(key, commarea != NULL ? commarea : "", n);
    key[n] = '\0';
    for (i = 0; i < sizeof helps / sizeof helps[0] && help == NULL; ++i)
        if (strcmp(helps[i].key, key) == 0) help = &helps[i];
    if (help != NULL) {
        for (i = 0; i < 8 && help->lines[i] != NULL; ++i)
            at = put_row(screen, at, help->lines[i]);
    } else {
        strcpy(line, "No help is available for '");
        strncat(line, key, COLUMNS - strlen(line) - 2);
        strcat(line, "'.");
        at = put_row(screen, at, line);
    }
    at = put_row(screen, at, "");
    at = put_row(screen, at, "Press ENTER to return.");
    send_screen(screen, at);
    wait_for_key();
}
