// The external-call server of the mirror task. Every field of a request comes from outside the region: the
// record is received into a zeroed working buffer of its own size, its lengths bound before use, and the
// credentials it carries are cleared from the buffer once checked. The request's user runs the call and the
// terminal's previous user is restored on every path, the task's end included.
#include "ter/ec/terec.h"

#include "com/su/comsu_bet.h"
#include "kon/co/conco.h"
#include "kon/ts/conts.h"
#include "pin/ca/pinca.h"
#include "reg/dc/regdc.h"
#include "reg/se/regse.h"
#include "reg/te/regte.h"
#include "reg/tr/regtr.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "sup/os/supos_strings.h"
#include "tas/co/tasco.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "ter/bm/terbm.h"
#include "msg/msgids.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

constexpr uint32_t COMPONENT = 64;
constexpr uint32_t REQUEST_SINGLE = 0x204, REQUEST_EXTENDED = 0x205;
constexpr int16_t MODE_SINGLE = 0, MODE_EXTENDED = 1, MODE_COMMIT = 2, MODE_BACKOUT = 3;
constexpr uint32_t REGION_RUNNING = 1;

TCA_Task &task() {
    return TasTA_MyTCA()->Task;
}

RegTE_IEntry *principalTerminal() {
    const auto *use = static_cast<const RegDC_UseControl_t *>(task().PrinFacility.get());
    return use != nullptr && use->Class == REGDC_CLASS_TE
               ? reinterpret_cast<RegTE_IEntry *>(use->IEntry.get())
               : nullptr;
}

uint32_t abend(const char *code) {
    SupER_StoreAbend(SupER_StrToAb(code, 0));
    return QMV_ABEND;
}

// The task's latest abend code as the reply's four characters: a user abend without its "U".
void taskAbend(char (&field)[5]) {
    char text[6] = {};
    SupER_AbToStr(text, TasTA_MyTCA()->Perm.AbendInfo.LatestAbend);
    const char *code = text[0] == 'U' && std::strlen(text) == 5 ? text + 1 : text;
    std::memset(field, ' ', 4);
    std::memcpy(field, code, strnlen(code, 4));
}

// The user of the terminal before the request's user was signed on, restored at the reply or, should the
// task end first, by its end.
struct PreviousUser {
    bool active = false;
    char user[9] = {};
};
PreviousUser previous;

void restoreUser() {
    if (!previous.active) return;
    previous.active = false;
    RegTE_IEntry *te = principalTerminal();
    if (te != nullptr) {
        RegSE_SignOff();
        SupOS_CopyText(te->SignedOnUser, sizeof te->SignedOnUser, previous.user);
    }
    SupOS_CopyText(task().UserId, sizeof task().UserId, previous.user);
}

void restoreAtTaskEnd(uint32_t) {
    restoreUser();
}

class Call {
  public:
    explicit Call(uint8_t *buffer) : b_(buffer) {}

    void put16(uint32_t at, int16_t value) {
        const uint16_t v = little_ ? uint16_t(value) : __builtin_bswap16(uint16_t(value));
        std::memcpy(b_ + at, &v, 2);
    }
    // Waits for the next request on the principal facility and places it at offset 3 of the cleared buffer:
    // QMV_OK, or QMV_ABEND with A64B (nothing came) or A64C (too short, too long, or flags above 1).
    uint32_t receive() {
        std::memset(b_, 0, TEREC_BUFFER);
        const bool fromStart = startRequest();
        uint16_t length = 0;
        const uint32_t rc = TerBM_Converse(nullptr, b_ + TEREC_RECEIVED_FROM, &length, nullptr,
                                           uint16_t(TEREC_MAX_REQUEST), 0, 1);
        clearTerminalInput();
        if (rc == TERBM_ELENGERR) return abend("A64C");
        if (rc != QMV_OK) return abend("A64B");
        if (fromStart) {
            // The terminal's copy of the start input is taken and dropped: the record is read from the
            // listener's request data, where it begins TEREC_RUN_RECORD bytes in.
            std::memset(b_, 0, TEREC_BUFFER);
            auto *in = static_cast<uint8_t *>(task().InputData.get());
            const uint32_t skip = TEREC_RUN_RECORD + TEREC_RECEIVED_FROM;
            const uint32_t n = task().InputLength > skip ? task().InputLength - skip : 0;
            if (n > TEREC_MAX_REQUEST) return abend("A64C");
            std::memcpy(b_ + TEREC_RECEIVED_FROM, in + skip, n);
            length = uint16_t(n);
            // The request data stays with the task: its passwords go now.
            for (const uint32_t at : {uint32_t(TEREC_AT_PASSWORD), uint32_t(TEREC_AT_LONG_PASSWORD)}) {
                const uint32_t from = TEREC_RUN_RECORD + at, size = at == TEREC_AT_PASSWORD ? 8 : 16;
                if (task().InputLength > from)
                    explicit_bzero(in + from, std::min(size, task().InputLength - from));
            }
        }
        explicit_bzero(&req_, sizeof req_);
        if (TerEC_ReadRequest(b_, length, &req_) != QMV_OK) return abend("A64C");
        // The passwords stay only in the request read; the reply goes back without them.
        std::memset(b_ + TEREC_AT_PASSWORD, 0, 8);
        std::memset(b_ + TEREC_AT_LONG_PASSWORD, 0, 16);
        little_ = req_.Little != 0;
        return QMV_OK;
    }
    // The reply: the abend field, the console's line for a failure, the return code, and the record up to
    // its last non-zero byte (at least the header). The last reply of a run whose client waits for the task
    // is left as the terminal's output, which the task's end hands to the waiting call; others go now.
    uint32_t reply(bool last) {
        std::memcpy(b_ + TEREC_AT_ABEND, abend_, 4);
        const char *termId = task().FacilityId;
        char tranId[5];
        printable(b_ + TEREC_AT_TRANID, tranId);
        if (rc_ == TEREC_RC_ABEND && message_) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV064002E, 2, tranId, abend_, termId);
        } else if (rc_ != 0 && message_) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV064003E, 3, tranId, int32_t(rc_), termId);
        }
        put16(TEREC_AT_RETURN_CODE, rc_);
        int32_t at = 104 + int32_t(req_.CommAreaLength);
        if (at > int32_t(TEREC_BUFFER) - 1) at = int32_t(TEREC_BUFFER) - 1;
        while (at >= int32_t(TEREC_HEADER) && b_[at] == 0)
            --at;
        const int32_t length = at >= int32_t(TEREC_HEADER) ? at + 1 : int32_t(TEREC_HEADER);
        const WI *item = static_cast<WI *>(TasTA_MyTCA()->Perm.Control.WorkItem.get());
        const bool folded = last && item != nullptr && ConTS_IsFoldedSendLast(const_cast<WI *>(item)) != 0;
        if (TerBM_Send(nullptr, b_, uint16_t(length), folded ? 0 : 1) != QMV_OK) return abend("A64B");
        return QMV_OK;
    }
    // The request's user signed on when it gives both a user id and a password.
    void signOnUser() {
        if (req_.CredentialFault != nullptr) fail(TEREC_RC_ABEND, req_.CredentialFault);
        RegTE_IEntry *te = principalTerminal();
        if (rc_ == 0 && req_.UserId[0] != 0 && req_.Password[0] != 0 && te != nullptr) {
            char before[9];
            SupOS_CopyText(before, sizeof before, task().UserId);
            if (RegSE_ValidateUserId(req_.UserId, req_.Password, te) != 1) {
                fail(TEREC_RC_ABEND, "AEY7");
                message_ = false;
            } else {
                SupOS_CopyText(previous.user, sizeof previous.user, before);
                if (!previous.active) TasTA_CallOnExit(restoreAtTaskEnd);
                previous.active = true;
                SupOS_CopyText(task().UserId, sizeof task().UserId, te->SignedOnUser);
                RegSE_TCACache &keys = task().TCACache;
                SupOS_CopyText(keys.User.UserId, sizeof keys.User.UserId, te->SignedOnUser);
                RegSE_GetUserKeys(&keys.User, keys.LinkValid != 0 ? &keys.Link : nullptr);
            }
        }
        explicit_bzero(req_.Password, sizeof req_.Password);
    }
    // The calls of a single request or of an extended series: QMV_OK, or QMV_ABEND (A64B, A64C) when the
    // next request of a series does not come.
    uint32_t calls() {
        while (rc_ == 0 && !single_) {
            mode_ = req_.ExtendMode;
            if (mode_ < MODE_SINGLE || mode_ > MODE_BACKOUT) {
                rc_ = TEREC_RC_EXTEND_MODE;
                break;
            }
            if (mode_ == MODE_COMMIT || mode_ == MODE_BACKOUT) break;
            if (mode_ == MODE_SINGLE) {
                single_ = true;
            } else if (ConCO_GetRegionState() != REGION_RUNNING) {
                rc_ = TEREC_RC_NOT_RUNNING;
                break;
            }
            const int16_t length = req_.CommAreaLength;
            if (length < 0) {
                rc_ = TEREC_RC_LENGTH;
                break;
            }
            link(length);
            if (single_) break;
            if (reply(false) != QMV_OK) return QMV_ABEND;
            first_ = false;
            if (receive() != QMV_OK) return QMV_ABEND;
        }
        return QMV_OK;
    }
    // The end of the unit of work: backed out after a failure or at the client's back-out, else committed.
    uint32_t sync() {
        const bool rollback = rc_ != 0 || mode_ == MODE_BACKOUT;
        const uint32_t rc = TasLU_ISyncpoint(rollback ? 1 : 0, 1);
        if (rc == QMV_ABEND) {
            taskAbend(abend_);
            return QMV_ABEND;
        }
        if (rc == TASLU_RC_ROLLEDBACK && !rollback) {
            rc_ = TEREC_RC_ROLLED_BACK;
            message_ = false;
            return abend("A64E");
        }
        return QMV_OK;
    }
    void check(int16_t type, int16_t version) {
        if (type != int16_t(REQUEST_SINGLE) && type != int16_t(REQUEST_EXTENDED)) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV064001E, 1, task().FacilityId);
            rc_ = TEREC_RC_REQUEST_TYPE;
        } else if (version != 1) {
            rc_ = TEREC_RC_VERSION;
        }
    }
    int16_t rc() const { return rc_; }
    const TerEC_Request &request() const { return req_; }

  private:
    // Whether the coming receive takes the task's start input of a run request of the RPC listener: the
    // server's first receive, the input still held by the terminal.
    bool startRequest() {
        const bool first = !received_;
        received_ = true;
        if (!first || !task().InputBlock || task().InputLength == 0) return false;
        TerBM_TIOA *t = nullptr;
        return TerBM_GetTIOA(task().PrinFacility.get(), &t) == QMV_OK && t != nullptr &&
               t->FirstInputPending != 0;
    }
    // The terminal's input area keeps no copy of a request's credentials.
    void clearTerminalInput() {
        TerBM_TIOA *t = nullptr;
        if (TerBM_GetTIOA(task().PrinFacility.get(), &t) == QMV_OK && t != nullptr && t->Data)
            explicit_bzero(t->Data.get(), t->DataLength);
    }
    void fail(int16_t rc, const char *code) {
        rc_ = rc;
        std::memcpy(abend_, code, 4);
    }
    static void printable(const uint8_t *from, char (&to)[5]) {
        for (int i = 0; i < 4; ++i)
            to[i] = std::isprint(from[i]) != 0 ? char(from[i]) : '?';
        to[4] = 0;
    }
    void link(int16_t length) {
        PincaOptions o{};
        o.Function = KOVA_FN_LINK;
        o.OpMask = 1u << KOVA_BIT_LINK_PROGRAM | 1u << PINCA_NOHANDLE_BIT;
        o.StatementNo = 0;
        o.OutputConversion = PinCA_StrOut;
        SupOS_CopyText(o.Values.PROGRAM.Str, sizeof o.Values.PROGRAM.Str, req_.Program);
        if (length > 0) {
            o.OpMask |=
                1u << KOVA_BIT_LINK_COMMAREA | 1u << KOVA_BIT_LINK_LENGTH | 1u << KOVA_BIT_LINK_DATALENGTH;
            o.Values.COMMAREA.Ptr = b_ + TEREC_HEADER;
            o.Values.LENGTH.Half = length;
            o.Values.DATALENGTH.Half = length;
        }
        uint32_t &flags = task().TCA_ComSUBET.Flags;
        flags |= COMSU_BET_DPL_TARGET;
        if (single_ && first_) {
            flags |= COMSU_BET_DPL_SYNCPOINT;
            o.OpMask |= 1u << KOVA_BIT_LINK_SYNCONRETURN;
        }
        uint32_t rc = PinCA_Route(&o);
        if (rc == PINCA_ROUTE_CANCELLED) rc = QMV_ABEND;
        flags &= ~(COMSU_BET_DPL_TARGET | COMSU_BET_DPL_SYNCPOINT);
        if (rc == QMV_ABEND) {
            taskAbend(abend_);
            if (single_) rc_ = TEREC_RC_ABEND, message_ = false;
        } else if (rc == QMV_CONDITION) {
            if (single_) rc_ = TEREC_RC_ABEND;
            condition(task().EIBPtr->EIBRESP);
        }
    }
    void condition(uint32_t resp) {
        const char *code = "AEIA";
        switch (resp) {
        case 16:
            code = "AEIP";
            break;
        case 22:
            code = "AEIV";
            rc_ = TEREC_RC_LENGTH;
            break;
        case 27:
            code = "AEI0";
            if (single_) message_ = false;
            break;
        case 53:
            code = "AEYQ";
            break;
        case 70:
            code = "AEY7";
            if (single_) message_ = false;
            break;
        case 81:
            code = "AEIK";
            break;
        case 82:
            rc_ = TEREC_RC_ROLLED_BACK;
            message_ = false;
            return;
        }
        std::memcpy(abend_, code, 4);
    }

    uint8_t *b_;
    TerEC_Request req_{};
    bool little_ = false, single_ = false, first_ = true, message_ = true, received_ = false;
    int16_t rc_ = 0, mode_ = MODE_SINGLE;
    char abend_[5] = "    ";
};

} // namespace

KOVA_EXPORT uint32_t TerEC_ReadRequest(const uint8_t *record, uint32_t received, TerEC_Request *out) {
    std::memset(out, 0, sizeof *out);
    if (received < TEREC_MIN_REQUEST || received > TEREC_MAX_REQUEST || record[TEREC_AT_FLAGS] > 1) return 1;
    out->Little = record[TEREC_AT_FLAGS] == 1 ? 1 : 0;
    const auto get16 = [&](uint32_t at) {
        uint16_t v;
        std::memcpy(&v, record + at, 2);
        return int16_t(out->Little != 0 ? v : __builtin_bswap16(v));
    };
    out->RequestType = get16(TEREC_AT_REQUEST_TYPE);
    out->CommAreaLength = get16(TEREC_AT_COMMAREA_LENGTH);
    out->ExtendMode = get16(TEREC_AT_EXTEND_MODE);
    out->Version = get16(TEREC_AT_VERSION);
    const auto *text = reinterpret_cast<const char *>(record);
    TerEC_ExtractCharField(text + TEREC_AT_PROGRAM, 8, out->Program, sizeof out->Program);
    TerEC_ExtractCharField(text + TEREC_AT_USERID, 8, out->UserId, sizeof out->UserId);
    TerEC_ExtractCharField(text + TEREC_AT_PASSWORD, 8, out->Password, sizeof out->Password);
    if (out->UserId[0] == 0 && out->Password[0] == 0) {
        if (TerEC_ExtractCharField(text + TEREC_AT_LONG_USERID, 16, out->UserId, sizeof out->UserId) !=
            QMV_OK)
            out->CredentialFault = "AEYX";
        else if (TerEC_ExtractCharField(text + TEREC_AT_LONG_PASSWORD, 16, out->Password,
                                        sizeof out->Password) != QMV_OK)
            out->CredentialFault = "AEY7";
    }
    return QMV_OK;
}

KOVA_EXPORT uint32_t TerEC_ExtractCharField(const char *field, int16_t length, char *dest, uint16_t size) {
    if (size == 0) return QMV_ABEND;
    std::memset(dest, 0, size);
    int32_t n = length > 0 ? length : 0;
    uint32_t result = QMV_OK;
    if (n > int32_t(size) - 1) {
        while (n > 0 && (field[n - 1] == ' ' || field[n - 1] == '\0'))
            --n;
        if (n > int32_t(size) - 1) {
            n = int32_t(size) - 1;
            result = QMV_ABEND;
        }
    }
    for (int32_t i = 0; i < n; ++i)
        dest[i] = field[i] == ' ' ? '\0' : field[i];
    return result;
}

KOVA_EXPORT void TerEC_GetEciCredentials(const void *inData, uint32_t inLength, char *tranId,
                                         uint32_t tranSize, char *userId, uint32_t userSize, char *password,
                                         uint32_t passwordSize) {
    const auto *in = static_cast<const char *>(inData);
    const struct {
        uint32_t at, size;
        char *to;
        uint32_t toSize;
    } fields[] = {{30, 4, tranId, tranSize}, {50, 8, userId, userSize}, {58, 8, password, passwordSize}};
    for (const auto &f : fields) {
        if (f.to == nullptr || f.toSize == 0) continue;
        std::memset(f.to, 0, f.toSize);
        const uint32_t available = inLength > f.at ? inLength - f.at : 0;
        const uint32_t take = std::min({f.size, f.toSize, available});
        std::strncpy(f.to, in + f.at, take);
    }
}

KOVA_EXPORT uint32_t TerEC_ServerECI(void) {
    RegTE_IEntry *te = principalTerminal();
    const auto *tran = static_cast<const RegTR_IEntry *>(task().TranDef.get());
    if ((te != nullptr && te->UCTranFlag != 0) || (tran != nullptr && tran->UCTranFlag != 0))
        return abend("A64A");
    void *raw = nullptr;
    if (StoTA_TaskPrivateAllocate(nullptr, TEREC_BUFFER, 1, 0, &raw, 0, COMPONENT) != QMV_OK ||
        raw == nullptr)
        return abend("A64D");
    auto *buffer = static_cast<uint8_t *>(raw);
    Call call(buffer);
    uint32_t result = call.receive();
    if (result == QMV_OK) {
        call.check(call.request().RequestType, call.request().Version);
        if (call.rc() == 0) call.signOnUser();
        TasCO_Initialise();
        result = call.calls();
        if (result == QMV_OK) {
            result = call.sync();
            TasCO_Terminate();
            restoreUser();
            const uint32_t sent = call.reply(true);
            if (sent != QMV_OK) result = sent;
        } else {
            TasCO_Terminate();
            restoreUser();
        }
    }
    explicit_bzero(buffer, TEREC_BUFFER);
    const uint32_t freed = StoTA_Deallocate(buffer);
    SUPER_ASSERT(freed == QMV_OK, COMPONENT, 6401, "A57A", SUPER_HALT_TASK,
                 "Failure deallocating ECI output buffer");
    return result;
}
