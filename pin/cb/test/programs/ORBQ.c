/* What an ORB support library of the region sees of object request support, as notes: ORBQ looks objects
 * up in the cache and the module add table, makes the gateway reference and notes it; ORBS asks for a
 * system dump (PERFORM SNAP). A later run's notes stand after an earlier one's. */
#include "kovanotes.h"

/* The region library's exports the ORB support calls. */
extern int32_t ComCB_RegFindObject(const char *module, const char *interface, const char *operation, void *out);
extern uint32_t PinCB_RegODLookUp(const char *name, void *entry);
extern uint32_t PinCB_GetAddTableHWM(void);
extern void *PinCB_GetAddEntryFromIndex(uint32_t index);
extern void PinCB_LockAddTable(void);
extern void PinCB_UnlockAddTable(void);
extern void PinCB_InitGatewayIOR(uint16_t supports, uint16_t requires);
extern void *PinCB_Section(void);

enum { ENTRY_SIZE = 1280, KEY_AT = 160, ORB_AREA_AT = 8, IOR_AT = 82 };

/* "rc/key" of a look-up; "1/zeroed" when the answer's buffer was cleared. */
static void find(const char *key, const char *module, const char *interface, const char *operation) {
    unsigned char entry[ENTRY_SIZE];
    char text[64];
    int32_t rc;
    int zero = 1, i;
    memset(entry, 'x', sizeof entry);
    rc = ComCB_RegFindObject(module, interface, operation, entry);
    for (i = 0; i < ENTRY_SIZE; ++i)
        zero = zero && entry[i] == 0;
    snprintf(text, sizeof text, "%d/%.12s", (int)rc, zero ? "zeroed" : (const char *)entry + KEY_AT);
    utx_note_text(key, text);
}

static void lookUp(const char *key, const char *name) {
    unsigned char entry[ENTRY_SIZE];
    char text[64];
    const uint32_t rc = PinCB_RegODLookUp(name, entry);
    snprintf(text, sizeof text, "%08X/%.12s", (unsigned)rc, rc == 0 ? (const char *)entry + KEY_AT : "");
    utx_note_text(key, text);
}

/* The add table's names from index on, in order, comma-separated. */
static void addTable(const char *key, uint32_t index) {
    char text[256] = "";
    void *e;
    PinCB_LockAddTable();
    for (e = PinCB_GetAddEntryFromIndex(index); e != NULL; index++, e = PinCB_GetAddEntryFromIndex(index)) {
        uint32_t name;
        memcpy(&name, e, 4); /* the entry's first word: the region address of its name */
        strncat(text, (const char *)(uintptr_t)name, sizeof text - strlen(text) - 2);
        strcat(text, ",");
    }
    PinCB_UnlockAddTable();
    utx_note_text(key, text);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char hwm[16];
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (strncmp(tran, "ORBS", 4) == 0) {
        PinCA_ArgBlock b = kova_block(KOVA_FN_PERFORM_SNAP, 1u << KOVA_BIT_NOHANDLE);
        kova_api_exec_c(&b);
        utx_note("snap.resp", (long)utx_resp(eib));
        return;
    }
    find("o3", "M1", "I1", "o3");
    find("o1", "M1", "I1", "o1");
    find("m2", "M2", "I1", "");
    lookUp("lookup", "M1::I1");
    lookUp("onecolon", "M1:I1");
    snprintf(hwm, sizeof hwm, "%u", (unsigned)PinCB_GetAddTableHWM());
    utx_note_text("hwm", hwm);
    addTable("added", 0);
    addTable("from2", 2);
    PinCB_InitGatewayIOR(0x66, 0x66);
    {
        uint32_t area;
        memcpy(&area, (const char *)PinCB_Section() + ORB_AREA_AT, 4);
        utx_note_text("ior", (const char *)(uintptr_t)area + IOR_AT);
    }
}
