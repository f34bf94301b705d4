// The open-listener mirror: a task of start type 7 reads the requests an open listener sends on its XP
// session, runs each as a LINK and answers in the request's own buffer; the responses that wait for the
// unit of work's outcome go from its commit and abort callbacks, and the abend response a listener still
// waits for goes from the task's end. The listener is a program outside the region: its session handle, its
// buffers and the lengths in them are checked before they are used.
#include "com/ol/comol.h"

#include "base/functoken.h"
#include "base/procwords.h"
#include "com/su/comsu.h"
#include "inf/tr/inftr.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "sup/os/supos_process.h"
#include "sup/os/supos_strings.h"
#include "tas/co/tasco.h"
#include "tas/ed/tased.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstddef>
#include <cstring>

namespace {

// A response inside the conversation, and the final one, after which the listener's receive ends the session.
enum : uint16_t { FLAGS_MORE = COMSU_XP_TURN, FLAGS_FINAL = COMSU_XP_TURN | COMSU_XP_LAST };

const char READ_FAILED[] = "XP read request failure in Open Listener mirror";
const char SEND_FAILED[] = "XP send response failure in Open Listener mirror";
constexpr uint16_t COMMAREA_MAX = 32767; // the most a LINK's signed 16-bit LENGTH carries

TCA_Task &task() {
    return TasTA_MyTCA()->Task;
}

static_assert(offsetof(TCA_Task, ComOL_Request) % alignof(ComOL_TaskState_t) == 0 &&
                  sizeof(TCA_Task::ComOL_Request) >= sizeof(ComOL_TaskState_t),
              "the task's open-listener area holds the mirror's state");

ComOL_TaskState_t &myState() {
    return *reinterpret_cast<ComOL_TaskState_t *>(task().ComOL_Request);
}

// A failure of the mirror in its task ends the server at once (the task first, with its final syncpoint);
// one at the task's end or in a unit of work's outcome ends it after the task.
enum class End { NOW, AFTER_TASK };

void fail(const char *function, int32_t line, uint32_t message, uint32_t msn, const char *abend, uint32_t rc,
          const char *diagnosis, End end, const char *insert = nullptr) {
    const SupER_AbendCode code = SupER_StrToAb(abend, 0);
    if (ConCO_RegionMemoryAttached()) {
        SupER_StoreAbend(code);
        SupER_PostMortem(function, message, msn, code);
    }
    SupER_FormatDiag("%s", diagnosis);
    SupER_StoreSymptom(function, KOVA_SERVICE_LEVEL, line, message, msn, SUPER_SOURCE_ASSERT, rc, code,
                       SUPER_DIAG_FORMATTED);
    SupER_FlushSymptom();
    char text[6];
    SupER_Log(SUPER_CSMT, message, msn, insert != nullptr ? insert : SupER_AbToStr(text, code));
    if (end == End::NOW)
        SupER_Halt(SUPER_HALT_PROCESS);
    else
        TasTA_MyTCA()->EndServerAfterTask = 1;
}

bool listenerEnded(const ComOL_TaskState_t &s) {
    return SupOS_CheckProcess(int32_t(s.Session.ListenerPid)) != 0;
}

uint32_t registerOutcome(ComOL_TaskState_t &s) {
    static const TasLU_Upcalls upcalls = {TASLU_UC_EMPTY,        0,
                                          TASLU_UC_COMOL_COMMIT, TASLU_UC_COMOL_COMMIT,
                                          TASLU_UC_COMOL_ABORT,  TASLU_UC_COMOL_ABORT,
                                          TASLU_UC_EMPTY,        0};
    return TasLU_Register(&task().TCA_TasLU.CurrentTid, &upcalls, RegionWordChecked(&s));
}

struct Failure {
    uint32_t Message = 0, Msn = 0;
    const char *Abend = nullptr;
    uint32_t Rc = QMV_ABEND;
    const char *Diagnosis = "";
    int32_t Line = 0;
};

class Mirror {
  public:
    // The conversation's result; failure_ names a failure still to be reported.
    uint32_t run() {
        ComOL_TaskState_t &s = myState();
        if (ComSU_XPTakeSession(s.Session) == 0)
            return failed(kova::msg::QMV106004E, 4, "A403", COMSU_XP_EINVALID, READ_FAILED);
        bool first = true;
        for (;;) {
            void *buffer = nullptr;
            uint32_t length = 0;
            if (!receive(s, &buffer, &length)) return QMV_ABEND;
            ComOL_RequestView r;
            if (ComSU_XPIsBuffer(buffer, length) == 0) {
                // Not a buffer of the transport: nothing is written to it, sent or freed.
                s.ConvBuffer = nullptr;
                return failed(kova::msg::QMV106004E, 5, "A403", QMV_ABEND, READ_FAILED);
            }
            // The buffer held is where a response goes: the first LINK's, as long as the listener sends each
            // request in the buffer of the previous response.
            s.ConvBuffer = buffer;
            if (ComOL_ReadRequest(buffer, length, &r) != QMV_OK) {
                // The listener is told in the abend response at the task's end.
                s.ResponseOwed = 1;
                return failed(kova::msg::QMV106004E, 5, "A403", QMV_ABEND, READ_FAILED);
            }
            if (r.Type == COMOL_REQ_COMMIT || r.Type == COMOL_REQ_ABORT) {
                if (first) {
                    release(s, buffer);
                    return failed(kova::msg::QMV106005E, 4, "A404", QMV_ABEND,
                                  "COMMIT or ABORT requested for first OL request");
                }
                return r.Type == COMOL_REQ_COMMIT ? commit(s, buffer) : abort(s, buffer);
            }
            first = false;
            s.ResponseOwed = 1;
            const uint32_t result = link(s, r, buffer);
            if (result != QMV_OK || done_) return result;
        }
    }

    Failure failure_;

  private:
    uint32_t failed(uint32_t message, uint32_t msn, const char *abend, uint32_t rc, const char *diagnosis,
                    int32_t line = __builtin_LINE()) {
        failure_ = {message, msn, abend, rc, diagnosis, line};
        return QMV_ABEND;
    }

    static void release(ComOL_TaskState_t &s, void *buffer) {
        ComSU_XPRlsBuf(buffer);
        s.ConvBuffer = nullptr;
    }

    // The next request's buffer; false after a failure.
    bool receive(ComOL_TaskState_t &s, void **buffer, uint32_t *length) {
        // While it waits the mirror holds no buffer: the last one went back with its response.
        s.ConvBuffer = nullptr;
        for (;;) {
            const uint32_t rc = ComSU_XPRecv(s.Session, 0, buffer, length);
            s.Received = 1;
            if (rc != QMV_OK) {
                // A request sent as the listener's last buffer ends the session: the mirror cannot answer it.
                if (*buffer != nullptr && ComSU_XPIsBuffer(*buffer, 0) != 0) ComSU_XPRlsBuf(*buffer);
                failed(kova::msg::QMV106004E, rc == COMSU_XP_EINVALID ? 4 : 5, "A403", rc, READ_FAILED);
                return false;
            }
            if (*buffer != nullptr) return true;
            if (listenerEnded(s)) {
                s.ResponseOwed = 0;
                ComSU_XPClose(s.Session);
                failed(kova::msg::QMV106004E, 6, "A403", QMV_ABEND,
                       "Listener process terminated unexpectedly");
                return false;
            }
        }
    }

    uint32_t commit(ComOL_TaskState_t &s, void *buffer) {
        const uint32_t rc = registerOutcome(s);
        if (rc != QMV_OK) {
            release(s, buffer);
            return failed(kova::msg::QMV106005E, 5, "A405", rc,
                          "Failed to register callback functions for OL COMMIT/ABORT request");
        }
        done_ = true;
        return QMV_OK;
    }

    uint32_t abort(ComOL_TaskState_t &s, void *buffer) {
        TasLU_RequestAbort(&task().TCA_TasLU.CurrentTid);
        std::memset(buffer, 0, COMOL_RESPONSE_HEADER);
        s.ResponseOwed = 0;
        s.ConvBuffer = nullptr;
        const uint32_t rc = ComSU_XPSend(s.Session, FLAGS_FINAL, buffer, COMOL_RESPONSE_HEADER);
        if (rc != QMV_OK) {
            ComSU_XPRlsBuf(buffer);
            return failed(kova::msg::QMV106007E, 7, "A407", rc, SEND_FAILED);
        }
        done_ = true;
        return QMV_OK;
    }

    uint32_t link(ComOL_TaskState_t &s, const ComOL_RequestView &r, void *buffer) {
        const bool sync = r.Type == COMOL_REQ_SYNCONRETURN;
        const uint16_t n = r.CommAreaLength;
        PincaOptions o{};
        o.Function = KOVA_FN_LINK;
        o.OpMask = 1u << KOVA_BIT_LINK_PROGRAM | 1u << PINCA_NOHANDLE_BIT;
        o.Language = 4;
        o.StatementNo = 0;
        o.OutputConversion = PinCA_StrOut;
        SupOS_CopyText(o.Values.PROGRAM.Str, sizeof o.Values.PROGRAM.Str, r.Program);
        if (EIB *eib = task().EIBPtr) std::memcpy(eib->EIBTRNID, "CPMI", 4);
        void *copy = nullptr;
        uint32_t rc = QMV_OK;
        if (n > COMMAREA_MAX) {
            // LINK's LENGTH is signed 16-bit: a longer COMMAREA would reach the program as none at all.
            if (EIB *eib = task().EIBPtr) {
                eib->EIBRESP = KOVA_RESP_LENGERR;
                eib->EIBRESP2 = 0;
            }
            rc = QMV_CONDITION;
        } else if (n != 0) {
            const uint32_t rc = StoTA_TaskPrivateAllocate(nullptr, n, 1, 0, &copy, 0, KOVA_COMP_OL);
            if (rc != QMV_OK || copy == nullptr)
                return failed(kova::msg::QMV106006E, 6, "A406", rc,
                              "Failed to allocate commarea for OL request");
            std::memcpy(copy, r.Data, n);
            o.OpMask |= 1u << KOVA_BIT_LINK_COMMAREA | 1u << KOVA_BIT_LINK_LENGTH;
            o.Values.COMMAREA.Ptr = copy;
            o.Values.LENGTH.Half = int16_t(n);
        }
        if (sync) o.OpMask |= 1u << KOVA_BIT_LINK_SYNCONRETURN;
        if (rc == QMV_OK) rc = PinCA_Route(&o);
        if (rc == PINCA_ROUTE_CANCELLED) rc = QMV_ABEND;
        if (rc != QMV_OK && rc != QMV_CONDITION && rc != QMV_ABEND) return rc;

        std::memset(buffer, 0, COMOL_RESPONSE_HEADER);
        auto *response = static_cast<ComOL_Response_t *>(buffer);
        if (rc == QMV_CONDITION) {
            const EIB *eib = task().EIBPtr;
            const char *code = ComSU_MirrorConditionAbend(eib != nullptr ? eib->EIBRESP : 0);
            if (code == nullptr) {
                response->RolledBack = 1;
                rc = QMV_OK;
            } else {
                SupER_StoreAbend(SupER_StrToAb(code, 0));
                rc = QMV_ABEND;
            }
        }
        if (rc == QMV_ABEND) {
            s.ResponseOwed = 0;
            ComSU_MirrorAbendText(response->Abend, sizeof response->Abend,
                                  TasTA_MyTCA()->Perm.AbendInfo.LatestAbend);
            response->Abended = 1;
            if (sync) s.ConvBuffer = nullptr;
            const uint32_t sent =
                ComSU_XPSend(s.Session, sync ? FLAGS_FINAL : FLAGS_MORE, buffer, COMOL_RESPONSE_HEADER);
            if (sent != QMV_OK) {
                release(s, buffer);
                return failed(kova::msg::QMV106007E, 7, "A407", sent, SEND_FAILED);
            }
            if (sync) {
                done_ = true;
                return QMV_ABEND;
            }
            // The abend was the linked program's and the listener has it: the task goes on with the next
            // request as one that has not abended, whose LINK must not find the abend still pending.
            TCA *tca = TasTA_MyTCA();
            tca->Task.TasPR.AbendState = TASPR_ABENDSTATE_NONE;
            tca->Task.TasPR.AbendDumped = 0;
            tca->Perm.AbendInfo.FirstAbend = 0;
            tca->Perm.AbendInfo.LatestAbend = 0;
            return freeCopy(copy);
        }
        response->CommAreaLength = n;
        if (n != 0) std::memcpy(response->Data, copy, n);
        const uint32_t length = n != 0 ? COMOL_RESPONSE_HEADER - 1 + n : COMOL_RESPONSE_HEADER;
        if (sync) {
            s.DeferredLength = length;
            const uint32_t registered = registerOutcome(s);
            if (registered != QMV_OK)
                return failed(kova::msg::QMV106005E, 8, "A405", registered,
                              "Failed to register callback functions for OL SYNCONRETURN request");
            done_ = true;
            return QMV_OK;
        }
        // A task holds distributed-transaction conversations only through the distributed-program verbs,
        // which are not built: none of them can be waiting for a syncpoint here.
        const uint32_t freed = freeCopy(copy);
        if (freed != QMV_OK) return freed;
        s.ResponseOwed = 0;
        const uint32_t sent = ComSU_XPSend(s.Session, FLAGS_MORE, buffer, length);
        if (sent != QMV_OK) return failed(kova::msg::QMV106007E, 11, "A407", sent, SEND_FAILED);
        return QMV_OK;
    }

    uint32_t freeCopy(void *copy) {
        if (copy == nullptr) return QMV_OK;
        const uint32_t rc = StoTA_Deallocate(copy);
        if (rc == STOTA_EOVERWRITE)
            return failed(kova::msg::QMV106008E, 10, "A408", rc,
                          "Corrupted commarea detected on return from LINK");
        return QMV_OK;
    }

    bool done_ = false;
};

ComOL_TaskState_t *stateOf(uint32_t word) {
    return reinterpret_cast<ComOL_TaskState_t *>(uintptr_t(word));
}

// Sends the buffer held for the deferred response as the final one; a failure ends the server after the
// task.
void sendFinal(ComOL_TaskState_t *s, uint32_t length, uint32_t msn, const char *function) {
    void *buffer = s->ConvBuffer.get();
    s->ConvBuffer = nullptr;
    s->ResponseOwed = 0;
    const uint32_t rc = ComSU_XPSend(s->Session, FLAGS_FINAL, buffer, length);
    if (rc == QMV_OK) return;
    ComSU_XPRlsBuf(buffer);
    fail(function, __LINE__, kova::msg::QMV106007E, msn, "A407", rc, SEND_FAILED, End::AFTER_TASK);
}

} // namespace

KOVA_EXPORT uint32_t ComOL_ReadRequest(const void *message, uint32_t length, ComOL_RequestView *out) {
    std::memset(out, 0, sizeof *out);
    if (message == nullptr || length < sizeof(ComOL_Request_t)) return 1;
    ComOL_Request_t head;
    std::memcpy(&head, message, sizeof head);
    if (length - sizeof head < head.CommAreaLength) return 1;
    std::memcpy(out->Program, head.Program, strnlen(head.Program, 8));
    out->Type =
        head.Type == COMOL_REQ_SYNCONRETURN || head.Type == COMOL_REQ_COMMIT || head.Type == COMOL_REQ_ABORT
            ? head.Type
            : int16_t(COMOL_REQ_LINK);
    out->CommAreaLength = head.CommAreaLength;
    out->Data = static_cast<const uint8_t *>(message) + sizeof head;
    return QMV_OK;
}

KOVA_EXPORT uint32_t ComOL_Mirror(void) {
    INFTR_ENTRY(KOVA_COMP_OL, "()");
    TCA_Task &t = task();
    if (t.PrinFacility) {
        char tranId[5] = {};
        std::memcpy(tranId, t.TranId, 4);
        fail(__func__, __LINE__, kova::msg::QMV106003E, 2, "A402", QMV_ABEND,
             "Mirror transaction attached via terminal", End::NOW, tranId);
        INFTR_RETURN_RC(QMV_ABEND);
    }
    TasED_Interact(0, 0, 0, nullptr);
    TasCO_Initialise();
    Mirror mirror;
    const uint32_t result = mirror.run();
    TasCO_Terminate();
    const Failure &f = mirror.failure_;
    if (f.Message != 0) {
        fail(__func__, f.Line, f.Message, f.Msn, f.Abend, f.Rc, f.Diagnosis, End::NOW);
        INFTR_RETURN_RC(QMV_ABEND);
    }
    INFTR_RETURN_RC(result);
}

KOVA_EXPORT void ComOL_Commit(Tid *tid, uint32_t state) {
    INFTR_ENTRY(KOVA_COMP_OL, "(Tid=%.8x), (RegisteredData=%.8x)", RegionWord(tid), state);
    ComOL_TaskState_t *s = stateOf(state);
    if (s == nullptr || !s->ConvBuffer) INFTR_RETURN_VOID();
    auto *response = static_cast<ComOL_Response_t *>(s->ConvBuffer.get());
    response->Abended = 0;
    response->RolledBack = 0;
    sendFinal(s, s->DeferredLength, 12, __func__);
    INFTR_EXIT_VOID();
}

KOVA_EXPORT void ComOL_Abort(Tid *tid, uint32_t state) {
    INFTR_ENTRY(KOVA_COMP_OL, "(Tid=%.8x), (RegisteredData=%.8x)", RegionWord(tid), state);
    ComOL_TaskState_t *s = stateOf(state);
    if (s == nullptr || !s->ConvBuffer) INFTR_RETURN_VOID();
    auto *response = static_cast<ComOL_Response_t *>(s->ConvBuffer.get());
    std::memset(response, 0, COMOL_RESPONSE_HEADER);
    response->RolledBack = 1;
    sendFinal(s, COMOL_RESPONSE_HEADER, 13, __func__);
    INFTR_EXIT_VOID();
}

KOVA_EXPORT void ComOL_SendAbend(uint32_t abendCode) {
    INFTR_ENTRY(KOVA_COMP_OL, "(%ld)", long(abendCode));
    ComOL_TaskState_t &s = myState();
    if (s.Received == 0 && s.ResponseOwed != 0) {
        // The task ended before the mirror took the listener's request: it is taken now to be answered.
        s.ResponseOwed = 0;
        void *buffer = nullptr;
        uint32_t length = 0;
        const uint32_t rc = ComSU_XPTakeSession(s.Session) != 0 ? ComSU_XPRecv(s.Session, 0, &buffer, &length)
                                                                : uint32_t(COMSU_XP_EINVALID);
        s.Received = 1;
        if (rc != QMV_OK) {
            if (buffer != nullptr && ComSU_XPIsBuffer(buffer, 0) != 0) ComSU_XPRlsBuf(buffer);
            fail(__func__, __LINE__, kova::msg::QMV106004E, 3, "A403", rc, READ_FAILED, End::AFTER_TASK);
            INFTR_RETURN_VOID();
        }
        if (buffer == nullptr && listenerEnded(s)) ComSU_XPClose(s.Session);
        if (ComSU_XPIsBuffer(buffer, COMOL_RESPONSE_HEADER) != 0) s.ConvBuffer = buffer;
        s.ResponseOwed = 1;
    }
    if (s.ResponseOwed == 0 || !s.ConvBuffer) INFTR_RETURN_VOID();
    auto *response = static_cast<ComOL_Response_t *>(s.ConvBuffer.get());
    std::memset(response, 0, sizeof(ComOL_Response_t));
    ComSU_MirrorAbendText(response->Abend, sizeof response->Abend, abendCode);
    response->Abended = 1;
    void *buffer = s.ConvBuffer.get();
    s.ConvBuffer = nullptr;
    s.ResponseOwed = 0;
    const uint32_t rc = ComSU_XPSend(s.Session, FLAGS_FINAL, buffer, COMOL_RESPONSE_HEADER);
    if (rc != QMV_OK) {
        ComSU_XPRlsBuf(buffer);
        if (listenerEnded(s)) {
            ComSU_XPClose(s.Session);
            INFTR_RETURN_VOID();
        }
        // A listener that cannot be answered ends this server, not the region.
        fail(__func__, __LINE__, kova::msg::QMV106007E, 7, "A407", rc, SEND_FAILED, End::AFTER_TASK);
    }
    INFTR_EXIT_VOID();
}

KOVA_FUNCTOKEN_FIXED(comolCommit, TASLU_UC_COMOL_COMMIT, ComOL_Commit);
KOVA_FUNCTOKEN_FIXED(comolAbort, TASLU_UC_COMOL_ABORT, ComOL_Abort);
