// The four stages of a shipped request beside memcpy of the same bytes four times: a LINK whose COMMAREA
// holds a 16-byte key and a 200-byte record, written by the requester, read by the mirror into a COMMAREA of
// its own, changed by the "program" and written back, read into the requester's COMMAREA; and a shipped READ
// INTO of the same record by the same key. Task storage and the converter pair are real, in a temporary
// region.
#include "bench/bench_region.h"
#include "com/fs/comfs_tca.h"
#include "com/fs/comfs_xform.h"
#include "com/fs/src/comfs_fc.h"
#include "com/su/comsu.h"
#include "pin/ca/pinca.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "sup/os/supos_icnv.h"
#include "tas/ta/tasta_tca.h"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <cstring>

namespace {

constexpr int16_t KEY = 16, RECORD = 200, AREA = KEY + RECORD;

PincaOptions linkOptions(void *area) {
    PincaOptions o;
    std::memset(static_cast<void *>(&o), 0, sizeof o);
    o.Function = KOVA_FN_LINK;
    std::strcpy(o.Values.PROGRAM.Str, "ACCTREAD");
    o.Values.COMMAREA.Ptr = area;
    o.Values.LENGTH.Half = AREA;
    o.Values.DATALENGTH.Half = KEY;
    o.OpMask = 1u << KOVA_BIT_LINK_PROGRAM | 1u << KOVA_BIT_LINK_COMMAREA | 1u << KOVA_BIT_LINK_LENGTH |
               1u << KOVA_BIT_LINK_DATALENGTH;
    return o;
}

void BM_ShippedLinkStages(benchmark::State &state) {
    uint8_t requester[AREA] = {};
    std::memset(requester, 'K', KEY);
    uint8_t record[RECORD];
    std::memset(record, 'R', sizeof record);
    // The options records are the callers' (a command's, the mirror's cleared one): made once, as their
    // clearing is no work of the stages.
    PincaOptions o = linkOptions(requester), m;
    std::memset(static_cast<void *>(&m), 0, sizeof m);
    for (auto _ : state) {
        uint8_t *request = nullptr, *reply = nullptr;
        uint32_t requestLength = 0, replyLength = 0;
        int32_t cls = 0, noReply = 0;
        if (ComFS_FSXform1(0, &o, &request, &requestLength, nullptr, &cls) != QMV_OK)
            state.SkipWithError("stage 1");
        if (ComFS_FSXform2(0, request, requestLength, &m, &noReply, &cls) != QMV_OK)
            state.SkipWithError("stage 2");
        std::memcpy(static_cast<uint8_t *>(m.Values.COMMAREA.Ptr) + KEY, record,
                    RECORD); // the program's read
        if (ComFS_FSXform3(0, &m, QMV_OK, &reply, &replyLength) != QMV_OK) state.SkipWithError("stage 3");
        if (ComFS_FSXform4(&o, "RGB", reply, replyLength) != QMV_OK) state.SkipWithError("stage 4");
        StoTA_Deallocate(request);
        StoTA_Deallocate(reply);
        StoTA_Deallocate(m.Values.COMMAREA.Ptr);
        StoTA_Deallocate(TasTA_TheTCA->Task.TCA_ComFS.SavedCommarea.get());
        TasTA_TheTCA->Task.TCA_ComFS.SavedCommarea = nullptr;
        benchmark::DoNotOptimize(requester);
    }
    state.SetLabel("LINK, COMMAREA of a 16-byte key and a 200-byte record");
}
BENCHMARK(BM_ShippedLinkStages)->Name("ShippedStages/ours");

// The same bytes as a shipped READ INTO LENGTH 200 by a 16-byte key: the mirror's READ fills the area that
// stage 2 gave it.
void BM_ShippedReadStages(benchmark::State &state) {
    uint8_t key[KEY], into[RECORD] = {}, record[RECORD];
    std::memset(key, 'K', sizeof key);
    std::memset(record, 'R', sizeof record);
    int16_t length = RECORD;
    PincaOptions o, m;
    std::memset(static_cast<void *>(&o), 0, sizeof o);
    o.Function = KOVA_FN_READ;
    std::strcpy(o.Values.FILE.Str, "ACCTS");
    o.Values.INTO.Ptr = into;
    o.Values.LENGTH.Half = RECORD;
    o.Values.LENGTH_2.Ptr = &length;
    o.Values.RIDFLD.Ptr = key;
    o.Values.KEYLENGTH.Half = KEY;
    o.OpMask = 1u << KOVA_BIT_READ_FILE | 1u << KOVA_BIT_READ_INTO | 1u << KOVA_BIT_READ_LENGTH |
               1u << KOVA_BIT_READ_RIDFLD | 1u << KOVA_BIT_READ_KEYLENGTH;
    comfs::MirrorCells cells;
    for (auto _ : state) {
        uint8_t *request = nullptr, *reply = nullptr;
        uint32_t requestLength = 0, replyLength = 0;
        int32_t cls = 0, noReply = 0;
        std::memset(static_cast<void *>(&m), 0, sizeof m);
        comfs::presetMirrorCells(&m, &cells);
        if (ComFS_FSXform1(0, &o, &request, &requestLength, nullptr, &cls) != QMV_OK)
            state.SkipWithError("stage 1");
        if (ComFS_FSXform2(0, request, requestLength, &m, &noReply, &cls) != QMV_OK)
            state.SkipWithError("stage 2");
        std::memcpy(m.Values.INTO.Ptr, record, RECORD); // the mirror's READ
        if (ComFS_FSXform3(0, &m, QMV_OK, &reply, &replyLength) != QMV_OK) state.SkipWithError("stage 3");
        if (ComFS_FSXform4(&o, "RGB", reply, replyLength) != QMV_OK) state.SkipWithError("stage 4");
        StoTA_Deallocate(request);
        StoTA_Deallocate(reply);
        comfs::releaseFileAreas(&m, &cells);
        benchmark::DoNotOptimize(into);
    }
    state.SetLabel("READ INTO of a 200-byte record by a 16-byte key");
}
BENCHMARK(BM_ShippedReadStages)->Name("ShippedReadStages/ours");

void BM_MemcpyFourTimes(benchmark::State &state) {
    uint8_t a[AREA], b[AREA];
    std::memset(a, 'K', sizeof a);
    for (auto _ : state) {
        std::memcpy(b, a, sizeof a);
        benchmark::ClobberMemory();
        std::memcpy(a, b, sizeof a);
        benchmark::ClobberMemory();
        std::memcpy(b, a, sizeof a);
        benchmark::ClobberMemory();
        std::memcpy(a, b, sizeof a);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyFourTimes)->Name("ShippedStages/bare");

// The floor of the row above: the four blocks of task storage the stages take and give back (the request,
// the mirror's COMMAREA and its copy, the reply, of the sizes the stages ask for) and the four copies.
void BM_FourBlocksAndCopies(benchmark::State &state) {
    const uint32_t sizes[4] = {ComFS_BufferSize(74 + KEY), AREA, AREA, ComFS_BufferSize(74 + AREA)};
    const int32_t zeroed[4] = {1, 0, 0, 1};
    uint8_t source[AREA];
    std::memset(source, 'K', sizeof source);
    for (auto _ : state) {
        void *blocks[4] = {};
        for (int i = 0; i < 4; ++i) {
            if (StoTA_TaskPrivateAllocate(nullptr, sizes[i], zeroed[i], 0, &blocks[i], 0, 27) != QMV_OK)
                state.SkipWithError("task storage");
            std::memcpy(blocks[i], source, std::min<uint32_t>(sizes[i], AREA));
        }
        benchmark::ClobberMemory();
        for (void *b : blocks)
            StoTA_Deallocate(b);
    }
    state.SetLabel("the four task-storage blocks and four copies alone");
}
BENCHMARK(BM_FourBlocksAndCopies)->Name("ShippedStages/floor");

// A temporary region with its storage, this process's task control area with an EIB, task storage, the
// code-set tables and the process's converter pair.
struct Region {
    benchregion::TaskRegion task;
    bool ok = false;

    Region() {
        if (!task.start()) return;
        void *block = nullptr;
        if (StoRE_RegionAllocate(sizeof(EIB), nullptr, 14, &block) != QMV_OK) return;
        std::memset(block, 0, sizeof(EIB));
        TCA *tca = task.region.tca;
        tca->Task.EIBPtr = static_cast<EIB *>(block);
        std::memcpy(tca->Task.EIBPtr.get()->EIBTRNID, "BNCH", 4);
        SupOS_IcnvInit();
        ok = ComSU_ConvertA2EInit() == QMV_OK;
    }

    ~Region() { ComSU_ConvertEnd(); }
};

} // namespace

int main(int argc, char **argv) {
    return benchregion::runOverFixture<Region>(argc, argv, "bench_comfs");
}
