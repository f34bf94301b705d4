// What the temporary-storage benchmarks on the structured-file backend share: the queue files and the bare
// side's file, defined afresh on the benchmark's cluster as the region template defines the queue files,
// and the bare side's keys.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace benchtsfiles {

// Files TSREC and TSNREC (the region's two queue files) and BARE on file server "bench": false when one
// cannot be made.
inline bool defineFiles(const std::string &conninfo) {
    PGconn *c = PQconnectdb(conninfo.c_str());
    bool made = PQstatus(c) == CONNECTION_OK;
    for (const char *f : {"TSREC", "TSNREC", "BARE"}) {
        if (!made) break;
        PQclear(PQexec(c, ("SELECT kova_jorv.drop_file('bench', '" + std::string(f) + "')").c_str()));
        PGresult *r = PQexec(c, ("SELECT kova_jorv.define_file('bench', '" + std::string(f) +
                                 "', 2, '[[\"KEY\",10,11],[\"DATA\",12,32768]]', "
                                 "'[{\"name\":\"PRIMARY\",\"unique\":true,\"keys\":[[\"KEY\",0]]}]')")
                                    .c_str());
        made = PQresultStatus(r) == PGRES_TUPLES_OK;
        PQclear(r);
    }
    PQfinish(c);
    return made;
}

// The 11-byte key of the bare side's record n.
inline std::string bareKey(uint32_t n) {
    char k[12];
    std::snprintf(k, sizeof k, "B%010u", n);
    return std::string(k, 11);
}

// The region definition's names of the queue files.
template <typename Def> void nameQueueFiles(Def &def) {
    std::snprintf(def.DefaultFileServer, sizeof def.DefaultFileServer, "bench");
    std::snprintf(def.RecTSQFile, sizeof def.RecTSQFile, "TSREC");
    std::snprintf(def.RecTSQIndex, sizeof def.RecTSQIndex, "PRIMARY");
    std::snprintf(def.NonRecTSQFile, sizeof def.NonRecTSQFile, "TSNREC");
    std::snprintf(def.NonRecTSQIndex, sizeof def.NonRecTSQIndex, "PRIMARY");
}

} // namespace benchtsfiles
