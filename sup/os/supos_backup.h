// Backups of a file that a region start is about to empty (the message queue's file, the statistics file):
// the previous run's contents copied to a file of their own beside it, named by the time of the start.
#pragma once

#include "base/kovabase.h"

#include <cstddef>
#include <string>

// Copies file to file.MM.DD.YY.HH.MM.SS (".N" appended for a further copy within one second), made new
// (O_EXCL, the owner's only), and removes the oldest of file's backups beyond kept (regular files of this
// user only). 0 when the copy is whole; ENOENT when there is no file; another errno when the file cannot
// be read (*backup empty) or the copy cannot be written whole (*backup names it; nothing of it is left).
KOVA_EXPORT int SupOS_BackUpFile(const std::string &file, size_t kept, std::string *backup);
