// Auxiliary and user trace files: the writers that trace generation routes records to, and the names of every
// trace file. A file is a 16-byte header (region and process name) and records back to back; each record's
// sequence is its number within the file. Each writer takes the file state's own mutex (the user writer the
// process's user-file mutex first); write failures stay inside them and never reach the traced function.
#pragma once

#include "inf/tr/inftr_master.h"

// Kinds of trace file (InfTR_GetFileName, InfTR_TraceFile.FileType).
enum : uint32_t {
    INFTR_FILETYPE_FORMATTED = 1,   // a thread's formatted trace (no writer in this system)
    INFTR_FILETYPE_AUX = 2,         // a thread's auxiliary trace file
    INFTR_FILETYPE_DUMP = 3,        // a ring dump
    INFTR_FILETYPE_TASK_USER = 4,   // the task's user trace file
    INFTR_FILETYPE_PUBLIC_USER = 5, // the process's public user trace file
    INFTR_FILETYPE_PIPE = 7,        // the trace-control pipe
};

#define INFTR_FILE_NAME_SIZE 256 // a trace file name's buffer, terminator included

// The header that opens every auxiliary and user trace file (little-endian file format).
struct InfTR_FileHeader {
    char RegionName[8];  // blank-padded
    char ProcessName[8]; // blank-padded
};
KOVA_LAYOUT_SIZE(InfTR_FileHeader, 16);
KOVA_LAYOUT_AT(InfTR_FileHeader, ProcessName, 8);

// The full name of a trace file of type into out (INFTR_FILE_NAME_SIZE bytes), from this process's trace
// area and the master area's directories (the first "%R" or "%r" of a directory is the region name). index is
// the dump number of type 3; types 1 and 2 name the calling thread's file. Returns 0, or nonzero with out
// empty when the process has no trace or the name does not fit. Any other type abends the task (A57A).
int32_t InfTR_GetFileName(char *out, uint32_t type, uint32_t index);

// Writes the record to the calling thread's auxiliary trace file, creating its state on the first record.
// The record's sequence field is set to its number in the file.
void InfTR_WriteTraceToAuxFile(InfTR_Record *record);
// Writes the record to the process's task or public user trace file, which is opened and closed around it.
// A failure switches the process's user trace off (reported).
void InfTR_WriteTraceToUserFile(InfTR_Record *record);

// The steps of the writers; the caller holds the state's mutex. Each leaves the state open, or closed, full
// or error with the system error number kept; a state in the wrong status abends the task (A57A).
// Opens (creating with the region's rights) an uninit or closed auxiliary file; a terminated one stays so.
void InfTR_OpenAuxTraceFile(InfTR_TraceFile *state);
// Opens an uninit or closed user file (type 4 or 5) for appending. A file that already holds data when
// first opened is refused (status error), so an older process's trace is never appended to.
void InfTR_OpenUserTraceFile(InfTR_TraceFile *state);
// Writes the header at the start of an open file: the next record is number 1, at byte 16.
void InfTR_WriteAUXFileHeader(InfTR_TraceFile *state);
// Closes an open file for now, remembering its position, after committing it to disk.
void InfTR_TempCloseTraceFile(InfTR_TraceFile *state);

// Task end, registered on the process's first user trace write: switches the process's user trace off,
// closes its user file and lets the next task choose its file afresh.
void InfTR_UsrTraceStop(uint32_t word);
