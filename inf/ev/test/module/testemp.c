/* A user monitoring module for the tests, written against kova_emp.h alone. What it does depends on the
 * transaction it is told at Init:
 * - MEI2: Init stops monitoring of the task (code 2, reason 77);
 * - MEBG: WriteRecord hands back 40,000 bytes of user data, more than a record can carry;
 * - any other: WriteRecord hands back a line of what the module saw ("enter=<name>/<trace point>/<data>
 *   word=<user word>"); EnterAPI asks for a record at once (code 3) for trace point 1, accepts others.
 * The user word counts the calls that keep it (Init sets 1); ReStart sets it to 1000, which the region must
 * not keep. */
#include "kova_emp.h"

#include <stdio.h>
#include <string.h>

static char tran[5];
static char line[128];
static char big[40000];
static KOVA_EMP_EnterParms seen;
static int entered;

static uint32_t enterAPI(KOVA_EMP_EnterParms *parms, uint32_t *userWord, uint32_t *reasonCode) {
    (void)reasonCode;
    seen = *parms;
    entered = 1;
    *userWord += 1;
    return parms->TracePoint == 1 ? KOVA_EMP_WRITE_NOW : KOVA_EMP_ACCEPTED;
}

static uint32_t writeRecord(void **userData, uint32_t *userDataLength, void *systemFields,
                            const uint32_t *notSupportable, uint32_t *userWord, uint32_t *reasonCode,
                            const KOVA_EMP_FieldRow *mappingTable) {
    (void)systemFields, (void)notSupportable, (void)reasonCode, (void)mappingTable;
    *userWord += 1;
    if (strcmp(tran, "MEBG") == 0) {
        memset(big, 'b', sizeof big);
        *userData = big;
        *userDataLength = sizeof big;
        return KOVA_EMP_ACCEPTED;
    }
    snprintf(line, sizeof line, "enter=%.8s/%u/%.8s word=%u", entered ? seen.EntryName : "-",
             (unsigned)seen.TracePoint, entered ? (const char *)seen.Data : "-", (unsigned)*userWord);
    *userData = line;
    *userDataLength = (uint32_t)strlen(line);
    return KOVA_EMP_ACCEPTED;
}

static uint32_t reStart(uint32_t flag, uint32_t *userWord, uint32_t *reasonCode) {
    (void)flag, (void)reasonCode;
    *userWord = 1000;
    return KOVA_EMP_ACCEPTED;
}

uint32_t KOVA_EMP_Init(const KOVA_EMP_Names *names, KOVA_EMP_Entries *entries, uint32_t *userWord,
                       uint32_t *reasonCode, void *systemFields, void *eib, const KOVA_EMP_FieldRow *mappingTable) {
    (void)systemFields, (void)eib, (void)mappingTable;
    memcpy(tran, names->TranId, 4);
    tran[4] = '\0';
    entered = 0;
    memset(&seen, 0, sizeof seen);
    if (strcmp(tran, "MEI2") == 0) {
        *reasonCode = 77;
        return KOVA_EMP_STOP;
    }
    entries->EnterAPI = enterAPI;
    entries->WriteRecord = writeRecord;
    entries->ReStart = reStart;
    *userWord = 1;
    return KOVA_EMP_ACCEPTED;
}
