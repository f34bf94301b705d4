// Symptom records: the process's one record of its latest failure, stored and then written as text to the
// region's current symptom file ("symrecs.nam" names it). The record is held by one thread from store to
// flush, so two threads failing at once never mix their fields; the region error mutex serialises the file
// writes of all processes. A diagnostic formatted by SupER_FormatDiag belongs to the thread that formatted
// it.
#include "sup/er/src/super_int.h"
#include "sup/er/super_data.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "platform/toolkit/ombrix.h"
#include "reg/re/regre.h"
#include "sup/os/supos_security.h"
#include "sup/pr/suppr_mutex.h"
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kDiagMax = 512;
constexpr size_t kNameRoom = 255;
constexpr size_t kTextSize = 4096; // room for escaped fields
constexpr const char *kProductId = "5799-KOV";
constexpr const char *kProductLevel = "0620";

// The thread that holds the process's record between store and flush. A holder that never flushes (it
// stored and then stalled or ended) keeps no one waiting for long: the next storer takes the record over
// and writes the older symptom first, as with its own.
class RecordGuard {
  public:
    void acquire() {
        const drav_Thread self = drav_ThreadSelf();
        std::unique_lock<std::mutex> hold(m_);
        if (owner_ == self) return;
        // After the wait the record is this thread's either way: free, or taken over from a stalled holder.
        free_.wait_for(hold, std::chrono::seconds(10), [this] { return owner_ == 0; });
        owner_ = self;
    }
    // Whether the calling thread holds the record; acquire()s it when no thread does.
    bool acquireUnlessHeld() {
        const drav_Thread self = drav_ThreadSelf();
        std::lock_guard<std::mutex> hold(m_);
        if (owner_ != 0 && owner_ != self) return false;
        owner_ = self;
        return true;
    }
    void release() {
        std::lock_guard<std::mutex> hold(m_);
        if (owner_ != drav_ThreadSelf()) return;
        owner_ = 0;
        free_.notify_one();
    }

  private:
    std::mutex m_;
    std::condition_variable free_;
    drav_Thread owner_ = 0;
};

RecordGuard &guard() {
    static RecordGuard g;
    return g;
}

thread_local char formattedDiag[kDiagMax + 1];
// Depth of this thread's flushes: a flush entered again (a message it logs fails in turn) writes to the
// fallback stream only, so a failing symptom file cannot recurse.
thread_local int flushDepth = 0;

void copyCut(char *field, const char *text, size_t max) {
    const size_t n = strnlen(text, max);
    std::memcpy(field, text, n);
    field[n] = '\0';
}

bool regionAttached() {
    return ConCO_RCAptr != nullptr && ConCO_RegionMemoryAttached();
}

// The text of one record.
void symptomText(const SupER_Symptom &r, char *out, size_t room) {
    char when[48];
    super::timeStamp(when, sizeof when);
    char abend[6] = "";
    int32_t serverId = 0;
    const char *process = "";
    if (regionAttached()) {
        if (r.Abcode != 0) SupER_AbToStr(abend, r.Abcode);
        serverId = TasTA_MyTCA()->AppSrvId;
        process = ConCO_ProcessName;
    }
    // The fields are one line each whoever wrote them.
    char level[sizeof r.Level * 4], func[sizeof r.Func * 4], diag[sizeof r.Diag * 4];
    super::escapeControls(r.Level, strnlen(r.Level, sizeof r.Level), level, sizeof level, false);
    super::escapeControls(r.Func, strnlen(r.Func, sizeof r.Func), func, sizeof func, false);
    super::escapeControls(r.Diag, strnlen(r.Diag, sizeof r.Diag), diag, sizeof diag, false);
    const uint32_t ms = SUPER_MSG_COMPONENT(r.MessageNumber) * 1000 + SUPER_MSG_NUMBER(r.MessageNumber);
    std::snprintf(
        out, room,
        "SYMPTOMS = TIME/\"%s\" REGION/%s PROD/%s LVLS/%s MOD/\"%s\" FUNC/%s LINE/%d MS/%6.6u MSN/%hd "
        "SRC/%d PRCS/%d ABCODE/%s SRVID/%d PID/%d TID/%d PROC/%.8s\nSECONDARY SYMPTOMS = %s\n\n",
        when, super::regionName(), kProductId, kProductLevel, level, func, int(r.Line), ms, short(r.MSN),
        int(r.Source), int(r.RetCode), abend, int(serverId), int(r.ProcessId), int(r.ThreadId), process,
        diag);
}

// The process's message stream: standard error (no other stream is given out yet).
FILE *fallbackStream() {
    return stderr;
}

// The current symptom file's name in name: the name file's, moved on to the next file when the current one
// has outgrown the region's limit or no file is named yet. False when there is no name to write to.
bool currentFile(char *name) {
    if (SupER_SymrecsReadFile(name) != QMV_OK || *name == '\0') {
        // No name file (the region never started its files): begin the first one rather than lose the record.
        if (SupER_SymrecsFindNext(name) != QMV_OK) return false;
        SupER_SymrecsWriteFile(name);
        return true;
    }
    struct stat st;
    if (stat(name, &st) != 0 || !regionAttached()) return true;
    const RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord.get();
    if (def == nullptr) return true;
    uint32_t limit = def->MaxConsoleSize;
    if (limit != 0 && limit < SUPER_CONSOLE_MIN_LIMIT) limit = SUPER_CONSOLE_MIN_LIMIT;
    if (limit != 0 && uint64_t(st.st_size) > limit && SupER_SymrecsFindNext(name) == QMV_OK)
        SupER_SymrecsWriteFile(name);
    return true;
}

// Writes text to stream, under the region error mutex when the process has it. Returns the write's errno, or
// 0.
int writeText(FILE *stream, const char *text, const SupER_Data *data) {
    SupPR_Mutex *mutex = regionAttached() ? data->ErrorMutex.get() : nullptr;
    if (mutex != nullptr) SupPR_MutexLockFP(mutex);
    errno = 0;
    const bool ok = std::fputs(text, stream) >= 0;
    const int error = ok ? 0 : (errno != 0 ? errno : EIO);
    if (mutex != nullptr) SupPR_MutexUnlockFP(mutex);
    return error;
}

// The record's text to the fallback stream only: for a flush entered again and for a region directory whose
// file names do not fit.
void toFallback(const char *text) {
    std::fputs(text, fallbackStream());
    std::fflush(fallbackStream());
}

class FlushDepth {
  public:
    FlushDepth() { ++flushDepth; }
    ~FlushDepth() { --flushDepth; }
    FlushDepth(const FlushDepth &) = delete;
    FlushDepth &operator=(const FlushDepth &) = delete;
};

// Writes the pending record, if any, and clears the pending flag; the calling thread holds the record.
// Returns the process's SupER_Data.
SupER_Data *SupER_IFlushSymptom() {
    SupER_Data *data = SupER_GetData();
    if (data->SymptomPending == 0) return data;
    if (regionAttached() && InfTR_Selected(KOVA_COMP_SUPER, INFTR_CLASS_EXCEPTION))
        InfTR_TraceException(KOVA_COMP_SUPER, 1, sizeof data->Symptom, &data->Symptom);
    char text[kTextSize];
    symptomText(data->Symptom, text, sizeof text);
    // Cleared before anything is written: a failure reported below stores a symptom of its own.
    data->SymptomPending = 0;
    if (flushDepth > 0) {
        toFallback(text);
        return data;
    }
    FlushDepth depth;
    const char *dir = SupPR_GetNames(SUPPR_NAME_REGION_DIR);
    if (dir != nullptr && std::strlen(dir) + 15 > kNameRoom) {
        toFallback(text);
        SUPER_FAIL("strlen(RegionDirectory) + 15 <= 255", KOVA_COMP_SUPER, 34, "A57A", SUPER_HALT_TASK,
                   "Region directory name too long");
    }
    char name[SUPER_FILE_NAME_SIZE] = "";
    FILE *stream = nullptr;
    int error = ENOENT; // no file to name
    if (currentFile(name)) {
        stream = SupOS_fopen(name, "a+");
        error = errno;
    }
    if (stream == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV057025W, 35, name, error);
        stream = fallbackStream();
    }
    if ((error = writeText(stream, text, data)) != 0)
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV057026W, 36, name, error);
    errno = 0;
    bool closed = std::fflush(stream) == 0;
    if (stream != fallbackStream()) closed = std::fclose(stream) == 0 && closed;
    if (!closed) SupER_Log(SUPER_CONSOLE, kova::msg::QMV057022W, 5, name, errno);
    return data;
}

} // namespace

KOVA_EXPORT void SupER_StoreSymptom(const char *function, const char *level, int32_t line,
                                    SupER_MessageNumber id, uint32_t msn, uint32_t source,
                                    uint32_t returnCode, SupER_AbendCode abcode, const char *diag) {
    INFTR_ENTRY(KOVA_COMP_SUPER, "(%s, %d, 0x%08X, %u)", function ? function : "(null)", line, id, msn);
    super::ringDumpTrigger(abcode, msn);
    guard().acquire();
    SupER_Data *data = SupER_IFlushSymptom();
    SupER_Symptom &r = data->Symptom;
    if (diag == nullptr)
        r.Diag[0] = '\0';
    else
        copyCut(r.Diag, std::strcmp(diag, SUPER_DIAG_FORMATTED) == 0 ? formattedDiag : diag, kDiagMax);
    copyCut(r.Func, function ? function : "", sizeof r.Func - 1);
    copyCut(r.Level, level ? level : "", sizeof r.Level - 1);
    r.Line = line;
    r.MessageNumber = id;
    r.MSN = msn;
    r.Source = source;
    r.RetCode = returnCode;
    r.Abcode = abcode;
    r.ProcessId = int32_t(getpid());
    r.ThreadId = uint32_t(drav_ThreadSelf());
    data->SymptomPending = 1;
    INFTR_RETURN_VOID();
}

KOVA_EXPORT void SupER_FlushSymptom(void) {
    INFTR_ENTRY(KOVA_COMP_SUPER, "()");
    // Another thread's record is its own to write.
    if (!guard().acquireUnlessHeld()) INFTR_RETURN_VOID();
    struct Release {
        ~Release() { guard().release(); }
    } release;
    SupER_IFlushSymptom();
    INFTR_RETURN_VOID();
}

KOVA_EXPORT void SupER_ClearSymptom(void) {
    INFTR_ENTRY(KOVA_COMP_SUPER, "()");
    if (!guard().acquireUnlessHeld()) INFTR_RETURN_VOID();
    SupER_GetData()->SymptomPending = 0;
    guard().release();
    INFTR_RETURN_VOID();
}

KOVA_EXPORT int32_t SupER_FormatDiag(const char *format, ...) {
    formattedDiag[0] = '\0';
    if (format == nullptr) return 0;
    va_list args;
    va_start(args, format);
    std::vsnprintf(formattedDiag, sizeof formattedDiag, format, args);
    va_end(args);
    return 0;
}
