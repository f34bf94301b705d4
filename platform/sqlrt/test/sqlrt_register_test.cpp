// The switch under the toolkit's transaction engine, in a process of its own: it registers dynamically, so
// a unit of work that runs nothing here makes no branch (a session lost meanwhile is not even noticed), and
// the first statement, describe or administration call of a unit of work joins its branch, which commits
// and rolls back with it.
#include "platform/toolkit/ombrix_tran.h"
#include "sqlrt_support.h"
#include "test/support/kovatest.h"

#include <functional>

using namespace sqlrttest;

namespace {

std::string key(int n) {
    return std::string("\x00\x00\x00", 3) + char(n);
}
const std::string kData = std::string("\x01\x02\x03\x04\x05\x06", 6);

std::string keysIn(const std::string &table) {
    return kovatest::pgQuery(kovatest::pgConnInfo(),
                             "SELECT coalesce(string_agg(encode(k, 'hex'), ',' ORDER BY k), '-') FROM kova." +
                                 table);
}

// One unit of work on this thread, as the region's task runs one; abort backs it out instead of ending it.
// -1 when body failed.
tran_status_t unitOfWork(const std::function<bool()> &body, bool abort = false) {
    tran_tid_t tid = 0;
    if (tran_Begin(0, &tid) != 0 || threadTid_Begin(tid) != 1) return 1;
    const bool ok = body();
    threadTid_End();
    const tran_status_t status = abort ? tran_Abort(tid) : tran_End(tid);
    return ok ? status : tran_status_t(-1);
}

} // namespace

KOVATEST_CHILD(sqlrt_registered_units) {
    const std::string &region = args[0], &table = args[1];
    KOVATEST_CHILD_CHECK(tran_StandardEnvironment() == 0);
    KOVATEST_CHILD_CHECK(tran_SpecialEnvironment(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) == 0);
    KOVATEST_CHILD_CHECK(tran_Init(1) == 0);
    uint32_t rmid = 0;
    const std::string info = openString(region);
    KOVATEST_CHILD_CHECK(
        tmxa_RegisterRMI(info.c_str(), "", KOVA_XA_Init(), TMXA_SERIALIZE_ALL_OPERATIONS, &rmid) == 0);
    KOVATEST_CHILD_CHECK(tmxa_Init() == 0 && tmxa_OpenRMIs() == 0 && tran_Ready() == 0);
    const std::string insert = "INSERT INTO kova." + table + " (k, d) VALUES (:k, :d)";
    Sql s;
    const auto inserts = [&](int n) {
        return s.run(SQLRT_EXECUTE_STATIC, insert.c_str(), {raw(key(n)), raw(kData)}) == 0;
    };

    // Outside any unit of work a statement runs in the local transaction it begins, which the next unit of
    // work's branch takes over at its first statement: both rows commit with it, neither is seen before.
    KOVATEST_CHILD_CHECK(inserts(1));
    KOVATEST_CHILD_CHECK(unitOfWork([&] { return inserts(2) && keysIn(table) == "-\n"; }) == 0);
    KOVATEST_CHILD_CHECK(keysIn(table) == "00000001,00000002\n");

    // Units of work that run nothing here make no branch: the session the server ended meanwhile is found
    // only by the next statement, which joins its unit of work on a new session.
    SqlRt_WatchSessions(countSessions);
    KOVATEST_CHILD_CHECK(endSessions(region));
    const uint64_t sent = SqlRt_StatementsSent();
    for (int i = 0; i < 3; ++i)
        KOVATEST_CHILD_CHECK(unitOfWork([] { return true; }) == 0);
    KOVATEST_CHILD_CHECK(gLost == 0 && gMade == 0 && SqlRt_StatementsSent() == sent);
    KOVATEST_CHILD_CHECK(unitOfWork([&] { return inserts(3); }) == 0);
    KOVATEST_CHILD_CHECK(gLost == 1 && gMade == 1);
    KOVATEST_CHILD_CHECK(keysIn(table) == "00000001,00000002,00000003\n");

    // A joined branch backs out with its unit of work; the next joins afresh on the same session.
    KOVATEST_CHILD_CHECK(unitOfWork([&] { return inserts(4); }, true) == 0);
    KOVATEST_CHILD_CHECK(keysIn(table) == "00000001,00000002,00000003\n");
    KOVATEST_CHILD_CHECK(unitOfWork([&] { return inserts(4); }) == 0);
    KOVATEST_CHILD_CHECK(keysIn(table) == "00000001,00000002,00000003,00000004\n");

    // An administration call joins as a statement does: the connection is the branch's, the call refused.
    KOVATEST_CHILD_CHECK(unitOfWork([] {
                             Sql admin;
                             return admin.run(SQLRT_COMMIT, nullptr) == -2089;
                         }) == 0);
    KOVATEST_CHILD_CHECK(gLost == 1 && gMade == 1);
    KOVATEST_CHILD_CHECK(tmxa_CloseRMIs() == 0 && tran_Terminate() == 0);
    return 0;
}

TEST(SqlRtRegister, UnitsOfWorkThatRunNothingMakeNoBranchAndTheFirstStatementJoinsCommitsAndRollsBack) {
    const std::string r = region("G"), table = "g41_" + std::to_string(getpid());
    ASSERT_EQ(kovatest::pgQuery(kovatest::pgConnInfo(),
                                "DROP TABLE IF EXISTS kova." + table + "; SELECT kova_dict.define_table('" +
                                    table + "', ARRAY['K','D'], ARRAY['RAW','RAW'], ARRAY[4,6])"),
              "\n");
    EXPECT_EQ(kovatest::runChild("sqlrt_registered_units", {r, table}), 0);
    kovatest::pgQuery(kovatest::pgConnInfo(), "DROP TABLE kova." + table);
}
