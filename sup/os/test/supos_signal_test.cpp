// Signals in region threads: program checks and converted signals caught as exceptions while the thread
// goes on, the region halt for a signal without an exception, the process-level end with exit code 99,
// and exception names. Dispositions are process-wide, so each case runs in a child process.
#include "sup/os/supos_signal.h"

#include "sup/os/supos_process.h"
#include "sup/pr/suppr_exc.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Through a pointer, so the compiler keeps the call a may-throw site (raise itself is declared nothrow).
int (*volatile raiseSignal)(int) = &raise;
int *volatile nowhere = nullptr;

// In a converter thread: SIGTERM is ignored, SIGABRT becomes exc_SIGIOT_e, a SIGSEGV exc_illaddr_e, and
// the thread carries on after each.
KOVATEST_CHILD(converter_thread) {
    int result = 0;
    std::thread t([&result] {
        SupOS_InstallSignalConverter();
        volatile int caught = 0;
        raiseSignal(SIGTERM);
        TRY {
            raiseSignal(SIGABRT);
        }
        CATCH(exc_SIGIOT_e) {
            caught = caught + 1;
        }
        ENDTRY
        TRY {
            *nowhere = 1;
        }
        CATCH(exc_illaddr_e) {
            caught = caught + 10;
        }
        ENDTRY
        TRY {
            raiseSignal(SIGABRT); // the converter is not used up by the first signal
        }
        CATCH(exc_SIGIOT_e) {
            caught = caught + 100;
        }
        ENDTRY
        result = caught;
    });
    t.join();
    return result == 111 ? 0 : 1;
}

KOVATEST_CHILD(converter_sigint) {
    SupOS_InstallSignalConverter();
    raiseSignal(SIGINT);
    return 1;
}

// A signal reaching the converter after SupOS_Exit recorded a code ends the process with that code.
void abortWhileExiting(int32_t) {
    raiseSignal(SIGABRT);
}
KOVATEST_CHILD(converter_after_exit) {
    SupOS_InstallSignalConverter();
    SupOS_SetHandler(0, abortWhileExiting);
    SupOS_SetNoAbort();
    SupOS_Exit(7);
}

KOVATEST_CHILD(process_handler) {
    SupOS_SigInit();
    if (args.at(0) == "segv") *nowhere = 1;
    raiseSignal(args.at(0) == "int" ? SIGINT : SIGTERM);
    return 1;
}

TEST(SupOSSignal, ConverterThreadCatchesSignalsAndGoesOn) {
    EXPECT_EQ(kovatest::runChild("converter_thread"), 0);
}

TEST(SupOSSignal, SignalWithoutExceptionHaltsTheRegion) {
    EXPECT_EQ(kovatest::runChild("converter_sigint"), 666 % 256);
}

TEST(SupOSSignal, RecordedExitCodeWinsOverConversion) {
    EXPECT_EQ(kovatest::runChild("converter_after_exit"), 7);
}

TEST(SupOSSignal, ProcessHandlerEndsWith99) {
    for (const char *how : {"int", "term", "segv"})
        EXPECT_EQ(kovatest::runChild("process_handler", {how}), 99) << how;
}

TEST(SupOSExceptionNames, ObjectsAndCopiesFindTheirNames) {
    const struct {
        const EXCEPTION *object;
        const char *name;
    } cases[] = {
        {&pthread_cancel_e, "pthread_cancel_e"},
        {&exc_SIGEMT_e, "exc_e_SIGEMT"},
        {&exc_illaddr_e, "exc_e_illaddr"},
        {&exc_uninitexc_e, "exc_e_uninitexc"},
        {&rpc_x_comm_failure, "rpc_x_comm_failure"},
        {&suppr_e_process_error, "SUPPR_EXCEPTION_PROCESS"},
        {&suppr_e_region_error, "SUPPR_EXCEPTION_REGION"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(SupPR_ExceptionToString(c.object), c.name);
        const EXCEPTION copy = *c.object;
        EXPECT_STREQ(SupPR_ExceptionToString(&copy), c.name) << "copy of " << c.name;
    }
    EXCEPTION own;
    exc_init_status(&own, 0x12345678u);
    EXPECT_STREQ(SupPR_ExceptionToString(&own), "kind=0x2130456");
    EXPECT_STREQ(SupPR_ExceptionToString(nullptr), "(no exception)");
}

} // namespace
