// A resource manager of our own for the toolkit's XA tests: it keeps branches in memory, its prepared
// branches also in a file (so they outlive a crashed process), logs every xa_* call, appends each outcome to
// a file, and fails a call on request. Open string: the directory for its files ("prepared", "outcomes",
// "resolved": the outcomes of prepared branches by key). A file "hold-commit.<pid>" or "hold-prepare.<pid>"
// there holds that process's next commit or prepare for ever, after writing the branch's key to "held" (a
// crash staged inside it).
#pragma once

#include "platform/toolkit/ombrix_xa.h"

#include <string>
#include <vector>

extern "C" xa_switch_t *KOVA_XA_Init(void);

namespace testrm {

// The calls since the last reset, as "op(tid)" or "op(tid,FLAG)": tid is the last 4 bytes of the gtrid.
std::vector<std::string> calls();
// Forgets calls, failures and in-memory branches (the files stay), and runs no call apart.
void reset();
// With on, the switch says TMUSEASYNC: a prepare or commit with TMASYNC is made at once and logged with
// ",ASYNC", its answer given by xa_complete (logged "complete").
void apart(bool on);
// The next `times` calls of op ("open", "start", "end", "prepare", "commit", "rollback", "recover") return
// rc.
void fail(const std::string &op, int rc, int times = 1);
// The same manager with a switch that registers dynamically (TMREGISTER): the engine starts no branch of it,
// and work() joins the calling thread's branch as its first statement would.
xa_switch_t *dynamicSwitch();
// The manager's work on the calling thread: ax_reg for rmid, logged "reg(tid)" with ",JOIN" or ",RESUME"
// (",NULL" outside a transaction, "reg=<rc>" when refused); a new branch is kept as xa_start keeps one.
// Returns ax_reg's answer.
int work(int rmid);
// The outcome lines of the directory's file: "commit <tid>" or "rollback <tid>".
std::vector<std::string> outcomes(const std::string &dir);

} // namespace testrm
