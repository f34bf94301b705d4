// The Qolm kind's runtime requests: one call of a package with its input and output lists or areas, the
// SQL code in the process's communication area, and the runtime's message text.
#pragma once

#include "damdb_proc.h"

#include <vector>

namespace damdb::qolm {

struct Request {
    const char *package;
    uint16_t call;
    uint16_t section;
    const char *text = nullptr; // a prepare's statement
    std::vector<SqlRt_QolmHostVar> in = {}, out = {};
    SqlRt_Sqlda *inArea = nullptr, *outArea = nullptr;
};
// Starts, sets, calls and stops; the SQL code (also in DamDB_Sqlca).
int32_t run(const Request &r);
// The runtime's text for the last SQL code, without its newline.
void messageText(char (&out)[1024]);

} // namespace damdb::qolm
