// The IIOP mirror KJWMIRS of a task of start type 10: reads the records the IIOP listener sends on the
// task's XP session, runs each request as a LINK of its target program with the request in the COMMAREA and
// answers with the reply the program left there; a reply that waits for the unit of work's outcome goes from
// the commit or abort callback. The listener's records are outside input: their lengths are checked before
// use, and a bad one ends only the task.
#include "com/cb/comcb.h"

#include "base/functoken.h"
#include "base/procwords.h"
#include "com/dp/comdp.h"
#include "com/su/comsu.h"
#include "inf/tr/inftr.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "sup/os/supos_process.h"
#include "sup/os/supos_strings.h"
#include "tas/co/tasco.h"
#include "tas/ed/tased.h"
#include "tas/lu/taslu.h"
#include "tas/pr/taspr.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

constexpr uint32_t COMPONENT = 115;
enum : uint16_t { FLAGS_MORE = COMSU_XP_TURN, FLAGS_LAST = COMSU_XP_TURN | COMSU_XP_LAST };
enum : uint16_t { KIND_SINGLE = 0, KIND_COMMIT = 2, KIND_ABORT = 3 };
constexpr uint32_t BY_REFERENCE = COMCB_HEADER + 4; // the header and the record's address
constexpr uint32_t COMMAREA_MAX = 32767;            // the most a LINK's signed 16-bit LENGTH carries
const char READ_FAILED[] = "XP read request failure in IIOP mirror program";
const char SEND_FAILED[] = "XP send response failure in IIOP mirror program";

ComCB_TaskArea &myArea() {
    return *reinterpret_cast<ComCB_TaskArea *>(TasTA_MyTCA()->Task.ComCB_Task);
}

ComCB_TaskArea *areaOf(uint32_t word) {
    return reinterpret_cast<ComCB_TaskArea *>(uintptr_t(word));
}

ComCB_IIOPHeader *headerOf(void *buffer) {
    return static_cast<ComCB_IIOPHeader *>(buffer);
}

// KOVA_CBOA_WAIT, read once a process: the seconds each request waits before its LINK.
uint32_t requestWait() {
    static const uint32_t seconds = [] {
        const char *value = std::getenv("KOVA_CBOA_WAIT");
        const long n = value != nullptr ? std::atol(value) : 0;
        return n > 0 && n < 86400 ? uint32_t(n) : 0u;
    }();
    return seconds;
}

uint32_t registerCommit(ComCB_TaskArea &a) {
    static const TasLU_Upcalls upcalls = {TASLU_UC_EMPTY,        0,
                                          TASLU_UC_COMCB_COMMIT, TASLU_UC_COMCB_COMMIT,
                                          TASLU_UC_COMCB_ABORT,  TASLU_UC_COMCB_ABORT,
                                          TASLU_UC_EMPTY,        0};
    return TasLU_Register(&TasTA_MyTCA()->Task.TCA_TasLU.CurrentTid, &upcalls, RegionWordChecked(&a));
}

uint32_t registerPrepare(ComCB_TaskArea &a) {
    static const TasLU_Upcalls upcalls = {TASLU_UC_COMCB_PREPARE, TASLU_UC_COMCB_PREPARE,
                                          TASLU_UC_EMPTY,         0,
                                          TASLU_UC_EMPTY,         0,
                                          TASLU_UC_EMPTY,         0};
    return TasLU_Register(&TasTA_MyTCA()->Task.TCA_TasLU.CurrentTid, &upcalls, RegionWordChecked(&a));
}

// A failure still to be reported: the listener's bad input ends the task only, the mirror's own failures
// end the server after the task.
struct Failure {
    uint32_t Message = 0;
    const char *Abend = nullptr;
    uint32_t Rc = QMV_ABEND;
    const char *Diagnosis = "";
    int32_t Line = 0;
    bool Input = false;
    const char *Insert = nullptr;
};

class Mirror {
  public:
    explicit Mirror(ComCB_TaskArea &a) : a_(a) {}

    uint32_t run() {
        if (ComSU_XPTakeSession(a_.XPHandle) == 0) {
            a_.ReplyOwed = 0;
            a_.SessionClosed = 1;
            return input(kova::msg::QMV115024E, "AB54", COMSU_XP_EINVALID, READ_FAILED);
        }
        for (;;) {
            if (a_.SessionClosed == 1) return QMV_OK;
            uint32_t length = 0;
            void *record = nullptr;
            if (!receive(&record, &length)) return QMV_ABEND;
            a_.ReplyBuf = record;
            a_.ReplyOwed = 1;
            ComCB_IIOPHeader h;
            uint32_t n = 0;
            const uint32_t read = ComCB_ReadRecord(record, length, &h, &n);
            if ((h.RequestKind == KIND_COMMIT || h.RequestKind == KIND_ABORT) && first_) {
                closeSession();
                return input(kova::msg::QMV115025E, "AB55", QMV_ABEND,
                             "COMMIT or ABORT requested for first IIOP request");
            }
            if (h.RequestKind == KIND_COMMIT) return commit(record);
            if (h.RequestKind == KIND_ABORT) return abort(record);
            if (read != QMV_OK) {
                closeSession();
                return input(kova::msg::QMV115024E, "AB54", QMV_ABEND, "IIOP data area incomplete");
            }
            const uint32_t rc = request(h, record, length, n);
            if (rc != QMV_OK || done_) return rc;
        }
    }

    Failure failure_;

  private:
    uint32_t input(uint32_t message, const char *abend, uint32_t rc, const char *diagnosis,
                   int32_t line = __builtin_LINE()) {
        failure_ = {message, abend, rc, diagnosis, line, true, nullptr};
        return QMV_ABEND;
    }
    uint32_t failed(uint32_t message, const char *abend, uint32_t rc, const char *diagnosis,
                    int32_t line = __builtin_LINE()) {
        failure_ = {message, abend, rc, diagnosis, line, false, nullptr};
        return QMV_ABEND;
    }

    // Nothing more passes on the session: the buffer held goes back, the listener's wait ends.
    void closeSession() {
        ComSU_XPRlsBuf(a_.ReplyBuf.get());
        a_.ReplyBuf = nullptr;
        a_.ReplyOwed = 0;
        if (a_.SessionClosed == 0) ComSU_XPClose(a_.XPHandle);
        a_.SessionClosed = 1;
    }

    bool listenerEnded() const { return SupOS_CheckProcess(int32_t(a_.XPHandle.ListenerPid)) != 0; }

    // The next record, a transport buffer of a whole header; false after a failure.
    bool receive(void **record, uint32_t *length) {
        uint32_t rc = QMV_OK;
        for (;;) {
            *record = nullptr;
            *length = 0;
            rc = ComSU_XPRecv(a_.XPHandle, 0, record, length);
            a_.RequestReceived = 1;
            if (rc == COMSU_XP_LASTBUF) {
                a_.SessionClosed = 1;
                rc = QMV_OK;
            }
            if (rc != QMV_OK || *record != nullptr || a_.SessionClosed == 1 || listenerEnded()) break;
        }
        if (rc == QMV_OK && *record == nullptr) rc = COMSU_XP_EINVALID;
        // A block that is no transport buffer is not the mirror's to release.
        if (rc == QMV_OK && ComSU_XPIsBuffer(*record, 0) == 0) {
            *record = nullptr;
            rc = COMSU_XP_EINVALID;
        }
        if (rc == QMV_OK && (*length < COMCB_HEADER || ComSU_XPIsBuffer(*record, *length) == 0)) {
            if (*length != 0) ComSU_XPRlsBuf(*record);
            rc = COMCB_ESHORT_RECORD;
        }
        if (rc == QMV_OK) return true;
        a_.ReplyOwed = 0;
        if (a_.SessionClosed == 0) ComSU_XPClose(a_.XPHandle);
        a_.SessionClosed = 1;
        input(kova::msg::QMV115024E, "AB54", rc, READ_FAILED);
        return false;
    }

    uint32_t commit(void *record) {
        if (a_.SessionClosed == 1) {
            ComSU_XPRlsBuf(record);
            a_.ReplyBuf = nullptr;
            a_.ReplyOwed = 0;
            return QMV_OK;
        }
        a_.ReplyLen = COMCB_HEADER;
        std::memset(record, 0, COMCB_HEADER);
        headerOf(record)->MsgType = 1;
        const uint32_t rc = registerCommit(a_);
        if (rc == QMV_ABEND) return QMV_ABEND;
        if (rc != QMV_OK)
            return failed(kova::msg::QMV115025E, "AB55", rc,
                          "Failed to register callback functions for IIOP COMMIT/ABORT request");
        return QMV_OK;
    }

    uint32_t abort(void *record) {
        const uint32_t registered = registerPrepare(a_);
        if (registered == QMV_ABEND) return QMV_ABEND;
        if (registered != QMV_OK)
            return failed(kova::msg::QMV115025E, "AB55", registered,
                          "Failed to register callback functions for IIOP PREPARE request");
        a_.ReplyBuf = nullptr;
        a_.ReplyOwed = 0;
        if (a_.SessionClosed == 1) {
            ComSU_XPRlsBuf(record);
            return QMV_OK;
        }
        std::memset(record, 0, COMCB_HEADER);
        headerOf(record)->MsgType = 1;
        a_.SessionClosed = 1;
        const uint32_t rc = ComSU_XPSend(a_.XPHandle, FLAGS_LAST, record, COMCB_HEADER);
        if (rc != QMV_OK) {
            ComSU_XPRlsBuf(record);
            ComSU_XPClose(a_.XPHandle);
            return failed(kova::msg::QMV115027E, "AB57", rc, SEND_FAILED);
        }
        return QMV_OK;
    }

    // A reply the program left by reference: a transport buffer that holds its header and data.
    static void *byReference(const ComCB_IIOPHeader &reply, const void *commArea, uint32_t commLength) {
        if (reply.DataLength == 0 || reply.DataInline == 1 || commLength < BY_REFERENCE) return nullptr;
        if (reply.MsgType != 1 && reply.MsgType != 4) return nullptr;
        uint32_t word = 0;
        std::memcpy(&word, static_cast<const uint8_t *>(commArea) + COMCB_HEADER, 4);
        void *buffer = reinterpret_cast<void *>(uintptr_t(word));
        const uint64_t length = uint64_t(reply.DataLength) + COMCB_HEADER;
        if (word == 0 || length > COMSU_XP_MAX_BUFFER) return nullptr;
        return ComSU_XPIsBuffer(buffer, uint32_t(length)) != 0 ? buffer : nullptr;
    }

    // Turns the COMMAREA's reply into the buffer to send: 0 and *length, or a failure.
    uint32_t buildReply(const void *commArea, uint32_t commLength, uint32_t received, void **buffer,
                        uint32_t *length) {
        ComCB_IIOPHeader reply;
        std::memcpy(&reply, commArea, sizeof reply);
        const uint64_t total = uint64_t(reply.DataLength) + COMCB_HEADER;
        void *record = a_.ReplyBuf.get();
        if (reply.DataLength == 0 || reply.DataInline == 1) {
            if (total > received || total > commLength)
                return input(kova::msg::QMV115026E, "AB56", QMV_ABEND, "No room for XP send response data");
            std::memcpy(record, commArea, size_t(total));
            *buffer = record;
        } else {
            void *out = byReference(reply, commArea, commLength);
            if (out == nullptr)
                return input(kova::msg::QMV115026E, "AB56", QMV_ABEND,
                             "Invalid region storage address for reply");
            std::memcpy(out, commArea, COMCB_HEADER);
            if (out != record) {
                ComSU_XPRlsBuf(record);
                a_.ReplyBuf = out;
            }
            *buffer = out;
        }
        *length = uint32_t(total);
        return QMV_OK;
    }

    uint32_t freeCommArea(void *commArea) {
        if (StoTA_Deallocate(commArea) == STOTA_EOVERWRITE)
            return failed(kova::msg::QMV115028E, "AB58", STOTA_EOVERWRITE,
                          "Corrupted commarea detected on return from LINK");
        return QMV_OK;
    }

    uint32_t request(const ComCB_IIOPHeader &h, void *record, uint32_t received, uint32_t n) {
        first_ = false;
        TCA *tca = TasTA_MyTCA();
        PincaOptions o{};
        o.Function = KOVA_FN_LINK;
        o.OpMask = 1u << KOVA_BIT_LINK_PROGRAM | 1u << PINCA_NOHANDLE_BIT;
        o.Language = 4;
        o.OutputConversion = PinCA_StrOut;
        char program[sizeof h.TargetProgram] = {};
        std::memcpy(program, h.TargetProgram, strnlen(h.TargetProgram, sizeof h.TargetProgram - 1));
        SupOS_CopyText(o.Values.PROGRAM.Str, sizeof o.Values.PROGRAM.Str, program);
        if (EIB *eib = tca->Task.EIBPtr) {
            std::memset(eib->EIBTRNID, ' ', 4);
            std::memcpy(eib->EIBTRNID, tca->Task.TranId, strnlen(tca->Task.TranId, 4));
        }
        const bool sync = h.RequestKind == KIND_SINGLE || a_.SessionClosed == 1;
        if (sync) o.OpMask |= 1u << KOVA_BIT_LINK_SYNCONRETURN;
        void *commArea = nullptr;
        uint32_t rc = QMV_OK;
        if (n > COMMAREA_MAX) {
            // LINK's LENGTH is signed 16-bit: a longer COMMAREA would reach the program cut or as none.
            if (EIB *eib = tca->Task.EIBPtr) {
                eib->EIBRESP = KOVA_RESP_LENGERR;
                eib->EIBRESP2 = 0;
            }
            rc = QMV_CONDITION;
        } else {
            const uint32_t got = StoTA_TaskPrivateAllocate(nullptr, n, 1, 0, &commArea, 0, COMPONENT);
            if (got != QMV_OK || commArea == nullptr)
                return failed(kova::msg::QMV115026E, "AB56", got,
                              "Failed to allocate commarea for IIOP request");
            std::memcpy(commArea, record, n == BY_REFERENCE ? COMCB_HEADER : n);
            if (n == BY_REFERENCE) {
                const uint32_t word = RegionWordChecked(record);
                std::memcpy(static_cast<uint8_t *>(commArea) + COMCB_HEADER, &word, 4);
            }
            o.OpMask |= 1u << KOVA_BIT_LINK_COMMAREA | 1u << KOVA_BIT_LINK_LENGTH;
            o.Values.COMMAREA.Ptr = commArea;
            o.Values.LENGTH.Half = int16_t(n);
            if (const uint32_t seconds = requestWait())
                std::this_thread::sleep_for(std::chrono::seconds(seconds));
            if (TasPR_LoadMethod(5) != QMV_OK)
                return failed(kova::msg::QMV115033E, "AB52", QMV_ABEND,
                              "Unable to load java language support");
            if (TasPR_LoadMethod(7) != QMV_OK)
                return failed(kova::msg::QMV115034E, "AB52", QMV_ABEND,
                              "Unable to load ORB language support");
            // The linked program's commands are policed as a distributed link's; it may take syncpoints only
            // when its unit of work ends with it.
            uint32_t &flags = tca->Task.TCA_ComSUBET.Flags;
            flags |= COMSU_BET_DPL_TARGET | (sync ? COMSU_BET_DPL_SYNCPOINT : 0u);
            rc = PinCA_Route(&o);
            flags &= ~(COMSU_BET_DPL_TARGET | COMSU_BET_DPL_SYNCPOINT);
        }
        if (rc == PINCA_ROUTE_CANCELLED) rc = QMV_ABEND;
        // The request stays owed: the task's end answers it.
        if (rc != QMV_OK && rc != QMV_CONDITION && rc != QMV_ABEND) return rc;
        uint8_t replyType = 0;
        if (commArea != nullptr) replyType = headerOf(commArea)->MsgType;
        if (rc == QMV_OK && a_.SessionClosed == 0 && replyType != 1 && replyType != 4) {
            SupER_StoreAbend(SupER_StrToAb("AEIA", 0));
            rc = QMV_ABEND;
        }
        std::memset(record, 0, COMCB_HEADER);
        if (rc == QMV_CONDITION) {
            const EIB *eib = tca->Task.EIBPtr;
            const char *code = ComSU_MirrorConditionAbend(eib != nullptr ? eib->EIBRESP : 0);
            rc = code == nullptr ? QMV_OK : QMV_ABEND;
            if (code != nullptr) SupER_StoreAbend(SupER_StrToAb(code, 0));
        }
        if (rc == QMV_ABEND) return abended(h, commArea, n, sync);
        if (sync) {
            if (a_.SessionClosed == 0) {
                void *buffer = nullptr;
                uint32_t length = 0;
                const uint32_t built = buildReply(commArea, n, received, &buffer, &length);
                if (built != QMV_OK) return built;
                a_.ReplyLen = length;
                const uint32_t registered = registerCommit(a_);
                if (registered == QMV_ABEND) return QMV_ABEND;
                if (registered != QMV_OK)
                    return failed(
                        kova::msg::QMV115025E, "AB55", registered,
                        "Failed to register callback functions for IIOP  Listener SYNCONRETURN request");
            }
            done_ = true;
            return QMV_OK;
        }
        // A partner of the program's conversations asked for a syncpoint this request does not end.
        if (ComDP_SyncpointPending() != 0)
            return input(kova::msg::QMV115022E, "AIS9", QMV_ABEND, "Syncpoint received without SYNCONRETURN");
        void *buffer = nullptr;
        uint32_t length = 0;
        const uint32_t built = buildReply(commArea, n, received, &buffer, &length);
        if (built != QMV_OK) return built;
        const uint32_t freed = freeCommArea(commArea);
        if (freed != QMV_OK) return freed;
        a_.ReplyOwed = 0;
        a_.ReplyBuf = nullptr;
        if (a_.SessionClosed == 1) {
            ComSU_XPRlsBuf(buffer);
            return QMV_OK;
        }
        const uint32_t sent = ComSU_XPSend(a_.XPHandle, FLAGS_MORE, buffer, length);
        if (sent != QMV_OK) {
            ComSU_XPRlsBuf(buffer);
            ComSU_XPClose(a_.XPHandle);
            a_.SessionClosed = 1;
            return failed(kova::msg::QMV115027E, "AB57", sent, SEND_FAILED);
        }
        return QMV_OK;
    }

    // The request abended: its abend reply (or a reply the program left by reference) goes at once.
    uint32_t abended(const ComCB_IIOPHeader &h, void *commArea, uint32_t n, bool sync) {
        TCA *tca = TasTA_MyTCA();
        a_.ReplyOwed = 0;
        void *record = a_.ReplyBuf.get();
        if (a_.SessionClosed == 0) {
            void *out = record;
            uint32_t length = COMCB_HEADER;
            ComCB_IIOPHeader reply{};
            if (commArea != nullptr) std::memcpy(&reply, commArea, sizeof reply);
            void *referenced = commArea != nullptr ? byReference(reply, commArea, n) : nullptr;
            if (referenced != nullptr) {
                std::memcpy(referenced, &reply, COMCB_HEADER);
                length = reply.DataLength + COMCB_HEADER;
                if (referenced != record) {
                    ComSU_XPRlsBuf(record);
                    a_.ReplyBuf = referenced;
                }
                out = referenced;
            } else {
                ComCB_IIOPHeader *r = headerOf(record);
                ComSU_MirrorAbendText(r->AbendCode, sizeof r->AbendCode, tca->Perm.AbendInfo.LatestAbend);
                r->AbendFlag = 1;
                r->MsgType = h.MsgType == 0 ? 1 : 4;
            }
            a_.ReplyBuf = nullptr;
            const uint32_t sent = ComSU_XPSend(a_.XPHandle, sync ? FLAGS_LAST : FLAGS_MORE, out, length);
            if (sent != QMV_OK) {
                ComSU_XPRlsBuf(out);
                ComSU_XPClose(a_.XPHandle);
                a_.SessionClosed = 1;
                return failed(kova::msg::QMV115027E, "AB57", sent, SEND_FAILED);
            }
        } else {
            ComSU_XPRlsBuf(record);
            a_.ReplyBuf = nullptr;
        }
        if (sync) {
            a_.SessionClosed = 1;
            done_ = true;
            return QMV_ABEND;
        }
        // The abend was the linked program's and the listener has it: the next request runs as one of a
        // task that has not abended.
        tca->Task.TasPR.AbendState = TASPR_ABENDSTATE_NONE;
        tca->Task.TasPR.AbendDumped = 0;
        tca->Perm.AbendInfo.FirstAbend = 0;
        tca->Perm.AbendInfo.LatestAbend = 0;
        return commArea != nullptr ? freeCommArea(commArea) : QMV_OK;
    }

    ComCB_TaskArea &a_;
    bool first_ = true;
    bool done_ = false;
};

void report(const char *function, const Failure &f) {
    const SupER_AbendCode code = SupER_StrToAb(f.Abend, 0);
    SupER_StoreAbend(code);
    SupER_PostMortem(function, f.Message, 1, code);
    SupER_FormatDiag("%s", f.Diagnosis);
    SupER_StoreSymptom(function, KOVA_SERVICE_LEVEL, f.Line, f.Message, 1, SUPER_SOURCE_ASSERT, f.Rc, code,
                       SUPER_DIAG_FORMATTED);
    SupER_FlushSymptom();
    char text[6];
    if (f.Message == kova::msg::QMV115027E)
        SupER_Log(SUPER_CSMT, f.Message, 1);
    else
        SupER_Log(SUPER_CSMT, f.Message, 1, f.Insert != nullptr ? f.Insert : SupER_AbToStr(text, code));
}

// Sends the held reply as the session's last buffer; a failure is reported, and the session closed.
void sendHeld(ComCB_TaskArea *a, uint32_t length, const char *function) {
    void *buffer = a->ReplyBuf.get();
    a->ReplyBuf = nullptr;
    a->ReplyOwed = 0;
    a->SessionClosed = 1;
    const uint32_t rc = ComSU_XPSend(a->XPHandle, FLAGS_LAST, buffer, length);
    if (rc == QMV_OK) return;
    SupER_PostMortem(function, kova::msg::QMV115027E, 2, 0);
    ComCB_Exception(kova::msg::QMV115027E, 2, function, "XP send response failure in IIOP Listener mirror");
    ComSU_XPRlsBuf(buffer);
    ComSU_XPClose(a->XPHandle);
}

// The area's held reply, when there is one to send; a buffer left after the session closed goes back.
bool holdsReply(ComCB_TaskArea *a) {
    if (a == nullptr || !a->ReplyBuf) return false;
    if (a->SessionClosed == 0) return true;
    ComSU_XPRlsBuf(a->ReplyBuf.get());
    a->ReplyBuf = nullptr;
    a->ReplyOwed = 0;
    return false;
}

} // namespace

KOVA_EXPORT uint32_t ComCB_ReadRecord(const void *Record, uint32_t Length, ComCB_IIOPHeader *Header,
                                      uint32_t *CommAreaLength) {
    std::memset(static_cast<void *>(Header), 0, sizeof *Header);
    *CommAreaLength = 0;
    if (Record == nullptr || Length < COMCB_HEADER) return COMCB_ESHORT_RECORD;
    std::memcpy(Header, Record, sizeof *Header);
    if (Header->RequestKind == KIND_COMMIT || Header->RequestKind == KIND_ABORT) return QMV_OK;
    // Counted in 64 bits: a length near 2^32 must not wrap past the check.
    if (uint64_t(Length) < uint64_t(Header->DataLength) + COMCB_HEADER) return COMCB_EINCOMPLETE_DATA;
    *CommAreaLength = Header->DataInline == 1 ? Length : BY_REFERENCE;
    return QMV_OK;
}

KOVA_EXPORT uint32_t ComCB_TaskMirror(void) {
    INFTR_ENTRY(COMPONENT, "()");
    requestWait();
    TCA *tca = TasTA_MyTCA();
    if (tca->Task.PrinFacility) {
        char facility[5] = {};
        std::memcpy(facility, tca->Task.FacilityId, 4);
        Failure f{kova::msg::QMV115023E,
                  "AB53",
                  QMV_ABEND,
                  "Mirror transaction attached via terminal",
                  __LINE__,
                  false,
                  facility};
        report(__func__, f);
        SupER_Halt(SUPER_HALT_PROCESS);
        INFTR_RETURN_RC(QMV_ABEND);
    }
    ComCB_TaskArea &a = myArea();
    if (std::memcmp(a.EyeCatcher, "QMVB5TCA", 8) != 0)
        SupER_HaltWithMessage(__func__, __LINE__, kova::msg::QMV115020E, 3, "UB520", 0,
                              "IIOP attributes not initialised by application server", nullptr);
    TasED_Interact(0, 0, 0, nullptr);
    TasCO_Initialise();
    Mirror mirror(a);
    const uint32_t result = mirror.run();
    TasCO_Terminate();
    const Failure &f = mirror.failure_;
    if (f.Message != 0) {
        report(__func__, f);
        // The listener's bad input ends the task; the mirror's own failure its server as well.
        if (!f.Input) tca->EndServerAfterTask = 1;
        INFTR_RETURN_RC(QMV_ABEND);
    }
    INFTR_RETURN_RC(result);
}

KOVA_EXPORT void ComCB_Commit(Tid *tid, uint32_t Area) {
    INFTR_ENTRY(COMPONENT, "(Tid=%.8x), (RegisteredData=%.8x)", RegionWord(tid), Area);
    ComCB_TaskArea *a = areaOf(Area);
    if (!holdsReply(a)) INFTR_RETURN_VOID();
    ComCB_IIOPHeader *reply = headerOf(a->ReplyBuf.get());
    reply->AbendFlag = 0;
    reply->RollbackFlag = 0;
    sendHeld(a, a->ReplyLen, "ComCB_Commit");
    INFTR_EXIT_VOID();
}

KOVA_EXPORT void ComCB_Abort(Tid *tid, uint32_t Area) {
    INFTR_ENTRY(COMPONENT, "(Tid=%.8x), (RegisteredData=%.8x)", RegionWord(tid), Area);
    ComCB_TaskArea *a = areaOf(Area);
    if (!holdsReply(a)) INFTR_RETURN_VOID();
    ComCB_IIOPHeader *reply = headerOf(a->ReplyBuf.get());
    const uint8_t type = reply->MsgType;
    std::memset(static_cast<void *>(reply), 0, COMCB_HEADER);
    reply->RollbackFlag = 1;
    reply->MsgType = type == 0 ? 1 : type == 3 ? 4 : type;
    sendHeld(a, COMCB_HEADER, "ComCB_Abort");
    INFTR_EXIT_VOID();
}

KOVA_EXPORT uint32_t ComCB_Prepare(Tid *tid, uint32_t Area, uint32_t *, void **) {
    INFTR_ENTRY(COMPONENT, "(Tid=%.8x), (RegisteredData=%.8x)", RegionWord(tid), Area);
    INFTR_RETURN_RC(TASLU_VOTE_NO);
}

KOVA_FUNCTOKEN_FIXED(comcbPrepare, TASLU_UC_COMCB_PREPARE, ComCB_Prepare);
KOVA_FUNCTOKEN_FIXED(comcbCommit, TASLU_UC_COMCB_COMMIT, ComCB_Commit);
KOVA_FUNCTOKEN_FIXED(comcbAbort, TASLU_UC_COMCB_ABORT, ComCB_Abort);
