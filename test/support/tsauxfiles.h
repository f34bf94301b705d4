// Auxiliary temporary storage of a test region on the test switch: its two queue files (recoverable and not)
// as small record files in process memory, laid out as the queue files are, named in the region definition.
#pragma once

#include "dam/fs/damfs.h"
#include "dam/ts/damts.h"
#include "dam/ts/src/damts_int.h"
#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "test/support/kovaswtest.h"

#include <cstring>

namespace kovatest {

// The description of a file of temporary-storage records.
inline DamFS_FileInfo tsLayout() {
    DamFS_FileInfo i{};
    i.BaseOrg = i.AccessOrg = DAMFS_ACCESSORG_KSDS;
    i.RecordFormat = DAMFS_RECORD_FORMAT_VARIABLE;
    i.MaxRecordLength = 32779;
    i.KeyLen = i.KeySpan = i.KeyFieldLength = DAMTS_KEYSIZE;
    i.KeyFieldCount = 1;
    i.KeyType = 10;
    i.UniqueIndex = 1;
    i.Word48 = 1;
    return i;
}

// The queue files recoverable and nonRecoverable on the test switch, the region's queue files on server
// "srv1", and the switch the process's file control calls.
inline void useAuxFiles(const char *recoverable, const char *nonRecoverable) {
    KovaSwTest_Reset();
    for (const char *f : {recoverable, nonRecoverable}) {
        KovaSwTest_DefineFile(f, DAMFS_ACCESSORG_KSDS, DAMFS_RECORD_FORMAT_VARIABLE, 32779, DAMTS_KEYSIZE);
        const DamFS_FileInfo i = tsLayout();
        KovaSwTest_DescribeFile(f, &i);
    }
    RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord.get();
    std::strcpy(def->DefaultFileServer, "srv1");
    std::strcpy(def->RecTSQFile, recoverable);
    std::strcpy(def->NonRecTSQFile, nonRecoverable);
    DamTS_Area()->RelationalFS = 0; // the structured file server's road: no unit of work needed
    FSSwitchTable = kovaswld();
}

// The task's queue-file handles given back and the switch forgotten.
inline void dropAuxFiles() {
    DamTS_TaskExit(1);
    FSSwitchTable = nullptr;
    KovaSwTest_Reset();
}

} // namespace kovatest
