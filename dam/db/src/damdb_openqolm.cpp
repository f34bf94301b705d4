// The Qolm kind's statement set-up of a server: the six descriptor areas of a file's statements, in the
// order of the Part's steps; a failure releases what was made. The seventh token (the relational kind's
// row identity) stays 0: positioned statements name their cursor.
#include "damdb_qolm.h"

#include "inf/tr/inftr.h"

uint32_t DamDB_SQLOpenASF(DamDB_ASFBlock *asf, const char *tableName, const char *indexName,
                          DamDB_MasterBlock *m) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(ASFPtr=<%p>, FileName=<%s>, IndexName=<%s>, MasterBlockPtr=<%p>)",
                static_cast<void *>(asf), tableName, indexName, static_cast<void *>(m));
    if (already_initialised == 0) {
        if (uint32_t rc = DamDB_SQLInit(); rc != 0) INFTR_RETURN_RC(rc);
        already_initialised = 1;
    }
    uint32_t rc = DamDB_InitBindSqlda(&asf->EqualBindSqlda, DAMDB_STMT_SELECT, 0, m, asf);
    if (rc == 0) rc = DamDB_InitSelectSqlda(&asf->SelectSqlda, m->SqlInfo.StatementText[0].get(), 0, m);
    if (rc == 0) rc = DamDB_InitBindSqlda(&asf->RangeBindSqlda, DAMDB_STMT_SELECTKEYS, 3, m, asf);
    if (rc == 0) rc = DamDB_InitSelectSqlda(&asf->KeySelectSqlda, m->SqlInfo.StatementText[3].get(), 4, m);
    if (rc == 0) rc = DamDB_InitBindSqlda(&asf->InsertBindSqlda, DAMDB_STMT_INSERT, 1, m, asf);
    if (rc == 0) rc = DamDB_InitBindSqlda(&asf->UpdateBindSqlda, DAMDB_STMT_UPDATEROWID, 2, m, asf);
    asf->RowidBindSqlda = 0;
    if (rc != 0) {
        DamDB_SQLCloseASF(asf);
        INFTR_RETURN_RC(rc);
    }
    for (int32_t &slot : asf->StatementSlot)
        slot = -1;
    INFTR_RETURN_RC(0);
}
