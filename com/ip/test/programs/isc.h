/* The conversation layer's entries (and the few others) that the intersystem test programs call, as a C
 * program declares them (they are the region library's C entries), and the attribute record an allocate
 * takes. */
#ifndef ISC_H
#define ISC_H

#include "kovanotes.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef struct {
    char PartnerName[37];
    char TransId[65];
    char ModeName[11];
    char UserId[11];
    char Password[11];
    uint32_t SyncLevel, SecurityLevel, Encrypt;
} IscAttributes;

extern uint32_t ComDL_CreateHandle(uint32_t *handle);
extern void ComDL_DestroyHandle(uint32_t handle);
extern uint32_t ComDL_Allocate(void *cd, uint32_t handle, IscAttributes *attributes, uint32_t noWait,
                               uint32_t pipCount, const void *pips, uint32_t *sub);
extern uint32_t ComDL_IntProtToDL(uint32_t handle, uint32_t *sub);
extern uint32_t ComDL_Deallocate(uint32_t handle, uint32_t type, uint32_t *sub);
extern void ComSU_SetSecurity(IscAttributes *attributes, const void *cd);
extern uint32_t ComIP_SendData(uint32_t conv, uint32_t length, const void *data, uint32_t options,
                               uint32_t *rts);
extern uint32_t ComIP_Receive(uint32_t conv, uint32_t max, uint32_t options, void *data, uint32_t *length,
                              uint32_t *rts, uint32_t *wd, uint32_t *wc);
extern uint32_t ComSU_XDQry(int32_t *listenerPid, char *sysId, uint32_t *connectionId, uint32_t *recorded);
extern uint32_t RegCO_GetPtrRun(const char *key, void **entry, int32_t mode);
extern void *TasTA_MyTCA(void);
extern uint32_t RegCO_DeltaIEntry(void *entry, void *status, int32_t mode);

/* The provider conversation of a handle: the third word of its control block (a 32-bit address). */
static inline uint32_t isc_conv(uint32_t handle) {
    return ((const uint32_t *)(uintptr_t)handle)[2];
}

/* The run-time entry of connection key, or 0. */
static inline void *isc_connection(const char *key) {
    void *entry = 0;
    if (RegCO_GetPtrRun(key, &entry, 1) != 0) return 0;
    RegCO_DeltaIEntry(entry, 0, 2);
    return entry;
}

/* The response of an install exchange's reply of got bytes, noted as "<step>.class" and "<step>.code". */
static inline void isc_note_response(const char *step, const uint8_t *reply, uint32_t got) {
    char key[32];
    if (got < 12) return;
    snprintf(key, sizeof key, "%s.class", step);
    utx_note(key, reply[7]);
    snprintf(key, sizeof key, "%s.code", step);
    utx_note(key, reply[8] << 8 | reply[9]);
}

/* A conversation of handle (made here) over connection cd to transaction tpn at sync level sync, for user
 * and password when user is not 0: ComDL_Allocate's code, 0xFFFFFFFF when cd is not defined. */
static inline uint32_t isc_allocate_as(const char *cd, const char *tpn, uint32_t sync, uint32_t noWait,
                                       uint32_t *handle, uint32_t *sub, const char *user,
                                       const char *password) {
    IscAttributes a;
    void *entry = isc_connection(cd);
    memset(&a, 0, sizeof a);
    snprintf(a.PartnerName, sizeof a.PartnerName, "%s", cd);
    snprintf(a.TransId, sizeof a.TransId, "%s", tpn);
    a.SyncLevel = sync;
    if (entry == 0) return 0xFFFFFFFFu;
    ComSU_SetSecurity(&a, entry);
    if (user != 0) {
        snprintf(a.UserId, sizeof a.UserId, "%s", user);
        snprintf(a.Password, sizeof a.Password, "%s", password);
        a.SecurityLevel = 3;
    }
    ComDL_CreateHandle(handle);
    return ComDL_Allocate(entry, *handle, &a, noWait, 0, 0, sub);
}

#endif
