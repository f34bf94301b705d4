// The end of the backend's use in a test or benchmark process whose region ends after it: every ASFBlock
// on the region chain gives back its descriptors (this process's heap), and the process state that names
// region storage (the statement cache) is forgotten, so that the next region of the process starts afresh.
#pragma once

#include "dam/db/damdb.h"
#include "dam/db/src/damdb_proc.h"

namespace damdbtest {

inline void endProcessUse() {
    for (DamDB_MasterBlock *m = DamDB_TheAnchor()->MasterChainHead; m != nullptr; m = m->NextMasterPtr)
        for (DamDB_ASFBlock *a = m->FirstASFPtr; a != nullptr; a = a->NextASFPtr)
            DamDB_SQLCloseASF(a);
    already_initialised = 0;
    damdb::cache = nullptr;
    DamDB_Sqlca = DamDB_SqlcaArea{};
}

} // namespace damdbtest
