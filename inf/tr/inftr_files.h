// Auxiliary and user trace files: the writers that trace generation routes records to. Each takes the file
// state's own mutex (the user writer the process's user-file mutex first); write failures stay inside them
// and never reach the traced function.
#pragma once

#include "inf/tr/inftr_master.h"

// Writes the record to the calling thread's auxiliary trace file, creating its state on the first record.
void InfTR_WriteTraceToAuxFile(InfTR_Record *record);
// Writes the record to the process's task or public user trace file.
void InfTR_WriteTraceToUserFile(InfTR_Record *record);
// Closes an open file for now, remembering its position; the caller holds the state's mutex.
void InfTR_TempCloseTraceFile(InfTR_TraceFile *state);
