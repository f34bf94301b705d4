// The application programs' FEPI commands on conversations: ALLOCATE PASSCONVID and POOL, CONVERSE, EXTRACT
// CONV and STSN, FREE, ISSUE, RECEIVE and SEND DATASTREAM, START. Each takes its options as given or absent,
// passes the installed check, checks its options in a fixed order and calls one conversation operation; the
// first failure is INVREQ with the reason in EIBRESP2.
#include "com/lu/comlu.h"
#include "com/lu/src/comlu_spi.h"

#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "sup/os/supos_area.h"
#include "tas/ta/tasta.h"

#include <cstring>

namespace {

// These go out as EIBRESP2 when Run::end sets INVREQ. Operations add reasons of their own to the
// same field, and numbers can meet: 32 stands both for a TARGET name that is not valid here and,
// from ComLU_AllocatePool, for a name with no target record.
enum : uint32_t {
    RC_BAD_TIMEOUT = 241,
    RC_BAD_TARGET = 32,
    RC_NOT_DATASTREAM = 212,
    RC_BAD_LENGTH = 40,
    RC_BAD_MAXFLENGTH = 60,
    RC_TEMP_NOT_ALLOWED = 35,
    RC_BAD_START_LENGTH = 61,
};
constexpr int32_t START_DATA_MAX = 128;
// 4294967 seconds are 4294967000 milliseconds, just under the 4294967296 where 32 bits wrap; one
// second more would pass it.
constexpr int32_t TIMEOUT_MAX = 4294967; // seconds that fit a millisecond count of 32 bits
constexpr char ANY_TARGET[8] = {};
enum : int32_t { MODE_CHAIN = 1, MODE_RU = 2, MODE_UNTILCDEB = 3, FORMAT_DATASTREAM = 1 };

// A command's run: the reason of the first failing step; later steps do nothing.
struct Run {
    // Set before the constructor's body runs, which already hands it to the installed check.
    TCA *Tca = TasTA_MyTCA();
    uint32_t Reason = 0;
    bool Go = true; // the installed check let the command in

    // The response is cleared before the installed check and again once it passes, so a command
    // starts from 0,0. When the check refuses, there is no second clearing and end() adds nothing,
    // so a response set by the check is what the program sees.
    explicit Run(const PincaOptions *o) {
        ComLU_SetResp(0, 0);
        Go = ComLU_FEPIInstalled(Tca, o) != 0;
        if (Go) ComLU_SetResp(0, 0);
    }
    // False both for a refused command and after a failure; only the second has a Reason to
    // report.
    bool ok() const { return Go && Reason == 0; }
    // Keeps the first reason, so the order of the calls decides which error the program sees. The
    // condition is an argument and is evaluated even after an earlier failure: a check that does
    // work or needs a record read before belongs under its own ok() test.
    void fail(bool failed, uint32_t reason) {
        if (ok() && failed) Reason = reason;
    }
    // Takes the return code of an operation or check, where 0 leaves the run going. The call
    // passed in runs before ok() is tested here, so callers test ok() first to keep a failed
    // command from acting.
    void step(uint32_t reason) {
        if (ok()) Reason = reason;
    }
    FEPIConnection Conn{};
    FEPIPool Pool{};
    // The conversation's connection and its owner (and its pool when withPool).
    void conversation(const uint8_t *convid, bool withPool) {
        if (!ok()) return;
        const char *id = reinterpret_cast<const char *>(convid);
        // Conn is filled here, and later steps take the id from Conn.Convid rather than from the
        // program's option.
        if (ComLU_FEPISpiGetConnForConvid(Tca, id, &Conn) != 0) {
            Reason = FEPI_RC_NO_CONVERSATION;
            return;
        }
        // The owner check comes before the pool is read, so a task that fails it gets that reason
        // even when the pool is missing too.
        Reason = ComLU_CheckTaskOwner(Tca, &Conn);
        if (Reason == 0 && withPool && ComLU_FEPISpiGetPool(Tca, Conn.PoolName, &Pool) != 0)
            Reason = FEPI_RC_NO_POOL;
    }
    // Success leaves the response as it stands; only a failure of a command that was let in
    // becomes INVREQ. Commands leave through here so that the result is formed in one place.
    uint32_t end() {
        if (Go && Reason != 0) ComLU_SetResp(KOVA_RESP_INVREQ, Reason);
        return ComLU_CommandResult();
    }
};

// An absent option's pointer field is never used: the operation gets null instead. A present
// option can still carry a null pointer, which is why FROM and CONVID are tested again by their
// commands.
template <class T> T *given(const PincaOptions *o, uint32_t bit, void *ptr) {
    return ComLU_Has(o, bit) ? static_cast<T *>(ptr) : nullptr;
}
// Absent reads as 0, which a TIMEOUT check lets through but a check for at least 1 rejects. Where
// absence is allowed, as with MAXFLENGTH, the caller tests for the option first.
int32_t value(const PincaOptions *o, uint32_t bit, int32_t v) {
    return ComLU_Has(o, bit) ? v : 0;
}
// A POOL or TARGET name blank-padded to 8; an absent TARGET is binary zeros (any target).
void name8(const PincaOptions *o, uint32_t bit, const char *str, char *out, bool zerosWhenAbsent) {
    if (!ComLU_Has(o, bit)) {
        std::memset(out, zerosWhenAbsent ? 0 : ' ', 8);
        return;
    }
    // The name may fill all 8 bytes with no terminator: strnlen stops at 8, and the ninth byte
    // stays zero as the end of the string for the padding.
    char padded[9] = {};
    std::memcpy(padded, str, strnlen(str, 8));
    ComLU_PadString(padded, sizeof padded);
    std::memcpy(out, padded, 8);
}
// A TRANSID or TERMID blank-padded to 4.
void pad4(const char *str, char *out) {
    // "AB" becomes AB and two blanks; a longer string is cut after 4 characters, and the result
    // has no terminator.
    std::memset(out, ' ', 4);
    std::memcpy(out, str, strnlen(str, 4));
}
// An absent target is binary zeros, which is no name, so only a given one is checked.
bool badTarget(const PincaOptions *o, uint32_t bit, const char *target) {
    return ComLU_Has(o, bit) && ComLU_ValidName(target) == 0;
}
// RU wins when both options are present; with neither, a whole chain is received.
int32_t receiveMode(const PincaOptions *o, uint32_t ruBit, uint32_t untilBit) {
    return ComLU_Has(o, ruBit) ? MODE_RU : ComLU_Has(o, untilBit) ? MODE_UNTILCDEB : MODE_CHAIN;
}

} // namespace

// The id goes straight to the operation without conversation(), so no owner check is made at this
// level.
KOVA_EXPORT uint32_t ComLU_FEPIApiAllocatePassConvid(PincaOptions *o) {
    Run run(o);
    if (run.ok())
        run.step(ComLU_AllocatePassConvid(run.Tca, reinterpret_cast<const char *>(o->Values.PASSCONVID.Raw)));
    return run.end();
}

KOVA_EXPORT uint32_t ComLU_FEPIApiAllocatePool(PincaOptions *o) {
    Run run(o);
    PincaValues &v = o->Values;
    char pool[8], target[8];
    name8(o, KOVA_BIT_FEPI_ALLOCATE_POOL_POOL, v.POOL.Str, pool, false);
    name8(o, KOVA_BIT_FEPI_ALLOCATE_POOL_TARGET, v.TARGET.Str, target, true);
    const int32_t timeout = value(o, KOVA_BIT_FEPI_ALLOCATE_POOL_TIMEOUT, v.TIMEOUT.Full);
    // Checked before the target, so a command with both wrong reports 241 and not 32. An absent
    // TIMEOUT is 0 and passes.
    run.fail(timeout < 0 || timeout > TIMEOUT_MAX, RC_BAD_TIMEOUT);
    run.fail(badTarget(o, KOVA_BIT_FEPI_ALLOCATE_POOL_TARGET, target), RC_BAD_TARGET);
    if (run.ok()) {
        // The id is built in a local area and copied out only after success, so a failed ALLOCATE
        // leaves the program's CONVID field as it was.
        char convid[8];
        run.step(ComLU_AllocatePool(
            run.Tca, pool, convid, target, timeout,
            given<uint32_t>(o, KOVA_BIT_FEPI_ALLOCATE_POOL_SEQNUMIN, v.SEQNUMIN.Ptr),
            given<uint32_t>(o, KOVA_BIT_FEPI_ALLOCATE_POOL_SEQNUMOUT, v.SEQNUMOUT.Ptr),
            given<uint32_t>(o, KOVA_BIT_FEPI_ALLOCATE_POOL_SESSNSTATUS, v.SESSNSTATUS.Ptr)));
        if (run.ok() && ComLU_Has(o, KOVA_BIT_FEPI_ALLOCATE_POOL_CONVID) && v.CONVID_3.Ptr != nullptr)
            std::memcpy(v.CONVID_3.Ptr, convid, 8);
    }
    return run.end();
}

KOVA_EXPORT uint32_t ComLU_FEPIApiConverseData(PincaOptions *o) {
    Run run(o);
    PincaValues &v = o->Values;
    // Without CONVID the command runs on a temporary conversation chosen by POOL and TARGET; with
    // it, on one the task already has.
    const bool temporary = !ComLU_Has(o, KOVA_BIT_FEPI_CONVERSE_DATASTREAM_CONVID);
    char pool[8], target[8];
    name8(o, KOVA_BIT_FEPI_CONVERSE_DATASTREAM_POOL, v.POOL.Str, pool, false);
    name8(o, KOVA_BIT_FEPI_CONVERSE_DATASTREAM_TARGET, v.TARGET.Str, target, true);
    ComLU_ReceiveArgs r{};
    if (temporary) {
        // The pool is read into run.Pool, as conversation() does in the other branch, so the
        // format and length checks below serve both. The order here is missing pool, pool unfit
        // for a temporary conversation (35), then bad target name.
        run.fail(ComLU_FEPISpiGetPool(run.Tca, pool, &run.Pool) != 0, FEPI_RC_NO_POOL);
        if (run.ok()) run.step(ComLU_CheckPoolForTempConv(&run.Pool));
        run.fail(badTarget(o, KOVA_BIT_FEPI_CONVERSE_DATASTREAM_TARGET, target), RC_BAD_TARGET);
        // A temporary conversation has a fixed receive mode; RU and UNTILCDEB are not looked at.
        r.Mode = MODE_UNTILCDEB;
    } else {
        run.conversation(v.CONVID_2.Raw, true);
        r.Mode =
            receiveMode(o, KOVA_BIT_FEPI_CONVERSE_DATASTREAM_RU, KOVA_BIT_FEPI_CONVERSE_DATASTREAM_UNTILCDEB);
    }
    r.Timeout = value(o, KOVA_BIT_FEPI_CONVERSE_DATASTREAM_TIMEOUT, v.TIMEOUT.Full);
    const int32_t fromLength = value(o, KOVA_BIT_FEPI_CONVERSE_DATASTREAM_FROMFLENGTH, v.FROMFLENGTH.Full);
    r.MaxFLength = value(o, KOVA_BIT_FEPI_CONVERSE_DATASTREAM_MAXFLENGTH, v.MAXFLENGTH.Full);
    run.fail(r.Timeout < 0 || r.Timeout > TIMEOUT_MAX, RC_BAD_TIMEOUT);
    // The limits come from the pool's property set, which is still all zeros if an earlier step
    // failed. With a maximum of 4096, a FROMFLENGTH of 0 or 4097 gives 40 and 4096 passes; a
    // MAXFLENGTH of 0 gives 60 when given, but an absent one goes on as 0 unchecked.
    if (run.ok()) {
        const int32_t max = run.Pool.PropertySet.MaxFLength;
        run.fail(run.Pool.PropertySet.Format != FORMAT_DATASTREAM, RC_NOT_DATASTREAM);
        run.fail(fromLength < 1 || fromLength > max, RC_BAD_LENGTH);
        run.fail(ComLU_Has(o, KOVA_BIT_FEPI_CONVERSE_DATASTREAM_MAXFLENGTH) &&
                     (r.MaxFLength < 1 || r.MaxFLength > max),
                 RC_BAD_MAXFLENGTH);
    }
    r.EndStatus = given<uint32_t>(o, KOVA_BIT_FEPI_CONVERSE_DATASTREAM_ENDSTATUS, v.ENDSTATUS.Ptr);
    r.FmhStatus = given<uint32_t>(o, KOVA_BIT_FEPI_CONVERSE_DATASTREAM_FMHSTATUS, v.FMHSTATUS.Ptr);
    r.Into = given<void>(o, KOVA_BIT_FEPI_CONVERSE_DATASTREAM_INTO, v.INTO.Ptr);
    r.ToFLength = given<uint32_t>(o, KOVA_BIT_FEPI_CONVERSE_DATASTREAM_TOFLENGTH, v.TOFLENGTH.Ptr);
    r.RemFLength = given<uint32_t>(o, KOVA_BIT_FEPI_CONVERSE_DATASTREAM_REMFLENGTH, v.REMFLENGTH.Ptr);
    r.RespStatus = given<uint32_t>(o, KOVA_BIT_FEPI_CONVERSE_DATASTREAM_RESPSTATUS, v.RESPSTATUS.Ptr);
    r.SeqNumIn = given<uint32_t>(o, KOVA_BIT_FEPI_CONVERSE_DATASTREAM_SEQNUMIN, v.SEQNUMIN.Ptr);
    r.SeqNumOut = given<uint32_t>(o, KOVA_BIT_FEPI_CONVERSE_DATASTREAM_SEQNUMOUT, v.SEQNUMOUT.Ptr);
    const int32_t fmh = ComLU_Has(o, KOVA_BIT_FEPI_CONVERSE_DATASTREAM_FMH) ? 1 : 0;
    const void *from = given<void>(o, KOVA_BIT_FEPI_CONVERSE_DATASTREAM_FROM, v.FROM.Ptr);
    // An absent or null FROM shares the reason of a bad length but is found last, so a wrong
    // MAXFLENGTH is reported before it.
    run.fail(from == nullptr, RC_BAD_LENGTH);
    if (run.ok())
        run.step(temporary ? ComLU_ConverseDataTemp(run.Tca, pool, target, from, fromLength, fmh, r)
                           : ComLU_ConverseData(run.Tca, run.Conn.Convid, from, fromLength, fmh, r));
    return run.end();
}

KOVA_EXPORT uint32_t ComLU_FEPIApiExtractConv(PincaOptions *o) {
    Run run(o);
    PincaValues &v = o->Values;
    // No pool is asked for, because none of the checks here depend on its properties.
    run.conversation(v.CONVID_2.Raw, false);
    if (run.ok())
        run.step(ComLU_ExtractConv(
            run.Tca, run.Conn.Convid, given<int32_t>(o, KOVA_BIT_FEPI_EXTRACT_CONV_DEVICE, v.DEVICE_2.Ptr),
            given<int32_t>(o, KOVA_BIT_FEPI_EXTRACT_CONV_FORMAT, v.FORMAT_2.Ptr),
            given<char>(o, KOVA_BIT_FEPI_EXTRACT_CONV_POOL, v.POOL_2.Ptr),
            given<char>(o, KOVA_BIT_FEPI_EXTRACT_CONV_TARGET, v.TARGET_2.Ptr),
            given<char>(o, KOVA_BIT_FEPI_EXTRACT_CONV_NODE, v.NODE_2.Ptr),
            given<uint32_t>(o, KOVA_BIT_FEPI_EXTRACT_CONV_SENSEDATA, v.SENSEDATA_2.Ptr)));
    return run.end();
}

KOVA_EXPORT uint32_t ComLU_FEPIApiExtractSTSN(PincaOptions *o) {
    Run run(o);
    PincaValues &v = o->Values;
    // The pool is needed for the device test that follows: a Device other than 541 ends the
    // command with 211.
    run.conversation(v.CONVID_2.Raw, true);
    if (run.ok()) run.fail(run.Pool.PropertySet.Device != 541, 211);
    if (run.ok())
        run.step(ComLU_ExtractSTSN(
            run.Tca, run.Conn.Convid, given<uint32_t>(o, KOVA_BIT_FEPI_EXTRACT_STSN_SEQNUMIN, v.SEQNUMIN.Ptr),
            given<uint32_t>(o, KOVA_BIT_FEPI_EXTRACT_STSN_SEQNUMOUT, v.SEQNUMOUT.Ptr),
            given<uint32_t>(o, KOVA_BIT_FEPI_EXTRACT_STSN_STSNSTATUS, v.STSNSTATUS.Ptr)));
    return run.end();
}

KOVA_EXPORT uint32_t ComLU_FEPIApiFree(PincaOptions *o) {
    Run run(o);
    run.conversation(o->Values.CONVID_2.Raw, false);
    if (run.ok()) {
        // The first option present wins, in the order FORCE, RELEASE, PASS; a FREE with none of
        // them holds the conversation.
        if (ComLU_Has(o, KOVA_BIT_FEPI_FREE_FORCE))
            run.step(ComLU_ForceConv(run.Tca, run.Conn.Convid));
        else if (ComLU_Has(o, KOVA_BIT_FEPI_FREE_RELEASE))
            run.step(ComLU_ReleaseConv(run.Tca, run.Conn.Convid, 563));
        else if (ComLU_Has(o, KOVA_BIT_FEPI_FREE_PASS))
            run.step(ComLU_PassConv(run.Tca, run.Conn.Convid));
        else
            run.step(ComLU_HoldConv(run.Tca, run.Conn.Convid));
    }
    return run.end();
}

KOVA_EXPORT uint32_t ComLU_FEPIApiIssue(PincaOptions *o) {
    Run run(o);
    PincaValues &v = o->Values;
    run.conversation(v.CONVID_2.Raw, true);
    const int32_t control = v.CONTROL.Full;
    const int32_t sense = value(o, KOVA_BIT_FEPI_ISSUE_SENSEDATA, v.SENSEDATA.Full);
    // The value used when VALUE is absent: 528 for controls 522 and 523, 529 for 509, otherwise 1.
    // It goes to ComLU_Issue without the check that a given VALUE passes.
    int32_t val = control == 522 || control == 523 ? 528 : control == 509 ? 529 : 1;
    // This overload tests the control against the pool; the one below tests the control together
    // with its value, so a control the pool refuses is reported first.
    if (run.ok()) run.step(ComLU_CheckControl(&run.Pool, control));
    if (run.ok() && ComLU_Has(o, KOVA_BIT_FEPI_ISSUE_VALUE)) {
        val = v.VALUE.Full;
        run.step(ComLU_CheckControl(control, val));
    }
    // Passes whether SENSEDATA was given, not its value, so a given 0 is told apart from an absent
    // option, though both leave sense at 0.
    if (run.ok())
        run.step(ComLU_CheckSenseData(control, ComLU_Has(o, KOVA_BIT_FEPI_ISSUE_SENSEDATA) ? 1 : 0));
    if (run.ok()) run.step(ComLU_Issue(run.Tca, run.Conn.Convid, control, sense, val));
    return run.end();
}

KOVA_EXPORT uint32_t ComLU_FEPIApiReceiveData(PincaOptions *o) {
    Run run(o);
    PincaValues &v = o->Values;
    run.conversation(v.CONVID_2.Raw, false);
    const int32_t timeout = value(o, KOVA_BIT_FEPI_RECEIVE_DATASTREAM_TIMEOUT, v.TIMEOUT.Full);
    run.fail(timeout < 0, RC_BAD_TIMEOUT);
    // The pool is read here rather than by conversation(), so a negative TIMEOUT is reported
    // before a missing pool.
    if (run.ok()) run.fail(ComLU_FEPISpiGetPool(run.Tca, run.Conn.PoolName, &run.Pool) != 0, FEPI_RC_NO_POOL);
    const int32_t max = value(o, KOVA_BIT_FEPI_RECEIVE_DATASTREAM_MAXFLENGTH, v.MAXFLENGTH.Full);
    if (run.ok()) {
        run.fail(run.Pool.PropertySet.Format != FORMAT_DATASTREAM, RC_NOT_DATASTREAM);
        // Only a given MAXFLENGTH must lie between 1 and the pool's maximum; an absent one reaches
        // the operation as 0.
        run.fail(ComLU_Has(o, KOVA_BIT_FEPI_RECEIVE_DATASTREAM_MAXFLENGTH) &&
                     (max < 1 || max > run.Pool.PropertySet.MaxFLength),
                 RC_BAD_MAXFLENGTH);
    }
    if (run.ok())
        run.step(ComLU_ReceiveData(
            run.Tca, run.Conn.Convid,
            receiveMode(o, KOVA_BIT_FEPI_RECEIVE_DATASTREAM_RU, KOVA_BIT_FEPI_RECEIVE_DATASTREAM_UNTILCDEB),
            given<uint32_t>(o, KOVA_BIT_FEPI_RECEIVE_DATASTREAM_ENDSTATUS, v.ENDSTATUS.Ptr),
            given<uint32_t>(o, KOVA_BIT_FEPI_RECEIVE_DATASTREAM_FMHSTATUS, v.FMHSTATUS.Ptr),
            given<void>(o, KOVA_BIT_FEPI_RECEIVE_DATASTREAM_INTO, v.INTO.Ptr), max,
            given<uint32_t>(o, KOVA_BIT_FEPI_RECEIVE_DATASTREAM_FLENGTH, v.FLENGTH_2.Ptr),
            given<uint32_t>(o, KOVA_BIT_FEPI_RECEIVE_DATASTREAM_REMFLENGTH, v.REMFLENGTH.Ptr),
            given<uint32_t>(o, KOVA_BIT_FEPI_RECEIVE_DATASTREAM_RESPSTATUS, v.RESPSTATUS.Ptr),
            given<uint32_t>(o, KOVA_BIT_FEPI_RECEIVE_DATASTREAM_SEQNUMIN, v.SEQNUMIN.Ptr),
            given<uint32_t>(o, KOVA_BIT_FEPI_RECEIVE_DATASTREAM_SEQNUMOUT, v.SEQNUMOUT.Ptr), timeout));
    return run.end();
}

KOVA_EXPORT uint32_t ComLU_FEPIApiSendData(PincaOptions *o) {
    Run run(o);
    PincaValues &v = o->Values;
    run.conversation(v.CONVID_2.Raw, true);
    const int32_t length = value(o, KOVA_BIT_FEPI_SEND_DATASTREAM_FLENGTH, v.FLENGTH.Full);
    const void *from = given<void>(o, KOVA_BIT_FEPI_SEND_DATASTREAM_FROM, v.FROM.Ptr);
    if (run.ok()) {
        run.fail(run.Pool.PropertySet.Format != FORMAT_DATASTREAM, RC_NOT_DATASTREAM);
        // The pool's maximum itself is allowed. An absent FLENGTH counts as 0 and fails here, with
        // the same reason as a null FROM.
        run.fail(length < 1 || length > run.Pool.PropertySet.MaxFLength || from == nullptr, RC_BAD_LENGTH);
    }
    if (run.ok())
        run.step(
            ComLU_SendData(run.Tca, run.Conn.Convid, from, length,
                           ComLU_Has(o, KOVA_BIT_FEPI_SEND_DATASTREAM_INVITE) ? 1 : 0,
                           ComLU_Has(o, KOVA_BIT_FEPI_SEND_DATASTREAM_FMH) ? 1 : 0,
                           given<uint32_t>(o, KOVA_BIT_FEPI_SEND_DATASTREAM_SEQNUMIN, v.SEQNUMIN.Ptr),
                           given<uint32_t>(o, KOVA_BIT_FEPI_SEND_DATASTREAM_SEQNUMOUT, v.SEQNUMOUT.Ptr)));
    return run.end();
}

KOVA_EXPORT uint32_t ComLU_FEPIApiStart(PincaOptions *o) {
    Run run(o);
    PincaValues &v = o->Values;
    run.conversation(v.CONVID_2.Raw, false);
    // Without TERMID the terminal name stays binary zeros and is not checked, but it is still
    // passed to ComLU_Start.
    char transid[4], termid[4] = {};
    pad4(v.TRANSID.Str, transid);
    const bool terminal = ComLU_Has(o, KOVA_BIT_FEPI_START_TERMID);
    if (terminal) pad4(v.TERMINAL.Str, termid);
    if (run.ok()) run.step(ComLU_CheckTransid(run.Tca, transid));
    if (run.ok() && terminal) run.step(ComLU_CheckTermid(run.Tca, termid));
    const int32_t timeout = value(o, KOVA_BIT_FEPI_START_TIMEOUT, v.TIMEOUT.Full);
    const void *data = given<void>(o, KOVA_BIT_FEPI_START_USERDATA, v.USERDATA_2.Ptr);
    // Without USERDATA the length is 0 whatever FLENGTH says, so a stray FLENGTH raises no error
    // and no area is examined.
    const int32_t length = data != nullptr ? value(o, KOVA_BIT_FEPI_START_FLENGTH, v.FLENGTH.Full) : 0;
    run.fail(timeout < 0, RC_BAD_TIMEOUT);
    // 0 to 128 bytes pass. This bound comes before the area test, so that test is never asked
    // about a negative or larger length.
    run.fail(length < 0 || length > START_DATA_MAX, RC_BAD_START_LENGTH);
    // FLENGTH bytes of USERDATA are copied: an area that cannot be read abends the task, before any lock.
    if (run.ok() && length > 0 && SupOS_CheckArea(data, uint32_t(length), 0) != QMV_OK) return QMV_ABEND;
    // Reached with the data area found readable or with no data. The abend return above leaves
    // without end(), so it sets no INVREQ.
    if (run.ok()) run.step(ComLU_Start(run.Tca, run.Conn.Convid, transid, termid, data, length, timeout));
    return run.end();
}
