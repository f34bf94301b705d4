// The four stages of shipped messages: each finds the family of the command or of the message's header and
// calls its writer or reader; the header's bits that no family accepts are refused here.
#include "com/fs/comfs_xform.h"

#include "com/fs/src/comfs_wire.h"
#include "com/su/comsu.h"
#include "pin/ca/pinca.h"
#include "sup/er/super.h"

using comfs::COMPONENT;

namespace {

// Routes a shipped command through its four stages: the request is written from the options, read
// back into options by the partner, answered from the handler's result, and the reply read into
// the requester's options. The two writing stages choose by the command's function number, the two
// reading stages by bytes 1 to 3 of the message header, once its length and two refused bits are
// checked. A function number without a family abends the task, because it comes from the caller;
// an unknown header comes from the partner and gives a logged error code.
enum class Family { Cancel, File, TD, TS, Link, Start, None };

// ABEND and SYNCPOINT have names in ComFS_PrintCommand but no family here, so the writing stages
// abend on them.
Family familyOf(uint32_t function) {
    switch (function) {
    case KOVA_FN_CANCEL:
        return Family::Cancel;
    case KOVA_FN_DELETE:
    case KOVA_FN_ENDBR:
    case KOVA_FN_READ:
    case KOVA_FN_READNEXT:
    case KOVA_FN_READPREV:
    case KOVA_FN_RESETBR:
    case KOVA_FN_REWRITE:
    case KOVA_FN_STARTBR:
    case KOVA_FN_UNLOCK:
    case KOVA_FN_WRITE:
        return Family::File;
    case KOVA_FN_DELETEQ_TD:
    case KOVA_FN_READQ_TD:
    case KOVA_FN_WRITEQ_TD:
        return Family::TD;
    case KOVA_FN_DELETEQ_TS:
    case KOVA_FN_READQ_TS:
    case KOVA_FN_WRITEQ_TS:
        return Family::TS;
    case KOVA_FN_LINK:
        return Family::Link;
    case KOVA_FN_START:
        return Family::Start;
    default:
        return Family::None;
    }
}

// msn tells the callers apart in the abend: 1 for the request writer, 2 for the reply writer.
[[noreturn]] void notShipped(uint32_t function, int32_t msn) {
    SUPER_ABEND_TASK("the calling parameters of this function were invalid", COMPONENT, msn,
                     "the calling parameters of this function were invalid (function %u)", function);
    __builtin_unreachable();
}

// The header's bytes 1 to 4 must be there before any is read.
constexpr uint32_t HEADER_LEAST = 5;

} // namespace

KOVA_EXPORT uint32_t ComFS_BufferSize(uint32_t n) {
    // Adds 5 bytes for each full 32767 in n; a remainder adds nothing. So 32766 stays 32766, 32767
    // gives 32772 and 70000 gives 70010.
    return n + 5 * (n / 32767);
}

// The names go into log messages, so an unlisted number gives "KOVA" and never null.
KOVA_EXPORT const char *ComFS_PrintCommand(uint32_t Function) {
    switch (Function) {
    case KOVA_FN_ABEND:
        return "ABEND";
    case KOVA_FN_CANCEL:
        return "CANCEL";
    case KOVA_FN_DELETE:
        return "DELETE";
    case KOVA_FN_DELETEQ_TD:
        return "DELETEQ TD";
    case KOVA_FN_DELETEQ_TS:
        return "DELETEQ TS";
    case KOVA_FN_ENDBR:
        return "ENDBR";
    case KOVA_FN_LINK:
        return "LINK";
    case KOVA_FN_READ:
        return "READ";
    case KOVA_FN_READNEXT:
        return "READNEXT";
    case KOVA_FN_READPREV:
        return "READPREV";
    case KOVA_FN_READQ_TD:
        return "READQ TD";
    case KOVA_FN_READQ_TS:
        return "READQ TS";
    case KOVA_FN_RESETBR:
        return "RESETBR";
    case KOVA_FN_REWRITE:
        return "REWRITE";
    case KOVA_FN_START:
        return "START";
    case KOVA_FN_STARTBR:
        return "STARTBR";
    case KOVA_FN_SYNCPOINT:
        return "SYNCPOINT";
    case KOVA_FN_UNLOCK:
        return "UNLOCK";
    case KOVA_FN_WRITE:
        return "WRITE";
    case KOVA_FN_WRITEQ_TD:
        return "WRITEQ TD";
    case KOVA_FN_WRITEQ_TS:
        return "WRITEQ TS";
    default:
        return "KOVA";
    }
}

KOVA_EXPORT uint32_t ComFS_FSXform1(int32_t Attach, PincaOptions *Options, uint8_t **Buffer, uint32_t *Length,
                                    char *ResourceName, int32_t *RequestClass) {
    // Emptied before anything can fail, so the caller finds a terminated string even when the
    // converters do not open.
    if (ResourceName != nullptr) ResourceName[0] = '\0';
    if (const uint32_t rc = comfs::openConverters()) return rc;
    uint32_t rc = QMV_OK;
    int32_t cls = COMFS_CLASS_FILE;
    switch (familyOf(Options->Function)) {
    case Family::Cancel:
        rc = ComFS_FSXform1CancelReq(Attach, Options, ResourceName, Buffer, Length);
        cls = COMFS_CLASS_INTERVAL;
        break;
    case Family::File:
        rc = ComFS_FSXform1FCReq(Attach, Options, ResourceName, Buffer, Length);
        cls = COMFS_CLASS_FILE;
        break;
    case Family::TD:
    case Family::TS:
        rc = ComFS_FSXform1TSTDReq(Attach, Options, ResourceName, Buffer, Length);
        // One writer serves both queue families, so the class has to be worked out from the
        // function again.
        cls = familyOf(Options->Function) == Family::TD ? COMFS_CLASS_TD : COMFS_CLASS_TS;
        break;
    case Family::Link:
        rc = ComFS_FSXform1LinkReq(Attach, Options, ResourceName, Buffer, Length);
        cls = COMFS_CLASS_LINK;
        break;
    case Family::Start:
        rc = ComFS_FSXform1StartReq(Attach, Options, ResourceName, Buffer, Length);
        // A NOCHECK START gets the class without a reply. writeStats adds nothing per class for
        // it; such STARTs are counted through NoCheckCount, as interval control.
        cls = (Options->OpMask & 1u << KOVA_BIT_START_NOCHECK) != 0 ? COMFS_CLASS_NOREPLY
                                                                    : COMFS_CLASS_INTERVAL;
        break;
    case Family::None:
        notShipped(Options->Function, 1);
    }
    *RequestClass = cls;
    // The class is set even when the writer failed, so only rc tells whether a message was
    // written.
    return rc;
}

KOVA_EXPORT uint32_t ComFS_FSXform2(int32_t Convert, const uint8_t *Message, uint32_t Length,
                                    PincaOptions *Options, int32_t *NoReply, int32_t *RequestClass) {
    if (const uint32_t rc = comfs::openConverters()) return rc;
    // The length of the attach header, 0 when there is none. A negative result would become a huge
    // unsigned number and be refused by the test against Length.
    const uint32_t attach = uint32_t(ComSU_FSXDecAttachIn(Message, Length, nullptr));
    // An attach says that a header follows (its top bit) and leaves room for one.
    if (attach > 0 && ((Message[1] & 0x80) == 0 || attach < 9 || attach >= Length))
        return comfs::malformed(0, "an attach header without a request behind it");
    // This subtraction cannot wrap: attach is either 0 or below Length by now. With an attach of
    // 26 bytes, a Length of 30 leaves 4 and is refused, while 31 leaves the 5 that are needed.
    if (Length - attach < HEADER_LEAST) return comfs::malformed(0, "a request shorter than its header");
    const uint8_t *h = Message + attach;
    if ((h[1] & 0x80) != 0 || (h[4] & 0x80) != 0) return comfs::malformed(0, "a header bit that is refused");
    *NoReply = 0;
    // Bytes 1 and 2 read as one big-endian number: 0x43 and 0x06 give 0x4306. Byte 3 then picks
    // the request within a family where that is needed.
    switch (uint32_t(h[1] << 8 | h[2])) {
    case 0x4306: {
        *RequestClass = COMFS_CLASS_FILE;
        // The file reader reports this value through a pointer, but this stage has no use for it
        // and drops it.
        int32_t stateful = 0;
        return ComFS_FSXform2FCReq(Convert, Message, Length, Options, &stateful);
    }
    case 0x430E:
        *RequestClass = COMFS_CLASS_LINK;
        // The class is already set at this point, so the caller has it even when the request is
        // refused.
        if (h[3] != 0x02) {
            comfs::malformed(KOVA_FN_LINK, "an unknown program-control request");
            return COMFS_EUNKNOWN;
        }
        return ComFS_FSXform2LinkReq(Convert, Message, Length, Options);
    case 0x0608:
        *RequestClass = COMFS_CLASS_INTERVAL;
        // Only the START reader is given NoReply; for every other request it keeps the 0 set
        // above.
        if (h[3] == 0x02) return ComFS_FSXform2StartReq(Convert, Message, Length, Options, NoReply);
        if (h[3] == 0x06) return ComFS_FSXform2CancelReq(Message, Length, Options);
        comfs::malformed(0, "an unknown interval-control request");
        return COMFS_EUNKNOWN;
    case 0x060A: {
        // TS and TD requests share this header number, so the class is left to the reader, which
        // is handed RequestClass.
        const uint32_t rc = ComFS_FSXform2TSTDReq(Convert, Message, Length, attach, Options, RequestClass);
        // Only after a successful read is the halfword length copied to where LENGTH_2 points, if
        // it points anywhere.
        if (rc == QMV_OK && Options->Values.LENGTH_2.Ptr != nullptr)
            *static_cast<int16_t *>(Options->Values.LENGTH_2.Ptr) = Options->Values.LENGTH.Half;
        return rc;
    }
    case 0x0640:
        // Has a return code of its own and is not logged here, unlike an unknown family.
        // RequestClass stays as the caller left it in both cases.
        return COMFS_REFUSED_FAMILY;
    default:
        comfs::malformed(0, "an unknown family");
        return COMFS_EUNKNOWN;
    }
}

KOVA_EXPORT uint32_t ComFS_FSXform3(int32_t Convert, PincaOptions *Options, uint32_t HandlerResult,
                                    uint8_t **Buffer, uint32_t *Length) {
    switch (familyOf(Options->Function)) {
    case Family::Cancel:
        return ComFS_FSXform3CancelRep(Buffer, Length, Options, HandlerResult);
    case Family::File:
        return ComFS_FSXform3FCRep(Convert, Buffer, Length, Options, HandlerResult);
    case Family::TD:
    case Family::TS:
        return ComFS_FSXform3TSTDRep(Convert, Buffer, Length, Options, HandlerResult);
    case Family::Link:
        return ComFS_FSXform3LinkRep(Convert, Buffer, Length, Options, HandlerResult);
    case Family::Start:
        return ComFS_FSXform3StartRep(Buffer, Length, Options, HandlerResult);
    case Family::None:
        break;
    }
    // Reached only for a function without a family, as the other cases have returned. notShipped
    // does not come back, so no return value is needed.
    notShipped(Options->Function, 2);
}

KOVA_EXPORT uint32_t ComFS_FSXform4(PincaOptions *Options, const char *SysId, const uint8_t *Reply,
                                    uint32_t Length) {
    // A reply is read from its first byte, with no attach header looked for. The length test must
    // come first, since the next one reads byte 4.
    if (Length < HEADER_LEAST) return comfs::malformed(Options->Function, "a reply shorter than its header");
    if ((Reply[1] & 0x80) != 0 || (Reply[4] & 0x80) != 0)
        return comfs::malformed(Options->Function, "a header bit that is refused");
    switch (uint32_t(Reply[1] << 8 | Reply[2])) {
    case 0x4306:
        return ComFS_FSXform4FCRep(Reply, Length, Options, SysId);
    case 0x430E:
        return ComFS_FSXform4LinkRep(Reply, Length, Options);
    case 0x060A:
        return ComFS_FSXform4TSTDReq(Reply, Length, Options);
    case 0x0608:
        // Byte 3 of an interval-control reply is that of its request plus 2: START goes out as
        // 0x02 and is answered by 0x04, CANCEL as 0x06 and by 0x08.
        if (Reply[3] == 0x04) return ComFS_FSXform4StartRep(Reply, Length, Options);
        if (Reply[3] == 0x08) return ComFS_FSXform4CancelReq(Reply, Length, Options);
        break;
    default:
        break;
    }
    // Both an unknown family and an interval-control reply with another byte 3 end here.
    // Options->Function serves only to name the command in the log.
    comfs::malformed(Options->Function, "an unknown reply");
    return COMFS_EUNKNOWN;
}
