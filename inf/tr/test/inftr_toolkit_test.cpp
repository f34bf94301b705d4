// The toolkit's trace set-up: which calls reach the toolkit for each setting of the environment, the event
// that records the external trace flag, and the administration callback that admits only the run-as user.
#include "inf/tr/inftr_control.h"
#include "inf/tr/inftr_toolkit.h"
#include "inf/tr/src/inftr_toolkit_int.h"
#include "inf/tr/test/inftr_fixture.h"
#include "sup/os/supos_names.h"

#include <pwd.h>
#include <unistd.h>

namespace {

using namespace tracetest;

std::vector<std::string> calls;

drav_status_t serverName(const char *name) {
    calls.push_back(std::string("server ") + name);
    return DRAV_OK;
}
drav_status_t addSpecification(const char *text) {
    calls.push_back(std::string("add ") + text);
    return DRAV_OK;
}
drav_status_t destination() {
    calls.push_back("destination");
    return DRAV_OK;
}

const char *const kVariables[] = {"INFTR_DO_NO_OMBRIX", "KOVA_TK_TRACE", "OMBRIX_TRACE_MASK",
                                  "OMBRIX_TRACE_SPEC", "KOVA_TK_TRACE_REDIRECT"};

class ToolkitTrace : public TraceTest {
  protected:
    void SetUp() override {
        TraceTest::SetUp();
        saved_ = inftr::Toolkit;
        inftr::Toolkit.SetServerName = serverName;
        inftr::Toolkit.AddTraceSpecification = addSpecification;
        inftr::Toolkit.InitTraceDestination = destination;
        clearEnvironment();
    }
    void TearDown() override {
        inftr::Toolkit = saved_;
        clearEnvironment();
        TraceTest::TearDown();
    }
    // Empties the call log as well as the environment, so it belongs before the step under test,
    // never between that step and the comparison.
    static void clearEnvironment() {
        for (const char *v : kVariables)
            unsetenv(v);
        calls.clear();
    }
    inftr::ToolkitCalls saved_;
};

TEST_F(ToolkitTrace, EnvironmentDecidesWhichCallsReachTheToolkit) {
    // The specification is added only while neither KOVA_TK_TRACE nor OMBRIX_TRACE_MASK is set,
    // and the destination call follows it. INFTR_DO_NO_OMBRIX suppresses both: its case sets three
    // variables and still expects just "server PROC1".
    struct Case {
        std::vector<const char *> set;
        std::vector<std::string> expected;
    } const cases[] = {
        {{}, {"server PROC1"}},
        {{"OMBRIX_TRACE_SPEC"}, {"server PROC1", "add all=default"}},
        {{"OMBRIX_TRACE_SPEC", "KOVA_TK_TRACE"}, {"server PROC1"}},
        {{"OMBRIX_TRACE_SPEC", "OMBRIX_TRACE_MASK"}, {"server PROC1"}},
        {{"KOVA_TK_TRACE_REDIRECT"}, {"server PROC1", "destination"}},
        {{"OMBRIX_TRACE_SPEC", "KOVA_TK_TRACE_REDIRECT"}, {"server PROC1", "add all=default", "destination"}},
        {{"INFTR_DO_NO_OMBRIX", "OMBRIX_TRACE_SPEC", "KOVA_TK_TRACE_REDIRECT"}, {"server PROC1"}},
    };
    for (const Case &c : cases) {
        clearEnvironment();
        for (const char *v : c.set)
            setenv(v, "", 1);
        InfTR_InitOmbrixTrace("PROC1");
        EXPECT_EQ(calls, c.expected) << c.set.size();
    }
    // Restoring applies the settings without naming the process again.
    clearEnvironment();
    // The value "x" is not handed on: the expected specification is still "all=default".
    setenv("OMBRIX_TRACE_SPEC", "x", 1);
    EXPECT_EQ(InfTR_RestoreOmbrixTrace(), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"add all=default"}));
}

TEST_F(ToolkitTrace, TraceStartRecordsTheExternalTraceFlagAsAnEvent) {
    setLevel(KOVA_COMP_TR, 3); // events of the trace component
    for (const uint32_t external : {1u, 0u}) {
        // Without a fresh ring, the second pass would also find the record of the first, and the
        // count of one would fail.
        resetRing();
        master().TraceFlagExternal = external;
        InfTR_InitOmbrixTrace("PROC1");
        const std::vector<Record> records = ringRecords();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].header.Class, uint32_t(INFTR_CLASS_EVENT));
        // The first data word tells the two settings apart: 13 with the flag at 1, 14 with it at
        // 0.
        EXPECT_EQ(word(records[0].data, 0), external == 1 ? 13u : 14u);
    }
    master().TraceFlagExternal = 0;
}

// Sets the run-as user for the life of the object, then puts the names back.
class RunAsUser {
  public:
    explicit RunAsUser(const char *user) {
        // Both names must be read before SupOS_SetKovaNames replaces them, or the destructor would
        // restore the wrong ones.
        SupOS_GetUserName(0, user_);
        SupOS_GetGroupName(0, group_);
        SupOS_SetKovaNames(user, nullptr);
    }
    ~RunAsUser() { SupOS_SetKovaNames(user_, group_); }

  private:
    char user_[SUPOS_RUNAS_NAME_SIZE] = {}, group_[SUPOS_RUNAS_NAME_SIZE] = {};
};

TEST(ToolkitAdmin, CallbackIsRegisteredAndAdmitsOnlyTheRunAsUser) {
    InfTR_InitAdmin();
    ombrix_authorization_callback_t callback = ombrix_AuthorizationCallback();
    ASSERT_EQ(callback, &InfTR_AuthorizeAdmin);
    const passwd *me = getpwuid(getuid());
    ASSERT_NE(me, nullptr);
    {
        // The enclosing block ends this object before the next is built, so the second one also
        // saves the original names.
        RunAsUser runAs(me->pw_name);
        EXPECT_EQ(callback(uint32_t(getuid()), 0), 1);
        EXPECT_EQ(callback(uint32_t(getuid()) + 1, 0), 0);
        EXPECT_EQ(callback(0xFFFFFFFFu, 0), 0);
    }
    {
        RunAsUser runAs("nosuchkovauser");
        // The process's own user id is refused here, so admission follows the run-as name and not
        // the calling process.
        EXPECT_EQ(callback(uint32_t(getuid()), 0), 0);
    }
    // The registration outlasts the test unless it is withdrawn.
    admin_RegisterAuthorizationCallback(nullptr);
}

} // namespace
