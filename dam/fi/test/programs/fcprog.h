/* File control commands of the tests' C programs, each answering its EIBRESP. Records of the key files are
 * "KEY000nn" and 32 bytes of 'a' + n; the number file has 4-byte big-endian keys. */
#ifndef FCPROG_H
#define FCPROG_H

#include "kovanotes.h"

#define FC_FILE_BITS (1u << KOVA_BIT_NOHANDLE | 1u << KOVA_BIT_READ_FILE)

static inline void fc_key(char key[9], int n) {
    snprintf(key, 9, "KEY%05d", n);
}

/* Key n's 40-byte record with fill after the key ('a' + n for the record the test made). */
static inline void fc_record(char rec[41], int n, char fill) {
    fc_key(rec, n);
    memset(rec + 8, fill, 32);
    rec[40] = 0;
}

static inline uint32_t fc_done(PinCA_ArgBlock *b, const void *eib) {
    kova_api_exec_c(b);
    return utx_resp(eib);
}

/* READ FILE(file) INTO(area) RIDFLD(key), with LENGTH(*length) when length is given and UPDATE when asked. */
static inline uint32_t fc_read(const void *eib, const char *file, const char *key, char *area,
                               int16_t *length, int update) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_READ, FC_FILE_BITS | 1u << KOVA_BIT_READ_INTO | 1u << KOVA_BIT_READ_RIDFLD |
                                     (length != NULL ? 1u << KOVA_BIT_READ_LENGTH : 0) |
                                     (update ? 1u << KOVA_BIT_READ_UPDATE : 0));
    kova_slot_set_name(b.ArgValues[KOVA_BIT_READ_FILE], file);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_INTO], area);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_RIDFLD], key);
    if (length != NULL) kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_LENGTH], length);
    return fc_done(&b, eib);
}

/* WRITE FILE(file) FROM(rec) LENGTH(length) RIDFLD(key). */
static inline uint32_t fc_write(const void *eib, const char *file, const char *key, const char *rec,
                                int16_t length) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_WRITE, FC_FILE_BITS | 1u << KOVA_BIT_WRITE_FROM | 1u << KOVA_BIT_WRITE_LENGTH |
                                      1u << KOVA_BIT_WRITE_RIDFLD);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_WRITE_FILE], file);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITE_FROM], rec);
    kova_slot_set16(b.ArgValues[KOVA_BIT_WRITE_LENGTH], length);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITE_RIDFLD], key);
    return fc_done(&b, eib);
}

/* REWRITE FILE(file) FROM(rec) LENGTH(length) of the record the task read for update. */
static inline uint32_t fc_rewrite(const void *eib, const char *file, const char *rec, int16_t length) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_REWRITE,
                                  FC_FILE_BITS | 1u << KOVA_BIT_REWRITE_FROM | 1u << KOVA_BIT_REWRITE_LENGTH);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_REWRITE_FILE], file);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_REWRITE_FROM], rec);
    kova_slot_set16(b.ArgValues[KOVA_BIT_REWRITE_LENGTH], length);
    return fc_done(&b, eib);
}

/* DELETE FILE(file) RIDFLD(key). */
static inline uint32_t fc_delete(const void *eib, const char *file, const char *key) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_DELETE, FC_FILE_BITS | 1u << KOVA_BIT_DELETE_RIDFLD);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_DELETE_FILE], file);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_DELETE_RIDFLD], key);
    return fc_done(&b, eib);
}

/* UNLOCK FILE(file). */
static inline uint32_t fc_unlock(const void *eib, const char *file) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_UNLOCK, FC_FILE_BITS);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_UNLOCK_FILE], file);
    return fc_done(&b, eib);
}

/* STARTBR, RESETBR, READNEXT, READPREV or ENDBR (fn) of browse reqid of file: RIDFLD(rid) where the command
 * has one, INTO(area) when area is given. */
static inline uint32_t fc_browse(const void *eib, int16_t fn, const char *file, void *rid, char *area,
                                 int16_t reqid) {
    PinCA_ArgBlock b = kova_block(fn, FC_FILE_BITS | 1u << KOVA_BIT_READNEXT_REQID |
                                          (fn != KOVA_FN_ENDBR ? 1u << KOVA_BIT_READNEXT_RIDFLD : 0) |
                                          (area != NULL ? 1u << KOVA_BIT_READNEXT_INTO : 0));
    kova_slot_set_name(b.ArgValues[KOVA_BIT_READNEXT_FILE], file);
    kova_slot_set16(b.ArgValues[KOVA_BIT_READNEXT_REQID], reqid);
    if (fn != KOVA_FN_ENDBR) kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READNEXT_RIDFLD], rid);
    if (area != NULL) kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READNEXT_INTO], area);
    return fc_done(&b, eib);
}

/* SYNCPOINT, or SYNCPOINT ROLLBACK. */
static inline uint32_t fc_syncpoint(const void *eib, int rollback) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_SYNCPOINT, 1u << KOVA_BIT_NOHANDLE |
                                                         (rollback ? 1u << KOVA_BIT_SYNCPOINT_ROLLBACK : 0));
    return fc_done(&b, eib);
}

#endif
