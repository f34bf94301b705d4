// The mirror's side of shipped file commands beside the request cycle: the cells a rebuilt command writes
// its results into, and the areas its request took, given back once the reply is sent.
#pragma once

#include <cstdint>

struct PincaOptions;

namespace comfs {

// The mirror's own areas behind the options a request is rebuilt in: the length variable, the count of
// deleted records, a relative byte address or record number, and the SET pointer cell (native).
struct MirrorCells {
    int16_t Length = 0;
    int16_t NumRec = 0;
    uint32_t Rid = 0;
    int16_t Item = 0, NumItems = 0;
    void *Set = nullptr;
};

// Points the options' LENGTH, NUMREC, RIDFLD, ITEM, NUMITEMS and SET at cells (the queue commands use ITEM
// and NUMITEMS).
void presetMirrorCells(PincaOptions *options, MirrorCells *cells);
// Frees the record, key and INTO areas that stage 2 of a file request took for options.
void releaseFileAreas(PincaOptions *options, const MirrorCells *cells);

} // namespace comfs
