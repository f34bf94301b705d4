// Program checks: real faults inside a scope become the matching exception, the thread goes on and can fault
// again, a stack overflow is caught on the alternate stack, and a fault outside every scope kills the
// process.

#include "platform/dce/dce.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

// TRY scopes are laid out DCE-style (statements indented under each keyword), which clang-format cannot do.
// clang-format off
namespace {

void null_write() {
    volatile int *volatile p = nullptr;
    *p = 1;
}

// Both operands volatile: with a constant dividend the compiler divides without idiv.
void divide_by_zero() {
    volatile int one = 1, zero = 0;
    volatile int quotient = one / zero;
    (void)quotient;
}

void illegal_instruction() { __builtin_trap(); }

void trace_trap() { asm volatile("int3"); }

// A read of a mapped page that lies past the end of its file.
void bus_error() {
    FILE *f = tmpfile();
    void *page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fileno(f), 0);
    fclose(f);
    volatile char c = *static_cast<volatile char *>(page);
    (void)c;
}

struct Fault {
    const char *name;
    void (*cause)();
    EXCEPTION *expected;
    int signal;
};

const Fault kFaults[] = {
    {"null write", null_write, &exc_illaddr_e, SIGSEGV},
    {"integer divide by zero", divide_by_zero, &exc_aritherr_e, SIGFPE},
    {"illegal instruction", illegal_instruction, &exc_illinstr_e, SIGILL},
    {"trace trap", trace_trap, &exc_SIGTRAP_e, SIGTRAP},
    {"read past end of file", bus_error, &exc_SIGBUS_e, SIGBUS},
};

class ProgramCheck : public testing::Test {
  protected:
    static void SetUpTestSuite() { dce_install_program_check_handlers(); }
};

TEST_F(ProgramCheck, EachFaultBecomesItsExceptionTwiceInARow) {
    for (const Fault &f : kFaults) {
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(testing::Message() << f.name << ", round " << round);
            EXCEPTION *caught = nullptr;
            volatile int signal = 0;
            volatile bool have_context = false;
            TRY
                f.cause();
            CATCH_ALL
                caught = THIS_CATCH;
                signal = dce__scope.fault_signal;
                have_context = dce__scope.fault_context != nullptr;
            ENDTRY
            EXPECT_EQ(caught, f.expected);
            EXPECT_EQ(signal, f.signal);
            EXPECT_TRUE(have_context);
        }
    }
}

TEST_F(ProgramCheck, NullWriteRecordsTheFaultingAddress) {
    void *volatile address = reinterpret_cast<void *>(1);
    TRY
        null_write();
    CATCH(exc_illaddr_e)
        address = dce__scope.fault_address;
    ENDTRY
    EXPECT_EQ(address, nullptr);
}

TEST_F(ProgramCheck, FaultInAHandlerLeavesAfterFinally) {
    volatile int finally_ran = 0;
    volatile int outer_caught = 0;
    EXCEPTION own;
    exc_init_address(&own);
    TRY
        TRY
            exc_raise(&own);
        CATCH(own)
            null_write();
        FINALLY
            finally_ran = 1;
        ENDTRY
    CATCH(exc_illaddr_e)
        outer_caught = 1;
    ENDTRY
    EXPECT_EQ(finally_ran, 1);
    EXPECT_EQ(outer_caught, 1);
}

int return_from_guarded_body() {
    TRY
        return 1;
    ENDTRY
    return 0;
}

// A scope left by return must not stay the jump target: the fault would land in a dead frame.
TEST_F(ProgramCheck, FaultAfterAScopeLeftByReturnGoesToTheLiveScope) {
    volatile int caught = 0;
    TRY
        return_from_guarded_body();
        null_write();
    CATCH(exc_illaddr_e)
        caught = 1;
    ENDTRY
    EXPECT_EQ(caught, 1);
}

volatile int recursion_limit = 1 << 30; // far past any stack

__attribute__((noinline)) int recurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth > recursion_limit) return 0;
    return recurse(depth + 1) + frame[0];
}

// The handler cannot run on the overflowed stack: only the thread's alternate stack lets it catch this.
TEST_F(ProgramCheck, StackOverflowOnAFreshThreadIsCaughtTwice) {
    int caught = 0;
    std::thread t([&caught] {
        for (int round = 0; round < 2; ++round) {
            TRY
                recurse(0);
            CATCH(exc_illaddr_e)
                ++caught;
            ENDTRY
        }
    });
    t.join();
    EXPECT_EQ(caught, 2);
}

void write_marker(int signal, siginfo_t *, void *) {
    char text[64];
    int n = snprintf(text, sizeof text, "unguarded hook saw signal %d\n", signal);
    (void)!write(2, text, static_cast<size_t>(n));
}

TEST_F(ProgramCheck, FaultOutsideEveryScopeCallsTheHookAndKillsTheProcess) {
    EXPECT_EXIT(
        {
            dce_unguarded_fault_hook = write_marker;
            null_write();
        },
        testing::KilledBySignal(SIGSEGV), "unguarded hook saw signal 11");
}

} // namespace
