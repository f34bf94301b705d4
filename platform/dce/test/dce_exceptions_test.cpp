// Exception scopes: which clause takes a raise, what runs on the way out, what leaves the scope, and that an
// exception with no scope around it ends the process.

#include "platform/dce/dce.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

// TRY scopes are laid out DCE-style (statements indented under each keyword), which clang-format cannot do.
// clang-format off
namespace {

// Both objects are matched by their own address, so handlers must name these very variables; a
// copy does not match, as the first_copy case further down shows.
EXCEPTION first_error;
EXCEPTION second_error;

// The constructor runs during static initialisation, ahead of main, so both objects are set up
// before any test raises or copies them.
struct MakeObjects {
    MakeObjects() {
        exc_init_address(&first_error);
        exc_init_address(&second_error);
    }
} make_objects;

// The trail records order as well as presence: a clause that is skipped, run twice or run out of
// turn changes the string. CATCH_ALL would match too, but stays silent because an earlier clause
// has already taken the raise.
TEST(ExceptionScope, FirstMatchingClauseTakesTheRaiseAndFinallyRuns) {
    std::string trail;
    EXCEPTION *seen = nullptr;
    TRY
        trail += "body ";
        exc_raise(&first_error);
        trail += "unreachable ";
    CATCH(second_error)
        trail += "second ";
    CATCH(first_error)
        trail += "first ";
        // Kept as a pointer so the check below can show that the handler sees the raised object
        // itself and not a copy.
        seen = THIS_CATCH;
    CATCH_ALL
        trail += "all ";
    FINALLY
        trail += "finally ";
    ENDTRY
    trail += "after";
    EXPECT_EQ(trail, "body first finally after");
    EXPECT_EQ(seen, &first_error);
}

TEST(ExceptionScope, NormalEndRunsOnlyFinally) {
    std::string trail;
    TRY
        trail += "body ";
    CATCH_ALL
        trail += "all ";
    FINALLY
        trail += "finally";
    ENDTRY
    EXPECT_EQ(trail, "body finally");
}

// The inner scope has no clause for first_error, so its FINALLY runs first and its ENDTRY passes
// the raise on. The statement after that ENDTRY must therefore be skipped.
TEST(ExceptionScope, UnclaimedRaiseRunsFinallyThenReachesTheOuterScope) {
    std::string trail;
    TRY
        TRY
            exc_raise(&first_error);
        CATCH(second_error)
            trail += "inner-second ";
        FINALLY
            trail += "inner-finally ";
        ENDTRY
        trail += "unreachable ";
    CATCH(first_error)
        trail += "outer-first";
    ENDTRY
    EXPECT_EQ(trail, "inner-finally outer-first");
}

// CATCH_ALL would match second_error, but a scope already running a handler offers a new raise to
// none of its own clauses. Only its FINALLY still runs, before the outer scope gets second_error.
TEST(ExceptionScope, RaiseInHandlerSkipsLaterClausesAndLeavesAfterFinally) {
    std::string trail;
    TRY
        TRY
            exc_raise(&first_error);
        CATCH(first_error)
            trail += "handler ";
            exc_raise(&second_error);
        CATCH_ALL
            trail += "all ";
        FINALLY
            trail += "finally ";
        ENDTRY
    CATCH(second_error)
        trail += "outer-second";
    ENDTRY
    EXPECT_EQ(trail, "handler finally outer-second");
}

// The body ends normally here, so second_error is the only exception in flight when the inner
// scope is left.
TEST(ExceptionScope, RaiseInFinallyLeavesTheScope) {
    std::string trail;
    TRY
        TRY
            trail += "body ";
        FINALLY
            exc_raise(&second_error);
        ENDTRY
        trail += "unreachable ";
    CATCH(second_error)
        trail += "outer-second";
    ENDTRY
    EXPECT_EQ(trail, "body outer-second");
}

TEST(ExceptionScope, ReraiseAndTheFilterNameTheObjectBeingHandled) {
    EXCEPTION *inner_filter = nullptr;
    EXCEPTION *nested_filter = nullptr;
    EXCEPTION *outer_seen = nullptr;
    TRY
        TRY
            exc_raise(&first_error);
        CATCH_ALL
            inner_filter = NETCALLExceptionFilter();
            // A scope nested in a handler that raises nothing does not hide the object being handled.
            TRY
                nested_filter = NETCALLExceptionFilter();
            ENDTRY
            RERAISE;
        ENDTRY
    CATCH_ALL
        outer_seen = THIS_CATCH;
    ENDTRY
    EXPECT_EQ(inner_filter, &first_error);
    EXPECT_EQ(nested_filter, &first_error);
    EXPECT_EQ(outer_seen, &first_error);
    // With every scope closed nothing is being handled, so the filter gives null again.
    EXPECT_EQ(NETCALLExceptionFilter(), nullptr);
}

// Whether a raise of `raised` is taken by CATCH(handler).
bool caught_by(EXCEPTION *raised, EXCEPTION *handler) {
    bool taken = false;
    // The outer scope's empty CATCH_ALL absorbs a raise the inner clause did not take. Without it
    // a mismatch would end the process instead of returning false.
    TRY
        TRY
            exc_raise(raised);
        CATCH(*handler)
            taken = true;
        ENDTRY
    CATCH_ALL
    ENDTRY
    return taken;
}

TEST(ExceptionScope, StatusObjectsMatchByValueAddressObjectsByIdentity) {
    static EXCEPTION illaddr_copy = exc_illaddr_e;
    // Copied on the first run of this test, when first_error is already initialised: same
    // contents, different address.
    static EXCEPTION first_copy = first_error;
    static EXCEPTION own_status;
    // A separate object given the same status value, so a match can only come from the value.
    exc_init_status(&own_status, exc_aritherr_e.value);
    struct Case {
        EXCEPTION *raised;
        EXCEPTION *handler;
        bool taken;
    } cases[] = {
        {&exc_illaddr_e, &exc_illaddr_e, true},
        {&illaddr_copy, &exc_illaddr_e, true},     // the region's signal converter raises copies
        {&own_status, &exc_aritherr_e, true},      // same status value
        {&exc_illaddr_e, &exc_aritherr_e, false},
        {&first_error, &second_error, false},
        {&first_copy, &first_error, false},        // an address object matches only itself
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "raised " << c.raised << " handler " << c.handler);
        EXPECT_EQ(caught_by(c.raised, c.handler), c.taken);
    }
}

// Leaves the scope without reaching ENDTRY; the 7 tells the caller that the return really happened
// inside the body.
int leave_body_by_return() {
    TRY
        return 7;
    FINALLY
    ENDTRY
    return 0;
}

int leave_handler_by_return() {
    TRY
        exc_raise(&first_error);
    CATCH_ALL
        return 8;
    ENDTRY
    return 0;
}

// True only if the C++ exception got out of the scope and CATCH_ALL did not run. Had the scope
// swallowed it, control would reach the final return and give false.
bool foreign_exception_passes_through() {
    bool handler_ran = false;
    try {
        TRY
            throw std::runtime_error("not a raise");
        CATCH_ALL
            handler_ran = true;
        ENDTRY
    } catch (const std::runtime_error &) {
        return !handler_ran;
    }
    return false;
}

TEST(ExceptionScope, ForeignCxxExceptionPassesEveryClause) { EXPECT_TRUE(foreign_exception_passes_through()); }

TEST(ExceptionScopeDeathTest, RaiseWithNoScopeAbortsWithTheObjectsName) {
    EXPECT_DEATH(exc_raise(&pthread_cancel_e), "Unhandled exception pthread_cancel_e");
}

// Had any of these left its scope on the thread's chain, the raise would find a scope and not abort.
TEST(ExceptionScopeDeathTest, ScopesLeftByReturnOrForeignExceptionAreOffTheChain) {
    // The raise depends on all three helpers giving their expected results. If one does not, the
    // statement finishes without dying and the test fails, so a broken helper cannot pass
    // unnoticed.
    EXPECT_DEATH(
        {
            if (leave_body_by_return() == 7 && leave_handler_by_return() == 8 && foreign_exception_passes_through())
                exc_raise(&first_error);
        },
        "Unhandled exception object");
}

// Unlike a raise with no scope at all, this one enters a scope, finds that first_error does not
// match, and has no outer scope left to go to.
TEST(ExceptionScopeDeathTest, ExceptionNoClauseTakesAbortsAtTheOutermostEndtry) {
    EXPECT_DEATH(
        {
            TRY
                exc_raise(&exc_SIGTRAP_e);
            CATCH(first_error)
            ENDTRY
        },
        "Unhandled exception exc_SIGTRAP_e");
}

} // namespace
