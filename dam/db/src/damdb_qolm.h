// The Qolm kind's runtime requests: one call of a package with its input and output lists or areas, the
// SQL code in the process's communication area, and the runtime's message text.
#pragma once

#include "damdb_proc.h"

#include <vector>

namespace damdb::qolm {

struct Request {
    const char *package; // a name that lives as long as the process (a literal)
    uint16_t call;
    uint16_t section;
    const char *text = nullptr; // a prepare's statement
    std::vector<SqlRt_QolmHostVar> in = {}, out = {};
    SqlRt_Sqlda *inArea = nullptr, *outArea = nullptr;
    uint32_t cursorMode = SQLRT_CURSOR_BUFFERED, rows = 0; // an OPEN's cursor (SqlRt_QolmCursor)
};
// Starts, sets, calls and stops; the SQL code (also in DamDB_Sqlca).
int32_t run(const Request &r);

} // namespace damdb::qolm
