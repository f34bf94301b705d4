// The scheduler's data: the section's start and end, the cell pools of work items and server entries with
// their constructors, the transaction class of a definition and the lists every queue is made of.
#include "kon/ts/conts.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

// Work-item cells kept, their conditions made, once a burst has passed: a burst's items are otherwise made
// in the scheduling process and ended in a server again with every burst, a system mutex each.
constexpr uint32_t kKeptItems = 512;

static_assert(sizeof(TSRCA) == sizeof(RCA::TSRCA), "the scheduler section fills its slot");

TSRCA *section() {
    return reinterpret_cast<TSRCA *>(ConCO_RCAptr->TSRCA);
}

// The server-entry pool starts with maxServer cells.
uint32_t asePoolInitial(uint16_t maxServer) {
    return maxServer > 0 ? maxServer : 1;
}

void noPool() {
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV039004E, 1);
    SUPER_FAIL_CONSOLE("(rc == QMV_OK)", KOVA_COMP_TS, 2, "U3901", SUPER_HALT_REGION,
                       "Storage Alloc failed during scheduler init");
}

} // namespace

void ConTS_ListInit(ConTS_Link *head) {
    head->Next = head;
    head->Prev = head;
}

bool ConTS_ListEmpty(const ConTS_Link *head) {
    return head->Next.get() == head;
}

void ConTS_ListPushFront(ConTS_Link *head, ConTS_Link *element) {
    ConTS_Link *first = head->Next;
    element->Next = first;
    element->Prev = head;
    first->Prev = element;
    head->Next = element;
}

void ConTS_ListUnlink(ConTS_Link *element) {
    element->Prev->Next = element->Next.get();
    element->Next->Prev = element->Prev.get();
    element->Next = nullptr;
    element->Prev = nullptr;
}

uint32_t ConTS_WIPoolCells(uint16_t maxServer) {
    const uint32_t m = maxServer;
    if (m > 120) return m;
    const uint32_t n = 20 * m;
    return n < 40 ? 40 : (n > 120 ? 120 : n);
}

uint32_t ConTS_GetTaskClass(uint32_t tclass) {
    if (tclass == 0 || (tclass & (tclass - 1)) != 0 || tclass > 0x200) return 0;
    return static_cast<uint32_t>(__builtin_ctz(tclass)) + 1;
}

uint32_t ConTS_WIConstructor(void *cell, uint32_t, void *) {
    SupPR_CondInit(&static_cast<WI *>(cell)->DoneCond);
    return 0;
}
uint32_t ConTS_WIDestructor(void *cell, uint32_t, void *) {
    SupPR_CondTerminate(&static_cast<WI *>(cell)->DoneCond);
    return 0;
}
uint32_t ConTS_ASEConstructor(void *cell, uint32_t, void *) {
    SupPR_CondInit(&static_cast<ASE *>(cell)->WorkCond);
    return 0;
}
uint32_t ConTS_ASEDestructor(void *cell, uint32_t, void *) {
    SupPR_CondTerminate(&static_cast<ASE *>(cell)->WorkCond);
    return 0;
}

void ConTS_Initialise(uint16_t maxServer) {
    INFTR_ENTRY(KOVA_COMP_TS, "(%u)", static_cast<unsigned>(maxServer));
    TSRCA *ts = section();
    SupPR_MutexInit(&ts->QueueMutex, SUPPR_MUTEXTYPE_CRUCIAL, TSRCA::QueueMutexSignature);
    ConTS_ListInit(&ts->WaitQ);
    ConTS_ListInit(&ts->RunQ);
    std::memset(ts->ClassCount, 0, sizeof ts->ClassCount);
    ts->DrainWaiting = 0;
    SupPR_CondInit(&ts->DrainCond);
    ts->PendingStarts = 0;
    SupPR_MutexInit(&ts->AMMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, TSRCA::AMMutexSignature);
    SupPR_CondInit(&ts->AMCond);
    ConTS_ListInit(&ts->ServerList);
    ts->NextTaskNumber = 1;
    ts->CurrentIndex = 0;
    ts->UpperBound = CONTS_TASKNUMBER_LIMIT;
    std::memset(ts->Ranges, 0, sizeof ts->Ranges);
    const uint32_t cells = ConTS_WIPoolCells(maxServer);
    StoRE_QCPool *pool = nullptr;
    if (StoRE_QCInit(cells, sizeof(WI), cells, "QMV39WI", &pool) != QMV_OK) noPool();
    ts->WIPool = pool;
    pool = nullptr;
    if (StoRE_QCInit(asePoolInitial(maxServer), sizeof(ASE), cells, "QMV39ASE", &pool) != QMV_OK) noPool();
    ts->ASEPool = pool;
    ConTS_InitStats();
    INFTR_EXIT_VOID();
}

namespace {

// Ends the condition of every carved cell, free or still out (an item nobody finished, the entry of a server
// whose element a waker held): the pool's storage goes, and a mutex left chained in it breaks the links of
// the next neighbour that ends.
template <class Cell, SupPR_Cond Cell::*Cond> uint32_t endCellCondition(void *cell, void *) {
    SupPR_Mutex *m = &(static_cast<Cell *>(cell)->*Cond).Mutex;
    if (SupPR_MutexTypeValid(SUPPR_MUTEX_TYPE_VALUE(m))) SupPR_MutexTerminate(m);
    return 0;
}

void endPool(StoRE_QCPool *pool, uint32_t (*endCell)(void *, void *)) {
    if (pool == nullptr) return;
    StoRE_QCForEachCell(pool, endCell, nullptr);
    StoRE_QCTerm(pool, nullptr, nullptr, 1);
}

} // namespace

void ConTS_Terminate(void) {
    INFTR_ENTRY(KOVA_COMP_TS, "()");
    TSRCA *ts = section();
    endPool(ts->WIPool, endCellCondition<WI, &WI::DoneCond>);
    endPool(ts->ASEPool, endCellCondition<ASE, &ASE::WorkCond>);
    ts->WIPool = nullptr;
    ts->ASEPool = nullptr;
    INFTR_EXIT_VOID();
}

WI *ConTS_TakeWI(void) {
    void *cell = nullptr;
    if (StoRE_QCGetCellCached(section()->WIPool, ConTS_WIConstructor, nullptr, &cell) != QMV_OK)
        return nullptr;
    WI *item = static_cast<WI *>(cell);
    item->RunWaiter = SupPR_EventElement{};
    item->RunWaiter.Static = 1;
    return item;
}

namespace {

// A run waiter still out (a waker holds it, or it sits on an event queue no responder takes any more) is
// still linked to: the cell is left out of the pool rather than handed out again.
bool waiterOut(const WI *item) {
    return __atomic_load_n(&item->RunWaiter.EventNumber, __ATOMIC_ACQUIRE) != 0;
}

} // namespace

void ConTS_GiveOwnWI(WI *item) {
    if (!waiterOut(item))
        StoRE_QCFreeCellCached(section()->WIPool, ConTS_WIDestructor, nullptr, item, kKeptItems);
}

void ConTS_GiveWI(WI *item) {
    if (!waiterOut(item))
        StoRE_QCFreeCellKeeping(section()->WIPool, ConTS_WIDestructor, nullptr, item, kKeptItems);
}

ASE *ConTS_TakeASE(void) {
    void *cell = nullptr;
    if (StoRE_QCGetCellCached(section()->ASEPool, ConTS_ASEConstructor, nullptr, &cell) != QMV_OK)
        return nullptr;
    return static_cast<ASE *>(cell);
}

void ConTS_GiveASE(ASE *entry) {
    StoRE_QCFreeCellCached(section()->ASEPool, ConTS_ASEDestructor, nullptr, entry);
}
