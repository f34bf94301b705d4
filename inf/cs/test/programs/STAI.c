/* INQUIRE STATISTICS as a start-up program: the interval and the recording setting an auto start kept. When
 * the notes hold "damage", it then damages the saved settings: a record of module 53 of 100 bytes, which is
 * not their length, through the region's restart-file writer ("badvalues": one of their length with an
 * interval of 99 hours); when they hold "delete", it deletes the
 * program definition STAS from the run-time store, as a discard does. */
#include "kovanotes.h"

extern uint32_t ConCO_RestWrite(int32_t moduleId, const void *data, uint16_t length);
extern uint32_t RegPR_DeleteRun(const char *key);

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_INQUIRE_STATISTICS, 1u << KOVA_BIT_NOHANDLE);
    uint32_t hrs = 99, mins = 99, recording = 0;
    char text[32];
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    b.ArgTypes[0] = KOVA_OP_INTERVALHRS;
    kova_slot_set_ptr(b.ArgValues[0], &hrs);
    b.ArgTypes[1] = KOVA_OP_INTERVALMINS;
    kova_slot_set_ptr(b.ArgValues[1], &mins);
    b.ArgTypes[2] = KOVA_OP_RECORDING;
    kova_slot_set_ptr(b.ArgValues[2], &recording);
    b.ArgCount = 3;
    kova_api_exec_c(&b);
    snprintf(text, sizeof text, "%u:%u", hrs, mins);
    utx_note_text("i.interval", text);
    utx_note("i.recording", (long)recording);
    if (utx_await("damage", 0)) {
        static const uint8_t junk[100] = {1, 2, 3};
        utx_note("i.damaged", (long)ConCO_RestWrite(53, junk, sizeof junk));
    }
    if (utx_await("badvalues", 0)) { /* the settings' length, an interval of 99 hours */
        uint32_t words[33] = {0};
        words[15] = 1;
        words[16] = 99;
        utx_note("i.damaged", (long)ConCO_RestWrite(53, words, sizeof words));
    }
    if (utx_await("delete", 0)) utx_note("i.deleted", (long)RegPR_DeleteRun("STAS"));
    utx_note("i.done", 1);
}
