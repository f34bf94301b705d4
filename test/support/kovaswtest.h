// The test switch (kovaswtest.so, built for tests only): the 50 file-control switch operations over small
// in-process files of records, each operation answering a scripted code when one is queued and recording
// every call. Handles and master blocks lie below 4 GiB, as region links need; the state is per process, and
// a handle finds its file by its definition's BaseName.
#pragma once

#include "tas/lu/taslu_switch.h"

#include <cstdint>

// The table, as a switch library's "kovaswld" gives it.
KOVA_EXPORT const TasLU_SwitchTable *kovaswld(void);
// Forgets every file, script, call, hold and handle count.
KOVA_EXPORT void KovaSwTest_Reset(void);
// A file of base name base: organisation (DAMFS_ACCESSORG_*), fixed or variable records of at most
// maxLength bytes, keys of keyLength bytes at offset 0 (KSDS).
KOVA_EXPORT void KovaSwTest_DefineFile(const char *base, int32_t accessOrg, int32_t recordFormat,
                                       uint16_t maxLength, uint16_t keyLength);
// A file whose open answers exactly info (the description a backend gives) and empties it when asked to;
// its records keep the key length of its definition.
KOVA_EXPORT void KovaSwTest_DescribeFile(const char *base, const DamFS_FileInfo *info);
// The arguments of the file's last GetHandleByName from consistency to operation force (7): 1, or 0 when
// there is no such file.
KOVA_EXPORT int32_t KovaSwTest_LastOpen(const char *base, int32_t args[7]);
// The records a file holds.
KOVA_EXPORT uint32_t KovaSwTest_RecordCount(const char *base);
// A record of a file: key (keyLength bytes; an RBA or RRN as 4 bytes for the other organisations), data.
KOVA_EXPORT void KovaSwTest_PutRecord(const char *base, const void *key, uint32_t keyLength, const void *data,
                                      uint32_t length);
// The next call of operation op (its name in the table) answers code without doing anything; 0 lets it
// work as usual. Answers queue up in order.
KOVA_EXPORT void KovaSwTest_Script(const char *op, uint32_t code);
// Calls of op made in this process since the last reset.
KOVA_EXPORT uint32_t KovaSwTest_Count(const char *op);
// A copy of a record of a file: 1 and *out, or 0 when it has none with that key.
KOVA_EXPORT int32_t KovaSwTest_GetRecord(const char *base, const void *key, uint32_t keyLength, char *out,
                                         uint32_t *length);
// While hold is 1, GetHandleByName does not return (a server dies inside it, or another waits for it).
KOVA_EXPORT void KovaSwTest_HoldOpen(int32_t hold);
// Handles made by DupHandle and not yet freed.
KOVA_EXPORT uint32_t KovaSwTest_LiveHandles(void);
