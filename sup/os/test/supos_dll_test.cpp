// Dynamic libraries: two small libraries, compiled with the system's C++ compiler when the tests start, are
// loaded by their spellings, queried, described and unloaded; failures of each kind are told apart by the
// message and the symptom they leave; bad arguments abend the task; a failed take-back of region memory
// halts the region.
#include "base/procwords.h"
#include "tas/ta/tasta_tca.h"
#include "sup/er/super.h"
#include "sup/os/supos_dll.h"
#include "sup/os/src/supos_procfs.h"
#include "sup/pr/suppr_exc.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Each function returns its own number, so a call through a resolved address shows which function
// it reached. The C linkage keeps the names unmangled, so that a lookup by plain spelling finds
// them. main is there because a library's region is taken from the mapping that holds it;
// compiling with KOVA_NO_MAIN gives the second library, which has none.
const char kLibrarySource[] = R"(
extern "C" int kova_answer(void) { return 42; }
extern "C" int kova_second(void) { return 7; }
#ifndef KOVA_NO_MAIN
int main() { return 3; }
#endif
)";

// The cast is unchecked: entry must be the address of a function without parameters that returns
// int, and a null address would crash the test program instead of failing one check.
int call(void *entry) {
    return reinterpret_cast<int (*)()>(entry)();
}

// The text becomes a std::string before the local buffer goes out of scope, so callers may keep
// the result.
std::string messageName(SupER_MessageNumber id) {
    char name[SUPER_MSG_NAME_SIZE + 1];
    return SupER_MessageName(id, name);
}

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// Whether a symptom record with diagnostic diag was written. While symptom records are not built, the line
// their placeholder writes stands for a record of any diagnostic.
bool symptomWritten(const std::string &err, const std::string &diag) {
    // A true result therefore need not prove that diag itself was written, but a false one proves
    // that neither text appeared.
    return contains(err, diag) || contains(err, "SupER_StoreSymptom is not built");
}

// The libraries are compiled once and shared by all tests of the suite, hence the static members;
// the region is new for each test. A test that loads a library must also unload it, because others
// check that the library is no longer resident in this process.
class Dll : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/kovadll.XXXXXX";
        // Leaves built false and dir empty: SetUp then fails each test, and the tear-down has
        // nothing to remove.
        if (mkdtemp(tmpl) == nullptr) return;
        // mkdtemp has replaced the X characters in tmpl itself, so the copy must come after the
        // call; lib() below depends on it.
        dir = tmpl;
        kovatest::writeFile(dir + "/lib.cpp", kLibrarySource);
        // A file that exists but that the loader must refuse, as opposed to one that is absent.
        kovatest::writeFile(dir + "/libbroken.so", "not a library\n");
        const std::string source = " " + dir + "/lib.cpp";
        // std::system gives 0 only when the shell ran and the compiler succeeded; both libraries
        // must be built for the suite to run.
        built = std::system(("c++ -shared -fPIC -o " + lib() + source).c_str()) == 0 &&
                std::system(
                    ("c++ -shared -fPIC -DKOVA_NO_MAIN -o " + dir + "/libnomain.so" + source).c_str()) == 0;
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the tear-down.
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
    // A fatal failure here makes googletest skip the test body, so no test goes on without its
    // libraries.
    void SetUp() override { ASSERT_TRUE(built) << "the test libraries could not be compiled with c++"; }

    kovatest::TempRegion region; // a registry file, so that nothing else writes to standard error

    static std::string lib() { return dir + "/libkovadll.so"; }
    static inline std::string dir;
    static inline bool built = false;
};

TEST_F(Dll, LoadsResolvesDescribesAndUnloads) {
    void *handle = nullptr, *entry = nullptr;
    // The fifth argument asks for region memory to be released around the load, the sixth is the
    // log flag. Later lines use handle and entry, hence the fatal assertion.
    ASSERT_EQ(SupOS_LoadDLO2(lib().c_str(), "kova_answer", &handle, &entry, 0, 1), 0u);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(call(entry), 42);
    // RTLD_DEFAULT searches only the global scope, so a library opened with local visibility is
    // not found there although it is loaded.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "kova_answer"), nullptr) << "the library's symbols must stay local";

    void *second = nullptr, *mainEntry = nullptr;
    EXPECT_EQ(SupOS_QueryDLL(&handle, "kova_second", &second), 0u);
    EXPECT_EQ(call(second), 7);
    // Fatal on failure, because the address of main is what the expected region is worked out
    // from.
    ASSERT_EQ(SupOS_QueryDLL(&handle, "main", &mainEntry), 0u);

    SupOS_ModuleData data;
    // The pattern makes the later check of Reserved meaningful: zeros found there were written by
    // the query and are not left over from the stack.
    std::memset(&data, 0x55, sizeof data);
    EXPECT_EQ(SupOS_QueryDLO(handle, &data), 0u);
    EXPECT_STREQ(data.FileName, lib().c_str());
    // The region is the kernel's mapping that holds main, exactly.
    uintptr_t start = 0, end = 0;
    // Gives the bounds of the one mapping around main, with end exclusive: a mapping from 0x7000
    // to 0x9000 would mean Base 0x7000 and Size 0x2000.
    ASSERT_TRUE(supos_proc::mappingOf(reinterpret_cast<uintptr_t>(mainEntry), &start, &end));
    EXPECT_EQ(data.Base, start);
    EXPECT_EQ(data.Size, end - start);
    EXPECT_TRUE(
        std::all_of(data.Reserved, data.Reserved + sizeof data.Reserved, [](uint8_t b) { return b == 0; }));

    EXPECT_EQ(SupOS_UnloadDLO(&handle, 0), 0u);
    // With RTLD_NOLOAD dlopen only finds a library that is already resident, so null shows that
    // the last reference is gone.
    EXPECT_EQ(dlopen(lib().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "still loaded";
}

TEST_F(Dll, LibraryWithoutMainIsDescribedWithoutRegion) {
    void *handle = nullptr, *entry = nullptr;
    ASSERT_EQ(SupOS_LoadDLO2((dir + "/libnomain.so").c_str(), "kova_answer", &handle, &entry, 0, 1), 0u);
    SupOS_ModuleData data;
    // Filled with a non-zero pattern so that the zero Base and Size below must come from the
    // query. Having no main is no error: the call still returns 0 and gives the file name.
    std::memset(&data, 0x55, sizeof data);
    EXPECT_EQ(SupOS_QueryDLO(handle, &data), 0u);
    EXPECT_EQ(std::string(data.FileName), dir + "/libnomain.so");
    EXPECT_EQ(data.Base, 0u);
    EXPECT_EQ(data.Size, 0u);
    EXPECT_EQ(SupOS_UnloadDLO(&handle, 0), 0u);
}

TEST_F(Dll, PathSpellingsLoadTheSameLibrary) {
    std::string backslashed = lib();
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    for (const std::string &path : {backslashed, dir + "/libkovadll.dll", dir + "/libkovadll.DLL"}) {
        void *handle = nullptr, *entry = nullptr;
        ASSERT_EQ(SupOS_LoadDLO2(path.c_str(), "kova_answer", &handle, &entry, 0, 1), 0u) << path;
        EXPECT_EQ(call(entry), 42) << path;
        // Unloading in each round makes the next spelling start without a resident library.
        EXPECT_EQ(SupOS_UnloadDLO(&handle, 0), 0u) << path;
    }
    // A bare name goes through the loader's own search.
    void *handle = nullptr, *entry = nullptr;
    ASSERT_EQ(SupOS_LoadDLO2("libm.so.6", "cos", &handle, &entry, 0, 1), 0u);
    // The cosine of 0 is exactly 1, so the doubles may be compared for equality.
    EXPECT_EQ(reinterpret_cast<double (*)(double)>(entry)(0.0), 1.0);
    EXPECT_EQ(SupOS_UnloadDLO(&handle, 0), 0u);
}

TEST_F(Dll, LoadFailuresLeaveMessageAndSymptomAsTheLogFlagSays) {
    const std::string loadFailed = messageName(0x0E801005);
    // Flag 1 gives message and symptom for each path tried with it. Flag 0 is silent for an absent
    // library, but a file that is there and cannot be loaded still leaves a symptom. Flag 2 is
    // silent for a path whose directory is missing. The last path is a slash and PATH_MAX letters,
    // 4097 characters on Linux, and so longer than a path may be.
    const struct Case {
        std::string path;
        int32_t log;
        bool message, symptom;
    } cases[] = {
        {dir + "/libmissing.so", 0, false, false}, // an optional library that is not there: silent
        {"libkovamissing.so", 0, false, false},
        {dir + "/libmissing.so", 1, true, true},
        {dir + "/libbroken.so", 0, false, true}, // there but not loadable: a symptom all the same
        {dir + "/libbroken.so", 1, true, true},
        {dir + "/nodir/libx.so", 2, false, false},
        {"/" + std::string(PATH_MAX, 'a'), 1, true, true},
    };
    for (const Case &c : cases) {
        // Each pointer holds its own address, a value no load would produce, so finding it
        // unchanged afterwards proves that a failed load does not write its outputs.
        void *handle = &handle, *entry = &entry;
        testing::internal::CaptureStderr();
        const uint32_t rc = SupOS_LoadDLO2(c.path.c_str(), "kova_answer", &handle, &entry, 0, c.log);
        const std::string err = testing::internal::GetCapturedStderr();
        // Cut to 80 characters because the overlong path would otherwise flood the failure output.
        const std::string label = c.path.substr(0, 80) + " log " + std::to_string(c.log);
        EXPECT_EQ(rc, SUPOS_DLL_LOAD_FAILED) << label;
        EXPECT_EQ(handle, &handle) << label;
        EXPECT_EQ(entry, &entry) << label;
        EXPECT_EQ(contains(err, loadFailed), c.message) << label << "\n" << err;
        EXPECT_EQ(symptomWritten(err, "load failed"), c.symptom) << label << "\n" << err;
        // The checks above look only for known texts; comparing with the empty string also catches
        // any other output in the silent cases.
        if (!c.message && !c.symptom) {
            EXPECT_EQ(err, "") << label;
        }
    }
}

TEST_F(Dll, MissingEntryPointUnloadsTheLibraryAgain) {
    void *handle = &handle, *entry = &entry;
    testing::internal::CaptureStderr();
    // The library itself loads, only the name is absent. The log flag is 0, yet message and
    // symptom are both expected: the flag does not silence this failure.
    EXPECT_EQ(SupOS_LoadDLO2(lib().c_str(), "kova_absent", &handle, &entry, 0, 0), SUPOS_DLL_LOAD_FAILED);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(handle, &handle);
    EXPECT_EQ(entry, &entry);
    EXPECT_TRUE(contains(err, messageName(0x0E802009))) << err;
    EXPECT_TRUE(symptomWritten(err, "entry point not found")) << err;
    // The caller got no handle and could not unload anything, so the load must drop its own
    // reference when the lookup fails.
    EXPECT_EQ(dlopen(lib().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "still loaded";
}

TEST_F(Dll, QueryAndUnloadFailuresAreReportedNotCrashes) {
    void *handle = nullptr, *entry = nullptr;
    ASSERT_EQ(SupOS_LoadDLO2(lib().c_str(), "kova_answer", &handle, &entry, 0, 1), 0u);
    const std::string handleFailed = messageName(0x0E804011);
    void *null = nullptr;
    // Each row spoils one thing: an unknown name, a null name, no place for the result, a null
    // handle, and no handle pointer. The library stays loaded throughout, so a failed query must
    // not disturb a good handle.
    const struct Case {
        void **handleP;
        const char *name;
        bool withResult;
    } cases[] = {
        {&handle, "kova_absent", true}, {&handle, nullptr, true},       {&handle, "kova_second", false},
        {&null, "kova_second", true},   {nullptr, "kova_second", true},
    };
    for (const Case &c : cases) {
        void *address = &address;
        testing::internal::CaptureStderr();
        // The code is the load failure one, although a query loads nothing; callers cannot tell
        // the two apart by the return value.
        EXPECT_EQ(SupOS_QueryDLL(c.handleP, c.name, c.withResult ? &address : nullptr),
                  SUPOS_DLL_LOAD_FAILED);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(address, &address);
        EXPECT_TRUE(contains(err, handleFailed)) << err;
        // A null name is expected in the message as "(null)". The substitution is needed here too,
        // since a std::string must not be built from a null pointer.
        EXPECT_TRUE(contains(err, std::string("GetProcAddress failed for ") + (c.name ? c.name : "(null)")))
            << err;
    }
    // The cast gives both elements the type void **, without which the list's element type could
    // not be deduced.
    for (void **handleP : {static_cast<void **>(nullptr), &null}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(SupOS_UnloadDLO(handleP, 0), SUPOS_DLL_UNLOAD_FAILED);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(contains(err, handleFailed)) << err;
        EXPECT_TRUE(symptomWritten(err, "unload failed")) << err;
    }
    // The handle still works after all the failures; without this unload, the library would remain
    // resident for tests that expect it gone.
    EXPECT_EQ(SupOS_UnloadDLO(&handle, 0), 0u);
}

TEST_F(Dll, BadArgumentsAbendTheTask) {
    void *handle = nullptr, *entry = nullptr;
    const std::string path = lib();
    // One argument is bad in each row and the others are good, so the diagnostic can only come
    // from the check for that argument.
    const struct Case {
        const char *path, *entryName;
        void **handleP, **entryP;
        const char *diag;
    } cases[] = {
        {nullptr, "kova_answer", &handle, &entry, "NULL Path argument."},
        {"", "kova_answer", &handle, &entry, "Empty Path argument."},
        {path.c_str(), nullptr, &handle, &entry, "NULL EntryPointName argument."},
        {path.c_str(), "", &handle, &entry, "Empty EntryPointName argument."},
        {path.c_str(), "kova_answer", nullptr, &entry, "NULL HandleP argument."},
        {path.c_str(), "kova_answer", &handle, nullptr, "NULL EntryPointAddressP argument."},
    };
    for (const Case &c : cases) {
        // Declared anew in each round, so an abend in one row cannot count for the next; volatile
        // makes the read after ENDTRY take the value from memory.
        volatile bool abended = false;
        testing::internal::CaptureStderr();
        TRY {
            SupOS_LoadDLO2(c.path, c.entryName, c.handleP, c.entryP, 0, 1);
        }
        // Reached only if the call raised this exception; after a normal return the flag stays
        // false and the row fails.
        CATCH(suppr_e_process_error) {
            abended = true;
        }
        ENDTRY
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(abended) << c.diag;
        EXPECT_TRUE(contains(err, c.diag)) << err;
    }
    // All rows share this variable, which starts as null, so one check at the end covers them all.
    EXPECT_EQ(handle, nullptr) << "nothing may be loaded after a failed check";

    volatile bool abended = false;
    testing::internal::CaptureStderr();
    // The handle is null as well, yet the data pointer is the argument that must be reported.
    TRY {
        SupOS_QueryDLO(nullptr, nullptr);
    }
    CATCH(suppr_e_process_error) {
        abended = true;
    }
    ENDTRY
    EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "NULL DataP argument."));
    EXPECT_TRUE(abended);
}

TEST_F(Dll, ReleaseWithoutRegionMemoryLoadsAsUsual) {
    // The precondition of the test: with region memory attached, the release flag passed below
    // would have something to detach.
    ASSERT_FALSE(ConCO_RegionMemoryAttached());
    void *handle = nullptr, *entry = nullptr;
    ASSERT_EQ(SupOS_LoadDLO2(lib().c_str(), "kova_answer", &handle, &entry, 1, 1), 0u);
    EXPECT_EQ(call(entry), 42);
    EXPECT_EQ(SupOS_UnloadDLO(&handle, 1), 0u);
}

// args: the library, a file for standard error. Pretends to be a region process with region memory
// attached once, so that the release detaches it and the take-back must attach it again, which fails here.
KOVATEST_CHILD(dll_attach_fails) {
    // The parent reads the child's messages from this file. Exit status 2 tells a failed set-up
    // from the halt the parent expects.
    if (std::freopen(args.at(1).c_str(), "w", stderr) == nullptr) return 2;
    // These are process-wide values, which is why the test runs in a child: the parent's own state
    // stays as it was.
    ConCO_MemKey = 1;
    ConCO_MemAttached = 1;
    TasTA_MyTCA()->Perm.Control.NumAttaches = 1;
    void *handle = nullptr, *entry = nullptr;
    SupOS_LoadDLO2(args.at(0).c_str(), "kova_answer", &handle, &entry, 1, 1);
    return 0; // the load returned: the region did not halt
}

TEST_F(Dll, FailedTakeBackOfRegionMemoryHaltsTheRegion) {
    // The pool cannot be mapped again: the pool layer's check halts the region inside the attach.
    const std::string errFile = dir + "/child.err";
    // An exit status keeps only the low eight bits: 666 is 2 * 256 + 154, so the parent sees 154.
    EXPECT_EQ(kovatest::runChild("dll_attach_fails", {lib(), errFile}), 666 & 0xFF);
    const std::string err = kovatest::readFile(errFile);
    // The function name shows that the halt came from the attach, which the exit status alone
    // could not.
    EXPECT_TRUE(contains(err, "FUNC/SupOS_SharedMemAttach")) << err;
    fs::remove(errFile);
}

} // namespace

// A library is trusted only while neither it nor its directory can be written by other users; each reason
// names the path at fault.
TEST_F(Dll, ALibraryOthersMayChangeIsNotTrusted) {
    // A directory of its own, so that the mode changes below do not touch the one the other tests
    // load from.
    const std::string sub = dir + "/trust";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    const std::string copy = sub + "/libkovadll.so";
    fs::copy_file(lib(), copy);
    struct Case {
        mode_t file, directory;
        const char *fault; // the path named in the reason, or null when trusted
    };
    // Write permission for the group counts as much as that for others: 0775 differs from 0755 by
    // the group's bit 020, 0757 by the others' bit 002. The owner's write bit is no fault. Only
    // one of file and directory is at fault per row, so the path in the reason is unambiguous.
    const Case cases[] = {
        {0755, 0700, nullptr},     {0775, 0700, "file"},      {0757, 0700, "file"},
        {0755, 0770, "directory"}, {0755, 0707, "directory"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(chmod(copy.c_str(), c.file), 0);
        ASSERT_EQ(chmod(sub.c_str(), c.directory), 0);
        // Starts non-empty, so the empty reason expected for a trusted library must have been
        // written by the call.
        char why[512] = "unset";
        const int32_t trusted = SupOS_LibraryTrusted(copy.c_str(), why, sizeof why);
        // The modes appear in decimal in a failure report: 0755 shows as 493 and 0700 as 448.
        SCOPED_TRACE(std::to_string(c.file) + " " + std::to_string(c.directory));
        if (c.fault == nullptr) {
            EXPECT_EQ(trusted, 1);
            EXPECT_STREQ(why, "");
            continue;
        }
        EXPECT_EQ(trusted, 0);
        const std::string expected =
            (std::string(c.fault) == "file" ? copy : sub) + " may be written by other users";
        EXPECT_EQ(std::string(why), expected);
    }
    // Room for seven characters and the terminator, far less than any reason that names this path.
    // A file that is missing is not trusted either.
    char why[8];
    EXPECT_EQ(SupOS_LibraryTrusted((sub + "/missing.so").c_str(), why, sizeof why), 0);
    EXPECT_EQ(std::strlen(why), 7u) << "the reason is cut to its buffer";
    // The last row left the directory at 0707.
    chmod(sub.c_str(), 0700);
}
