// An administration tool's statements: its own connection, DDL through the translator, and commit,
// rollback and release outside any XA branch. Oracle commits around each DDL statement, while PostgreSQL
// keeps DDL in the transaction and aborts all of it at the first error: each DDL statement therefore runs in
// a transaction of its own, work before it committed first, so one failed statement undoes nothing else.
#include "sqlrt_int.h"

#include <cstring>

namespace sqlrt {
namespace {

// The text of a failed connect without libpq's framing ("connection to server ... failed: FATAL:  ").
std::string reasonOf(const std::string &why) {
    size_t at = why.rfind("FATAL:");
    std::string out = at != std::string::npos ? why.substr(at + 6) : why;
    while (!out.empty() && out.front() == ' ')
        out.erase(out.begin());
    return out.empty() ? "no connection" : out;
}

// A host variable's text: up to its terminator or its length.
std::string textOf(const SqlRt_HostVar &v) {
    if (v.Address == nullptr) return "";
    const char *a = static_cast<const char *>(v.Address);
    return std::string(a, strnlen(a, v.Length));
}

void connectStatement(Connection &c, SqlRt_Statement *s) {
    if (c.branch) {
        setCode(s->Sqlca, -2089, "25000", "the connection belongs to a transaction branch");
        return;
    }
    if (c.pg != nullptr) {
        if (c.inTransaction) PQclear(execSimple(c, "ROLLBACK"));
        dropConnection(c, false);
    }
    std::string user = s->InCount > 0 ? textOf(s->In[0]) : "";
    std::string password = s->InCount > 1 ? textOf(s->In[1]) : "";
    std::string why;
    const int rc = connectAs(c, user.c_str(), password.c_str(), &why);
    if (!password.empty()) explicit_bzero(password.data(), password.size());
    if (rc == XA_OK) return;
    const bool denied = why.find("authentication failed") != std::string::npos ||
                        why.find("no password supplied") != std::string::npos;
    setCode(s->Sqlca, denied ? -1017 : -12541, denied ? "28P01" : "08006", reasonOf(why).c_str());
}

// A failed step: the server's text under the code an Oracle tool expects of DDL.
void ddlFailure(Connection &c, SqlRt_Sqlca *ca, const PGresult *res, bool tablespace) {
    setFailure(c, ca, res);
    const char *state = res != nullptr ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    const char *primary = res != nullptr ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    if (state == nullptr || primary == nullptr) return;
    int32_t code = 0;
    if (std::strcmp(state, "42704") == 0) code = tablespace ? -959 : -1917;
    if (std::strcmp(state, "42501") == 0) code = -1031;
    if (code != 0) setCode(ca, code, state, primary);
}

bool commandOk(PGresult *res) {
    const ExecStatusType st = PQresultStatus(res);
    return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
}

// Commits the open transaction, if any; false with the SQLCA set when the server did not commit it, or
// when whether it did cannot be learnt.
bool commitOpen(Connection &c, SqlRt_Sqlca *ca) {
    return !c.inTransaction || commitAnswered(c, ca) == xapg::Commit::Done;
}

void executeDdl(Connection &c, SqlRt_Statement *s) {
    const DdlPlan plan = translateDdl(s->Text);
    if (plan.code != 0) {
        setCode(s->Sqlca, plan.code, "42601", plan.message.c_str());
        return;
    }
    if (c.branch) {
        setCode(s->Sqlca, -2089, "25000", "COMMIT is not allowed in a transaction branch");
        return;
    }
    if (!commitOpen(c, s->Sqlca)) return;
    PGresult *begin = execOwn(c, Own::Begin);
    const bool begun = PQresultStatus(begin) == PGRES_COMMAND_OK;
    if (!begun) setFailure(c, s->Sqlca, begin);
    PQclear(begin);
    if (!begun) return;
    c.inTransaction = true;
    for (const DdlPlan::Step &step : plan.steps) {
        std::vector<const char *> values;
        for (size_t i = 0; i < step.params.size(); ++i)
            values.push_back(step.nulls[i] ? nullptr : step.params[i].c_str());
        ++sentCounter();
        PGresult *res = PQexecParams(c.pg, step.text.c_str(), int(values.size()), nullptr, values.data(),
                                     nullptr, nullptr, 0);
        const bool ok = commandOk(res);
        if (!ok) ddlFailure(c, s->Sqlca, res, plan.tablespace);
        PQclear(res);
        if (!ok) {
            PQclear(execSimple(c, "ROLLBACK"));
            endTransaction(c);
            return;
        }
    }
    commitOpen(c, s->Sqlca);
}

} // namespace

void adminStatement(Connection &c, SqlRt_Statement *s) {
    switch (s->Kind) {
    case SQLRT_CONNECT:
        connectStatement(c, s);
        return;
    case SQLRT_EXECUTE_DDL:
        executeDdl(c, s);
        return;
    default:
        break;
    }
    if (c.branch) {
        setCode(s->Sqlca, -2089, "25000", "the transaction belongs to a transaction branch");
        return;
    }
    if (s->Kind == SQLRT_ROLLBACK) {
        if (c.inTransaction) PQclear(execSimple(c, "ROLLBACK"));
        endTransaction(c);
        return;
    }
    commitOpen(c, s->Sqlca);
    if (s->Kind == SQLRT_RELEASE) dropConnection(c, false);
}

} // namespace sqlrt
