// Message logging and the service log. SupER_Log sends one formatted line to the console file, the
// transient-data queues, the event log and the trace. Its recursion guards are per thread: a message logged
// while the same thread writes to a queue goes to the console only, one logged while it writes to the
// console is dropped; another thread's message waits for the console mutex instead.
#include "sup/er/src/super_int.h"
#include "sup/er/super_data.h"

#include "base/procwords.h"
#include "dam/td/damtd.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "platform/toolkit/ombrix.h"
#include "sup/os/supos_eventlog.h"
#include "tas/ta/tasta_tca.h"

#include <cstdio>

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

thread_local bool inQueueWrite = false;
thread_local bool inConsoleWrite = false;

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

} // namespace

KOVA_EXPORT uint32_t SupER_Log(uint16_t destination, SupER_MessageNumber id, uint32_t msn, ...) {
    INFTR_ENTRY(KOVA_COMP_SUPER, "(0x%x, 0x%08X, %u)", destination, id, msn);
    if (SUPER_IS_GTI(id))
        SUPER_FAIL("(!SUPER_IS_GTI(MessageNumber))", KOVA_COMP_SUPER, 80, "A57A", SUPER_HALT_TASK,
                   "GTIs cannot be logged");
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
        bool console = false;
        for (const DestinationRow &row : SupER_DestTable) {
            if (destination == 0) break;
            if ((destination & row.bit) == 0) continue;
            destination = uint16_t(destination & ~row.bit);
            if (row.bit == SUPER_CONSOLE || onEventResponder() || DamTD_ErrorSafeWrite(row.queue, line) != 0)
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
