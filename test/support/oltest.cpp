// oltest: a test open-listener program. Started by a region's listener manager from a listener definition
// with Protocol open, it joins the region with the bind string in KOVA_OL_BINDSTRING, registers its stop
// callback, links an entry with request blocks into the region's open-listener registry, and at the stop
// (event 11 at shutdown) cleans its entry up. What it saw goes to the output file, one line a step.
#include "com/ol/comol.h"
#include "kon/co/conco.h"
#include "kon/co/conco_listn.h"
#include "kon/co/conco_rca.h"
#include "sto/re/store.h"
#include "sup/os/supos_signal.h"
#include "sup/pr/suppr_mutex.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

enum Exit { OK = 0, USAGE = 1, NO_BIND = 2, NO_AREA = 3, NO_STORAGE = 4, NO_STOP = 5 };

const char HELP[] =
    "usage: oltest -o FILE [-n BLOCKS]\n"
    "A test open listener: started by a region's listener manager (KOVA_OL_BINDSTRING), it links\n"
    "an entry with BLOCKS request blocks (default 5) into the open-listener registry, waits for\n"
    "the region's stop callback and cleans its entry up, writing each step to FILE.\n"
    "Exit codes: 0 done, 1 usage, 2 no join, 3 no open-listener control block, 4 no region\n"
    "storage, 5 no stop within 300 s.\n";

std::atomic<int32_t> stopArgument{0}, stopCalls{0};
void onStop(int32_t argument) {
    stopArgument = argument;
    ++stopCalls;
}

void *allocate(uint32_t size, const char *tag) {
    void *b = nullptr;
    return StoRE_RegionAllocate(size, tag, 99, &b) == 0 ? b : nullptr;
}

bool registered(const ComOL_RegionArea_t *a, int32_t pid) {
    for (const ComOL_ListenerEntry_t *e = a->First.get(); e != nullptr; e = e->Next.get())
        if (e->ProcessId == pid) return true;
    return false;
}

} // namespace

int main(int argc, char **argv) {
    std::string output;
    int blocks = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(HELP, stdout);
            return OK;
        }
        if (i + 1 >= argc) break;
        if (a == "-o")
            output = argv[++i];
        else if (a == "-n")
            blocks = std::atoi(argv[++i]);
        else
            break;
    }
    if (output.empty() || blocks < 0 || blocks > 1000) {
        std::fputs(HELP, stderr);
        return USAGE;
    }
    SupOS_BlockOperatorSignals();
    if (ConCO_BindNewProcess(std::getenv("KOVA_OL_BINDSTRING"), argv[0]) != 0) return NO_BIND;
    FILE *out = std::fopen(output.c_str(), "ae");
    if (out == nullptr) return USAGE;
    setvbuf(out, nullptr, _IOLBF, 0);
    const int32_t pid = int32_t(getpid());
    auto *a = static_cast<ComOL_RegionArea_t *>(ConCO_RCAptr->ComOL_Anchor.get());
    if (a == nullptr || std::memcmp(a->Tag, "QMV106RC", 8) != 0) return NO_AREA;
    if (ConCO_RegisterCallBack(onStop) != 0) return NO_BIND;

    auto *e = static_cast<ComOL_ListenerEntry_t *>(allocate(sizeof(ComOL_ListenerEntry_t), "QMV106LE"));
    if (e == nullptr) return NO_STORAGE;
    e->ProcessId = pid;
    std::vector<void *> mine = {e};
    for (int i = 0; i < blocks; ++i) {
        auto *r = static_cast<ComOL_RequestBlock_t *>(allocate(sizeof(ComOL_RequestBlock_t), "QMV106RB"));
        if (r == nullptr) return NO_STORAGE;
        mine.push_back(r);
        if (i % 2 == 0) {
            r->Owned = allocate(256, nullptr);
            if (!r->Owned) return NO_STORAGE;
            mine.push_back(r->Owned.get());
        }
        const uint32_t chain = uint32_t(i * 37) % COMOL_CHAINS;
        r->Next = e->Chains[chain].get();
        e->Chains[chain] = r;
    }
    SupPR_MutexLockFP(&a->Mutex);
    e->Next = a->First.get();
    if (e->Next) e->Next->Prev = e;
    a->First = e;
    SupPR_MutexUnlockFP(&a->Mutex);
    std::fprintf(out, "registered %d blocks %zu\n", pid, mine.size());

    using namespace std::chrono;
    for (const auto until = steady_clock::now() + 300s; stopCalls == 0;) {
        if (steady_clock::now() > until) return NO_STOP;
        std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(200ms); // a second call would come now
    std::fprintf(out, "stop %d calls %d\n", int(stopArgument), int(stopCalls));

    ComOL_CleanUpOPENListener(pid);
    size_t live = 0;
    for (void *b : mine)
        live += StoRE_IsRegionBlock(b, 1) != 0 ? 1 : 0;
    std::fprintf(out, "cleaned live %zu registered %d\n", live, registered(a, pid) ? 1 : 0);
    ComOL_ListenerEntry_t *head = a->First.get();
    ComOL_CleanUpOPENListener(pid);
    std::fprintf(out, "again unchanged %d\n", a->First.get() == head ? 1 : 0);
    std::fclose(out);
    // Out of the region as its processes leave it; the responder threads still run, so no static
    // destructors under them.
    TasTA_TerminateProcess(TasTA_TheTCA, 1);
    std::fflush(nullptr);
    _exit(OK);
}
