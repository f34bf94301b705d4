// Dump writing: 10,000 records of 200 bytes through InfDU_Write against the same bytes as 10,000 bare writev
// calls into a file of the same directory (goal: within 1.2x); and, reported, the whole system dump (PERFORM
// SNAP) of a real region with four application servers, from its start message to its end message.
#include "inf/du/infdu.h"
#include "inf/du/src/infdu_int.h"
#include "test/support/stanzas.h"
#include "test/support/tempregion.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int RECORDS = 10000;
// Both write loops use this size, so with the 8 header bytes the bare loop moves 208 bytes a call
// and 2,080,000 bytes a run.
constexpr uint32_t RECORD_BYTES = 200;

// A dump directory with one subdirectory, the process's descriptor's ring in it.
struct Dir {
    std::string root;
    InfDU_DumpD *d;
    // The order matters: the subdirectory must exist and RegionDumpDir must be set before
    // buildRing, and the dump is named before it is opened. The file then stays open for the life
    // of the Dir.
    Dir() {
        char pattern[] = "/tmp/kovabench.dumpXXXXXX";
        root = mkdtemp(pattern);
        mkdir((root + "/a").c_str(), 0700);
        d = InfDU_TaskDumpD();
        std::snprintf(d->RegionDumpDir, sizeof d->RegionDumpDir, "%s", root.c_str());
        infdu::buildRing(d);
        char code[5];
        InfDU_NameDump(4, 1, code);
        InfDU_OpenDump(d);
    }
    ~Dir() {
        InfDU_CloseDumpFile(d);
        std::filesystem::remove_all(root);
    }
    // Empties the dump file, so that every run writes the same file from its start.
    void rewind() const {
        // Truncating leaves the file offset where it was, so without the seek the next run would
        // start writing at the old end and leave a hole before its data.
        ftruncate(d->Fd, 0);
        lseek(d->Fd, 0, SEEK_SET);
    }
};

void BM_InfDUWrite10000Records(benchmark::State &state) {
    Dir dir;
    std::vector<char> data(RECORD_BYTES, 'd');
    for (auto _ : state) {
        // The rewind is kept out of the timing. One timed iteration is 10,000 records, so 1 ms
        // reported means 100 ns a record.
        state.PauseTiming();
        dir.rewind();
        state.ResumeTiming();
        for (int i = 0; i < RECORDS; ++i)
            if (InfDU_Write(2337, data.data(), RECORD_BYTES) != 0) state.SkipWithError("write failed");
    }
}

void BM_BareWritev10000Records(benchmark::State &state) {
    Dir dir;
    const int fd = open((dir.root + "/a/bare").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char> data(RECORD_BYTES, 'd');
    // The third byte is the record length cut to eight bits; 200 fits, but a RECORD_BYTES above
    // 255 would not.
    uint8_t header[8] = {0x10, 0x92, uint8_t(RECORD_BYTES), 0, 0, 0, 0, 0};
    for (auto _ : state) {
        state.PauseTiming();
        ftruncate(fd, 0);
        lseek(fd, 0, SEEK_SET);
        state.ResumeTiming();
        for (int i = 0; i < RECORDS; ++i) {
            iovec v[2] = {{header, 8}, {data.data(), RECORD_BYTES}};
            // A short write counts as a failure too, since the loop would otherwise be timed for
            // fewer bytes than it claims.
            if (writev(fd, v, 2) != ssize_t(8 + RECORD_BYTES)) state.SkipWithError("writev failed");
        }
    }
    close(fd);
}

// Seconds of the day of the console line of message name that holds text, or -1.
double secondsOf(const std::string &text, const std::string &name, const std::string &holds) {
    // Occurrences are tried in order, and one whose line lacks the wanted text or a readable time
    // is passed over, so the first full match wins.
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        if (line.find(holds) == std::string::npos) continue;
        // Offsets count from the message name. In the sample below the first blank is at 15, and
        // 10 further, past the date, is the time: 0 * 3600 + 4 * 60 + 27.419685 = 267.419685.
        int h = 0, m = 0;
        double s = 0;
        // "QMV052004I/5222 12/30/26 00:04:27.419685000 ..."
        if (std::sscanf(line.c_str() + line.find(' ') + 10, "%d:%d:%lf", &h, &m, &s) == 3)
            return h * 3600 + m * 60 + s;
    }
    return -1;
}

// Counts the running servers of one region by their command lines, so that servers of other
// regions on the same machine are left out.
size_t servers(const std::string &region) {
    size_t n = 0;
    if (DIR *d = opendir("/proc")) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
            const int fd =
                open((std::string("/proc/") + e->d_name + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
            // A process can end between the directory read and this open; it is simply not
            // counted.
            if (fd < 0) continue;
            // Zeroed and read one byte short, so the string compares below find a terminator even
            // when a command line is cut off.
            char cmd[512] = {};
            const ssize_t got = read(fd, cmd, sizeof cmd - 1);
            close(fd);
            if (got <= 0) continue;
            // Arguments are NUL-separated: the program, then the region's name.
            const size_t first = strnlen(cmd, size_t(got));
            // For "kovaas", NUL, "REG1", NUL, got is 12 and first is 6, so the name starts at 7.
            // The bounds test rejects a process that has no argument.
            n += std::strcmp(cmd, "kovaas") == 0 && first + 1 < size_t(got) &&
                 std::strcmp(cmd + first + 1, region.c_str()) == 0;
        }
        closedir(d);
    }
    return n;
}

// A real region of four servers takes a system dump: the time from its start message to its end message.
void BM_SystemDumpOfAFourServerRegion(benchmark::State &state) {
    const char *stage = getenv("KOVAPATH");
    if (stage == nullptr) {
        state.SkipWithError("KOVAPATH names no staged tree");
        return;
    }
    // Each iteration makes, starts and kills a region of its own, which is why the dump looked for
    // is SNAP0001 every time.
    for (auto _ : state) {
        kovatest::TempRegion region;
        const std::string make = std::string(stage) + "/bin/kovamkrg '" + region.dataPath() + "' " +
                                 region.regionName() + " >/dev/null";
        if (std::system(make.c_str()) != 0) {
            state.SkipWithError("kovamkrg failed");
            return;
        }
        const std::string dir = region.regionDir(), notes = region.dataPath() + "/notes";
        for (const char *p : {"COSTART", "DUSN"}) {
            const std::string from =
                std::string(KOVA_INFDU_PROGRAMS) + (p[0] == 'C' ? "/../conco_programs/" : "/");
            std::filesystem::copy_file(from + p + ".so", dir + "/bin/" + p + ".so",
                                       std::filesystem::copy_options::overwrite_existing);
            // Appending keeps the definitions already in the stanza file.
            std::ofstream(dir + "/database/PD/PD.stanza", std::ios::app) << kovatest::programStanza(p);
        }
        std::ofstream(dir + "/database/TD/TD.stanza", std::ios::app)
            << kovatest::transactionStanza("DUSN", "DUSN");
        const std::string kova = std::string(stage) + "/bin/kova";
        const pid_t main = fork();
        if (main == 0) {
            // The child becomes leader of a new process group whose id is its pid, which lets the
            // kill of -main below reach the group and not this benchmark.
            setsid();
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            setenv("KOVATEST_NOTES", notes.c_str(), 1);
            setenv("KOVATEST_START", "DUSN", 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(kova.c_str(), kova.c_str(), "-r", region.regionName().c_str(), "StartType=cold",
                  "FileSystemType=Jorv", "StartupProgList=COSTART", "MinServer=4", "MaxServer=4",
                  static_cast<char *>(nullptr));
            // Reached only when execl fails. A plain exit or return could run the parent's cleanup
            // in the child.
            _exit(127);
        }
        // Running out of time here is not an error in itself; the run goes on, and a missing dump
        // is reported further down.
        auto until = std::chrono::steady_clock::now() + 90s;
        while (servers(region.regionName()) < 4 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
        std::this_thread::sleep_for(1s); // the servers' task control areas are ready
        std::ofstream(notes, std::ios::app) << "go=1\n";
        double seconds = -1;
        until = std::chrono::steady_clock::now() + 90s;
        // The duration comes from the times printed in the two console messages, so the 20 ms
        // polling step does not blur it.
        while (std::chrono::steady_clock::now() < until) {
            const std::string text = kovatest::consoleText(dir);
            const double begin = secondsOf(text, "QMV052004I", "SNAP0001.dmp"),
                         end = secondsOf(text, "QMV052007I", "SNAP0001.dmp");
            if (begin >= 0 && end >= 0) {
                seconds = end - begin;
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        kill(-main, SIGKILL);
        waitpid(main, nullptr, 0);
        // A region ended by SIGKILL cannot remove its shared memory itself. This comes before the
        // failure test so that a failed run is cleared up as well.
        if (DIR *d = opendir("/dev/shm")) {
            while (dirent *e = readdir(d))
                if (std::strstr(e->d_name, region.regionName().c_str()) != nullptr)
                    unlink(("/dev/shm/" + std::string(e->d_name)).c_str());
            closedir(d);
        }
        if (seconds < 0) {
            const std::string text = kovatest::consoleText(dir);
            std::fprintf(stderr, "%s\n", text.substr(text.size() > 3000 ? text.size() - 3000 : 0).c_str());
            state.SkipWithError("no system dump was written");
            return;
        }
        state.SetIterationTime(seconds);
        std::error_code ec;
        state.counters["dump_bytes"] =
            double(std::filesystem::file_size(dir + "/dumps/dir1/SNAP0001.dmp01", ec));
    }
}

} // namespace

BENCHMARK(BM_InfDUWrite10000Records)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareWritev10000Records)->Unit(benchmark::kMillisecond);
// Manual time makes the reported figure the one given to SetIterationTime, leaving out region
// creation and start-up. The count is fixed at three because each iteration costs a whole region
// start.
BENCHMARK(BM_SystemDumpOfAFourServerRegion)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
