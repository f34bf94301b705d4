// The exchange with a native debugger process: numbered requests written to its request FIFO and 8-byte
// replies polled from its reply FIFO, both named after the debugger's pid under /tmp. The debugger makes
// the FIFOs; the region only opens them, never follows a link, and talks only through FIFOs owned by the
// region's user (or root) that nobody else may write, so a planted file neither takes the region's writes
// nor answers for a debugger. No reader on the request FIFO means the debugger is gone.
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "pin/db/src/pindb_int.h"
#include "reg/se/regse.h"
#include "reg/se/regse_tca.h"
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta_tca.h"
#include "ter/bm/terbm.h"
#include "msg/msgids.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum : uint32_t { CMD_DETACH = PINDB_CMD_DETACH, CMD_STOP = PINDB_CMD_STOP };
constexpr int kRoundMs = 500;
constexpr long kDefaultWait = 30; // seconds

// How long a reply is awaited: KOVA_DEBUGGER_WAIT seconds (1 to 3600), 30 without a valid setting.
int replySeconds() {
    const char *text = std::getenv("KOVA_DEBUGGER_WAIT");
    char *end = nullptr;
    const long seconds = text != nullptr && text[0] != '\0' ? std::strtol(text, &end, 10) : 0;
    return end == nullptr || *end != '\0' || seconds < 1 || seconds > 3600 ? int(kDefaultWait) : int(seconds);
}
int replyRounds() {
    return replySeconds() * 1000 / kRoundMs;
}
const char kDetachEntry[] = "PinDB_KOVADebuggerDetach";

std::string fileName(const char *base, uint32_t pid) {
    return std::string(base) + "." + std::to_string(pid);
}

// Opens an exchange FIFO (flags O_RDONLY or O_WRONLY): the descriptor, or -1 with errno set. Anything but a
// FIFO of the region's user or root that group and others cannot write is refused with EACCES.
int openFifo(const std::string &name, int flags) {
    const int fd = ::open(name.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || (st.st_uid != ::geteuid() && st.st_uid != 0) ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

struct Exchange {
    std::string replyName, requestName;
    int reply = -1, request = -1;
    explicit Exchange(uint32_t pid)
        : replyName(fileName("/tmp/kovar", pid)), requestName(fileName("/tmp/kovac", pid)) {}
    ~Exchange() { close(); }
    void close() {
        if (reply >= 0) ::close(reply);
        if (request >= 0) ::close(request);
        reply = request = -1;
    }
    // The whole of data written at once: a short write counts as an error.
    bool write(const void *data, size_t length) const {
        const ssize_t n = ::write(request, data, length);
        if (n == ssize_t(length)) return true;
        if (n >= 0) errno = EAGAIN;
        return false;
    }
};

struct Reply {
    uint32_t Status, Detail;
};

// Reads the 8-byte reply, a short one completed within the same budget: rounds of at most 0.5 s each
// (rounds < 0: no limit while alive() holds). False when no whole reply came.
template <typename Alive> bool awaitReply(int fd, Reply *reply, int rounds, Alive alive) {
    char buffer[sizeof(Reply)];
    size_t got = 0;
    for (int i = 0; rounds < 0 || i < rounds; ++i) {
        pollfd p = {fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, kRoundMs);
        const ssize_t n = ready > 0 ? ::read(fd, buffer + got, sizeof buffer - got) : 0;
        if (n > 0) {
            got += size_t(n);
            if (got == sizeof buffer) {
                std::memcpy(reply, buffer, sizeof buffer);
                return true;
            }
            continue;
        }
        // A hang-up without data returns at once: keep the round's pace.
        if (ready > 0) ::poll(nullptr, 0, kRoundMs);
        if (!alive()) return false;
    }
    return false;
}

PinDB_TaskDebugRecord *taskRecord() {
    return static_cast<PinDB_TaskDebugRecord *>(TasTA_MyTCA()->Perm.DebugConfig.get());
}

void setStates(PinDB_TaskDebugRecord *r, uint32_t state) {
    PinDB_SetStateInIEntry(r->Kind, r->Name, state);
    r->State = state;
}

// A failed exchange switches debugging off for the matched entry.
void tidyUp(PinDB_TaskDebugRecord *r) {
    setStates(r, 0);
    RegSE_StopDebug(REGSE_DEBUGTYPE_CDCN);
}

// Says a debugger's failure reason through say(id, msn, inserts...): the message of the reason, its inserts.
template <typename Say> void sayReason(uint32_t detail, const std::string &replyName, Say say) {
    switch (detail) {
    case 3:
        say(kova::msg::QMV104077E, 95, replyName.c_str());
        break;
    case 5:
        say(kova::msg::QMV104079E, 96, replyName.c_str());
        break;
    case 6:
        say(kova::msg::QMV104080E, 97, replyName.c_str());
        break;
    default:
        say(kova::msg::QMV104082E, 98, int32_t(detail), replyName.c_str());
        break;
    }
}

void runtimeDebuggerError(const std::string &replyName, uint32_t detail) {
    sayReason(detail, replyName,
              [](uint32_t id, uint32_t msn, auto... inserts) { SupER_Log(SUPER_CSMT, id, msn, inserts...); });
}

void debugStopError(PinDB_ConfigRequest *request, const std::string &replyName, uint32_t detail) {
    sayReason(detail, replyName, [request](uint32_t id, uint32_t, auto... inserts) {
        PinDB_RuntimeError(request, id, inserts...);
    });
}

// "DISPLAY:<display> " and the resource of bit.
std::string displayLine(const PinDB_ConfigRequest *request, uint16_t bit) {
    std::string line = "DISPLAY:<" + std::string(pindb::fieldText(request->Display)) + "> ";
    switch (bit) {
    case 2:
        line += "TermId:" + std::string(pindb::fieldText(request->TermId));
        break;
    case 4:
        line += "SysId:" + std::string(pindb::fieldText(request->SysId));
        break;
    case 8:
        line += "TranId:" + std::string(pindb::fieldText(request->TranId));
        break;
    case 16:
        line += "Prog:" + std::string(pindb::fieldText(request->Program));
        break;
    default:
        break;
    }
    return line;
}

bool alive(uint32_t pid) {
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

} // namespace

KOVA_EXPORT void PinDB_StopHere(void) {
    // A fixed place for a debugger to stop a task that has abended; kept out of line.
    asm volatile("" ::: "memory");
}

KOVA_EXPORT uint32_t PinDB_IssueCommand(uint32_t command, void *data) {
    INFTR_ENTRY(KOVA_COMP_PINDB, "(%u)", command);
    PinDB_TaskDebugRecord *r = taskRecord();
    if (r == nullptr) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV104037E, 104, int32_t(command), 0);
        INFTR_RETURN_RC(PINDB_RC_FAILED);
    }
    if (r->State == 0 || (r->State == 2 && (command == PINDB_CMD_ATTACH || command == CMD_STOP)) ||
        (r->State == 1 && command == CMD_DETACH)) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV104037E, 22, int32_t(command), int32_t(r->State));
        INFTR_RETURN_RC(PINDB_RC_FAILED);
    }
    if (command == PINDB_CMD_ABEND && ConCO_RCAptr->PinDB_ExternalDebugger != 0)
        INFTR_RETURN_RC(PINDB_RC_FAILED);
    const uint32_t debugger = r->Pid;
    Exchange x(debugger);
    if ((x.reply = openFifo(x.replyName, O_RDONLY)) < 0) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV104033E, 23, x.replyName.c_str(), errno);
        tidyUp(r);
        INFTR_RETURN_RC(PINDB_RC_FAILED);
    }
    if ((x.request = openFifo(x.requestName, O_WRONLY)) < 0) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV104033E, 103, x.requestName.c_str(), errno);
        tidyUp(r);
        INFTR_RETURN_RC(PINDB_RC_FAILED);
    }
    const uint32_t self = uint32_t(::getpid());
    std::string record;
    uint32_t header[3] = {command, self, 0};
    if (command == PINDB_CMD_ATTACH) {
        const char *bin = SupPR_GetNames(3);
        if (bin == nullptr || bin[0] == '\0') {
            x.close();
            tidyUp(r);
            INFTR_RETURN_RC(PINDB_RC_FAILED);
        }
        const std::string server = std::string(bin) + "/kovaas";
        const uint32_t lengths[3] = {uint32_t(server.size() + 1), 0, uint32_t(sizeof kDetachEntry)};
        record.assign(reinterpret_cast<const char *>(lengths), sizeof lengths);
        record.append(server.c_str(), server.size() + 1);
        record.append(kDetachEntry, sizeof kDetachEntry);
        header[2] = uint32_t(record.size());
    }
    const bool written = command == PINDB_CMD_ABEND ? x.write(data, sizeof(PinDB_AbendNotice))
                                                    : x.write(header, sizeof header);
    if (!written) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV104034E, 46, x.requestName.c_str(), errno);
        x.close();
        tidyUp(r);
        INFTR_RETURN_RC(PINDB_RC_FAILED);
    }
    Reply reply = {};
    bool answered;
    if (command == PINDB_CMD_ABEND) {
        PinDB_StopHere();
        // The debugger takes as long as its user; a dead debugger or a purge ends the wait.
        const TCA *tca = TasTA_MyTCA();
        answered =
            awaitReply(x.reply, &reply, -1, [&] { return alive(debugger) && tca->Task.TCA_ForcePurge == 0; });
    } else {
        answered = awaitReply(x.reply, &reply, replyRounds(), [] { return true; });
    }
    if (!answered) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV104035E, 47, x.replyName.c_str(), replySeconds());
        x.close();
        tidyUp(r);
        INFTR_RETURN_RC(PINDB_RC_FAILED);
    }
    if (command == PINDB_CMD_ATTACH && reply.Status == 0) {
        if (!x.write(record.data(), record.size())) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV104034E, 56, x.requestName.c_str(), errno);
            x.close();
            tidyUp(r);
            INFTR_RETURN_RC(PINDB_RC_FAILED);
        }
        if (!awaitReply(x.reply, &reply, replyRounds(), [] { return true; })) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV104035E, 57, x.replyName.c_str(), replySeconds());
            x.close();
            tidyUp(r);
            INFTR_RETURN_RC(PINDB_RC_FAILED);
        }
    }
    x.close();
    if (reply.Status == 2) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV104036E, 48, x.replyName.c_str());
        if (reply.Detail != 0) runtimeDebuggerError(x.replyName, reply.Detail);
        INFTR_RETURN_RC(PINDB_RC_FAILED);
    }
    if (reply.Status != 0) INFTR_RETURN_RC(0);
    const uint32_t pids[2] = {debugger, self};
    switch (command) {
    case PINDB_CMD_ATTACH:
        setStates(r, 2);
        INFTR_EVENT(KOVA_COMP_PINDB, 1, sizeof pids, pids);
        break;
    case CMD_DETACH:
        setStates(r, 1);
        INFTR_EVENT(KOVA_COMP_PINDB, 2, sizeof pids, pids);
        break;
    case CMD_STOP:
        setStates(r, 0);
        INFTR_EVENT(KOVA_COMP_PINDB, 3, sizeof debugger, &debugger);
        break;
    default:
        INFTR_EVENT(KOVA_COMP_PINDB, 4, sizeof debugger, &debugger);
        break;
    }
    INFTR_RETURN_RC(0);
}

KOVA_EXPORT void PinDB_DummyIssueCommand(uint32_t command) {
    PinDB_TaskDebugRecord *r = taskRecord();
    if (r == nullptr || command > CMD_STOP) return;
    setStates(r, command == PINDB_CMD_ATTACH ? 2 : command == CMD_DETACH ? 1 : 0);
}

KOVA_EXPORT void PinDB_KOVADebuggerDetach(void) {
    INFTR_ENTRY(KOVA_COMP_PINDB, "()");
    if (PinDB_TaskDebugRecord *r = taskRecord()) {
        setStates(r, 1);
        RegSE_StopDebug(REGSE_DEBUGTYPE_CDCN);
    }
    INFTR_RETURN_VOID();
}

KOVA_EXPORT uint32_t PinDB_StopDebugger(PinDB_ConfigRequest *request, uint32_t pid, uint16_t bit) {
    INFTR_ENTRY(KOVA_COMP_PINDB, "(%u, %u)", pid, bit);
    if (std::getenv("KOVA_NATIVE_DEBUGGER") == nullptr) {
        if (request->ExternalDebugger == 1 || std::strchr(pindb::fieldText(request->Display).data(), ':'))
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV104011I, 137, displayLine(request, bit).c_str());
        else
            SupER_ServiceLog("Message: Host or port given");
        INFTR_RETURN_RC(0);
    }
    Exchange x(pid);
    if ((x.reply = openFifo(x.replyName, O_RDONLY)) < 0) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV104033E, 67, x.replyName.c_str(), errno);
        INFTR_RETURN_RC(PINDB_RC_FAILED);
    }
    if ((x.request = openFifo(x.requestName, O_WRONLY)) < 0) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV104033E, 68, x.requestName.c_str(), errno);
        INFTR_RETURN_RC(PINDB_RC_FAILED);
    }
    const uint32_t header[3] = {CMD_STOP, uint32_t(::getpid()), 0};
    if (!x.write(header, sizeof header)) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV104034E, 70, x.requestName.c_str(), errno);
        INFTR_RETURN_RC(PINDB_RC_FAILED);
    }
    Reply reply = {};
    if (!awaitReply(x.reply, &reply, replyRounds(), [] { return true; })) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV104035E, 71, x.replyName.c_str(), replySeconds());
        INFTR_RETURN_RC(PINDB_RC_FAILED);
    }
    x.close();
    if (reply.Status != 0) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV104036E, 72, x.replyName.c_str());
        if (reply.Detail != 0) debugStopError(request, x.replyName, reply.Detail);
        INFTR_RETURN_RC(PINDB_RC_FAILED);
    }
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV104011I, 101, displayLine(request, bit).c_str());
    INFTR_RETURN_RC(0);
}

KOVA_EXPORT void PinDB_OffMessage(uint16_t bit, const char *name) {
    INFTR_ENTRY(KOVA_COMP_PINDB, "(%u, %s)", bit, name);
    const TCA *tca = TasTA_MyTCA();
    // A tool or a task without a terminal learns the outcome from its request alone.
    if (tca->Task.FacilityId[0] == '\0' || tca->Task.TCA_ComSUBET.BackEnd != 0) INFTR_RETURN_VOID();
    const uint32_t id = bit == 2   ? kova::msg::QMV104065I
                        : bit == 4 ? kova::msg::QMV104066I
                        : bit == 8 ? kova::msg::QMV104067I
                                   : kova::msg::QMV104068I;
    char buffer[2 + PINDB_MESSAGE_SIZE + 1] = {'5', 'B'};
    uint32_t size = PINDB_MESSAGE_SIZE;
    if (SupER_GetMessage(buffer + 2, &size, SUPER_FORMAT_WHOLE, id, name) != 0)
        SUPER_FAIL("message formatted", KOVA_COMP_PINDB, 53, "AA49", SUPER_HALT_TASK,
                   "OffMessage: SupER_GetMessage of message %#x failed", id);
    buffer[sizeof buffer - 1] = '\0';
    const uint16_t length = uint16_t(std::strlen(buffer + 2) + 2);
    if (TerBM_Send(nullptr, buffer, length, 1) != QMV_OK) {
        const std::string terminal(pindb::fieldText(tca->Task.FacilityId));
        SupER_Log(SUPER_CSMT, kova::msg::QMV104069E, 54, terminal.c_str());
        SUPER_FAIL("message sent", KOVA_COMP_PINDB, 54, "AA4A", SUPER_HALT_TASK,
                   "OffMessage: TerBM_Send to terminal %s failed", terminal.c_str());
    }
    INFTR_RETURN_VOID();
}
