// What the operations of liboraadmin share: the communication area of the one connection, the statements
// they hand to the SQL runtime, the reporters of the database's error text, and the message ids and
// component of the library.
#pragma once

#include "adm/db/admdb.h"
#include "platform/sqlrt/sqlrt.h"

#include <cstdint>
#include <string>

namespace admdb {

constexpr uint16_t kComponent = 102;

// The communication area of every statement of the library.
SqlRt_Sqlca &sqlca();
// Runs one statement of kind (SQLRT_EXECUTE_DDL with text, SQLRT_COMMIT, ...); returns its SQLCODE.
int32_t run(uint32_t kind, const char *text = nullptr);
// Whether the last statement's text begins with prefix ("ORA-00955").
bool textBegins(const char *prefix);
// The database's error text of the last statement to the console (probe 213) or to destination (probe 27).
void formatOraErrMsg();
void formatOraMessage(const char *destination);

inline const char *orEmpty(const char *s) {
    return s != nullptr ? s : "";
}

// A caller's text as a message insert: cut after 255 characters (with "..."), so that a line always fits.
inline std::string shown(const std::string &text) {
    return text.size() <= 255 ? text : text.substr(0, 255) + "...";
}

} // namespace admdb
