// Message logging and the service log. SupER_Log sends one formatted line to the console file, the
// transient-data queues, the event log and the trace. Its recursion guards are per thread: a message logged
// while the same thread writes to a queue goes to the console only, one logged while it writes to the
// console is dropped; another thread's message waits for the console mutex instead. A line for a queue that
// a thread logs while it holds a region mutex is kept, formatted (its time stamp with it), and written when
// the thread's last region mutex goes, so that a queue's locks are never taken under another mutex.
#include "sup/er/src/super_int.h"
#include "sup/er/super_data.h"

#include "base/procwords.h"
#include "dam/td/damtd.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "platform/toolkit/ombrix.h"
#include "sup/os/supos_eventlog.h"
#include "sup/pr/suppr_mutex.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

constexpr uint32_t kLineSize = 16544;

struct DestinationRow {
    uint16_t bit;
    char queue[6];
};
// Walked in this order: the console first, then the queues.
constexpr DestinationRow SupER_DestTable[] = {
    {SUPER_CONSOLE, ""},
    {SUPER_CSMT, "CSMT"},
    {SUPER_CSZL, "CSZL"},
};

// The last unlock of every region mutex looks at these and at the kept lines below: initial-exec, as the
// held-mutex notes.
thread_local bool inQueueWrite __attribute__((tls_model("initial-exec"))) = false;
thread_local bool inConsoleWrite __attribute__((tls_model("initial-exec"))) = false;

// The lines a thread keeps for the queues while it holds a region mutex, in the order logged: per line its
// row of SupER_DestTable, whether the console has it already, its length, its text and a NUL. Room for
// dozens of usual lines; one that does not fit is counted and the count logged once the rest is written.
constexpr uint32_t kKeptRoom = 16384;
constexpr uint32_t kKeptHead = 4;
struct KeptLines {
    uint32_t used = 0;
    uint32_t lost = 0;
    char bytes[kKeptRoom];
};
// Writes the kept lines to the console file as they are, one write each, taking no lock, and empties them.
void keptToConsoleFile(KeptLines *k) {
    for (uint32_t at = 0; at < k->used;) {
        uint16_t length;
        std::memcpy(&length, k->bytes + at + 2, 2);
        SupER_WriteLine(k->bytes + at + kKeptHead);
        at += kKeptHead + length + 1;
    }
    k->used = 0;
}

// Made at a thread's first kept line. What a thread that ends (or a process that exits) still keeps goes
// to the console file: no region mutex is taken at a thread's end.
class KeptStore {
  public:
    KeptLines *get() {
        if (lines_ == nullptr) lines_ = static_cast<KeptLines *>(std::calloc(1, sizeof(KeptLines)));
        return lines_;
    }
    KeptLines *peek() const { return lines_; }
    ~KeptStore() {
        if (lines_ == nullptr) return;
        keptToConsoleFile(lines_);
        std::free(lines_);
    }

  private:
    KeptLines *lines_ = nullptr;
};
thread_local KeptStore kept __attribute__((tls_model("initial-exec")));
// Lines lost when no room could be had at all.
thread_local uint32_t keptLost __attribute__((tls_model("initial-exec"))) = 0;

// The guards one SupER_Log call took; given back however the call ends (an assertion unwinds through it).
class Guards {
  public:
    void takeConsole() { console_ = inConsoleWrite = true; }
    void takeQueue() { queue_ = inQueueWrite = true; }
    ~Guards() {
        if (console_) inConsoleWrite = false;
        if (queue_) inQueueWrite = false;
    }

  private:
    bool console_ = false, queue_ = false;
};

// The event-responder thread never writes to the queues: a queue write may wait for it.
bool onEventResponder() {
    const TCA *tca = TasTA_TheTCA;
    return tca != nullptr && tca->ERTThread != 0 && tca->ERTThread == drav_ThreadSelf();
}

void toConsole(const char *line) {
    if (ConCO_RCAptr == nullptr || !ConCO_RegionMemoryAttached() || !ConCO_RCAptr->Perm.RegionRecord) {
        SupER_WriteLine(line);
        return;
    }
    SupER_ConsoleMessage(line);
}

void serviceLine(bool locked, const char *format, va_list args) {
    char line[1024];
    const uint32_t length = SupER_ServiceFormatMessage(format, line, sizeof line, args);
    if (!locked) {
        super::writeAll(2, line, length);
        return;
    }
    super::ConsoleLock lock;
    super::writeAll(2, line, length);
}

// Keeps line for the queue of row (console: the console has it already); one that does not fit is counted.
void keepLine(size_t row, const char *line, bool console) {
    SupER_KeptWaiting = true;
    KeptLines *k = kept.get();
    const size_t length = std::strlen(line);
    if (k == nullptr) {
        ++keptLost;
        return;
    }
    if (length > UINT16_MAX || k->used + kKeptHead + length + 1 > kKeptRoom) {
        ++k->lost;
        return;
    }
    char *at = k->bytes + k->used;
    at[0] = char(row);
    at[1] = console ? 1 : 0;
    const uint16_t n = uint16_t(length);
    std::memcpy(at + 2, &n, 2);
    std::memcpy(at + kKeptHead, line, length + 1);
    k->used += uint32_t(kKeptHead + length + 1);
}

// Writes line to the queue of row, or to the console when the queue does not take it and the console does
// not have it yet.
void toQueue(const DestinationRow &row, const char *line, bool console) {
    if (DamTD_ErrorSafeWrite(row.queue, line) != 0 && !console) toConsole(line);
}

} // namespace

void super::KeptLinesToConsole() {
    if (KeptLines *k = kept.peek()) keptToConsoleFile(k);
}

__thread bool SupER_KeptWaiting __attribute__((tls_model("initial-exec"))) = false;

KOVA_EXPORT void SupER_FlushKeptLines(void) {
    KeptLines *k = kept.peek();
    const bool any = (k != nullptr && (k->used != 0 || k->lost != 0)) || keptLost != 0;
    if (!any) SupER_KeptWaiting = false;
    if (!any || inQueueWrite || inConsoleWrite || SupPR_ThreadHoldsMutex()) return;
    {
        // A line logged while these are written goes to the console: the queue's write is under way.
        Guards guards;
        guards.takeQueue();
        if (k != nullptr) {
            // Nothing is kept meanwhile (the guard sends every line to the console), so the lines stay put.
            for (uint32_t at = 0; at < k->used;) {
                uint16_t length;
                std::memcpy(&length, k->bytes + at + 2, 2);
                toQueue(SupER_DestTable[size_t(k->bytes[at])], k->bytes + at + kKeptHead,
                        k->bytes[at + 1] != 0);
                at += kKeptHead + length + 1;
            }
            k->used = 0;
        }
    }
    const uint32_t lost = (k != nullptr ? k->lost : 0) + keptLost;
    if (k != nullptr) k->lost = 0;
    keptLost = 0;
    SupER_KeptWaiting = false; // before the log below, which may keep a line again
    if (lost != 0) SupER_Log(SUPER_CSMT, kova::msg::QMV057056W, 81, lost);
}

KOVA_EXPORT uint32_t SupER_Log(uint16_t destination, SupER_MessageNumber id, uint32_t msn, ...) {
    INFTR_ENTRY(KOVA_COMP_SUPER, "(0x%x, 0x%08X, %u)", destination, id, msn);
    if (SUPER_IS_GTI(id))
        SUPER_FAIL("(!SUPER_IS_GTI(MessageNumber))", KOVA_COMP_SUPER, 80, "A57A", SUPER_HALT_TASK,
                   "GTIs cannot be logged");
    // A line goes after those the thread kept before it.
    SupER_FlushKeptLines();
    const SupER_Data *data = SupER_GetData();
    Guards guards;
    if (destination & SUPER_CONSOLE) {
        if (inConsoleWrite) INFTR_RETURN_RC(QMV_OK);
        guards.takeConsole();
    } else {
        if (!data->ErrorMutex) INFTR_RETURN_RC(QMV_OK);
        if (inQueueWrite) {
            if (inConsoleWrite) INFTR_RETURN_RC(QMV_OK);
            destination = SUPER_CONSOLE;
            guards.takeConsole();
        } else {
            guards.takeQueue();
        }
    }

    char line[kLineSize];
    line[0] = '\0';
    uint32_t room = kLineSize - 1;
    va_list inserts;
    va_start(inserts, msn);
    const uint32_t status = SupER_IGetMessage(line, &room, SUPER_SYSTEM_LOG, SUPER_SYSTEM_LOG,
                                              SUPER_FORMAT_WHOLE, id, msn, inserts);
    va_end(inserts);
    // Only a failed reopen of the catalogue leaves nothing to send (its symptom says so).
    if (status != SUPER_RC_CATALOG_REOPEN) {
        SupOS_WriteNTEventLog(line, msn, id);
        const bool toTheConsole = (destination & SUPER_CONSOLE) != 0;
        const bool holding = destination != SUPER_CONSOLE && SupPR_ThreadHoldsMutex();
        bool console = false;
        for (size_t i = 0; i < std::size(SupER_DestTable) && destination != 0; ++i) {
            const DestinationRow &row = SupER_DestTable[i];
            if ((destination & row.bit) == 0) continue;
            destination = uint16_t(destination & ~row.bit);
            if (row.bit == SUPER_CONSOLE || onEventResponder())
                console = true;
            else if (holding && DamTD_ErrorWriteRefusal() == 0)
                keepLine(i, line, toTheConsole);
            else if (DamTD_ErrorSafeWrite(row.queue, line) != 0)
                console = true;
        }
        if (console) toConsole(line);
    }
    if (InfTR_Selected(KOVA_COMP_SUPER, INFTR_CLASS_ERROR))
        InfTR_TraceError(uint16_t(SUPER_MSG_COMPONENT(id)), id, msn);
    INFTR_RETURN_RC(QMV_OK);
}

KOVA_EXPORT void SupER_ServiceLog(const char *format, ...) {
    va_list args;
    va_start(args, format);
    serviceLine(true, format, args);
    va_end(args);
}

KOVA_EXPORT void SupER_ServiceLogSafe(const char *format, ...) {
    va_list args;
    va_start(args, format);
    serviceLine(false, format, args);
    va_end(args);
}
