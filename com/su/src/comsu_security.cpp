// Who an intersystem attach speaks for: the user id, password and level an outbound attach carries, and the
// user a back-end task runs under, from its attach and the connection's definition.
#include "com/su/comsu.h"

#include "com/cl/comcl.h"
#include "com/dl/comdl.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc_again.h"
#include "reg/re/regre.h"
#include "reg/se/regse.h"
#include "reg/te/regte.h"
#include "reg/us/regus.h"
#include "sup/er/super.h"
#include "sup/os/supos_strings.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

#include <cstddef>
#include <cstring>

namespace {

// Works out the user identity for both directions of an intersystem conversation. Outbound,
// ComSU_SetSecurity takes user and password from ComSU_GetBETUser, falls back to the task's user
// or the region's default, and strips what the connection's OutboundUserIds does not let through.
// Inbound, ComSU_SetBETSecurity picks the user by RemoteSysSecurity, writes it into the task's
// control area along with the operator id, and wipes the password unless ClientSecurity has it
// kept.
constexpr uint32_t COMPONENT = 30;
constexpr uint32_t NO_USER = 0x0F400004u;
enum : uint32_t { OUT_NOT_SENT = 0, OUT_ONLY_WITH_PSWD = 1, OUT_MAYBE_WITH_PSWD = 2, OUT_SENT = 3 };
enum : uint32_t { SEC_LOCAL = 0, SEC_VERIFY = 1, SEC_TRUSTED = 2 };
enum : uint32_t { EVENT_LOCAL = 9, EVENT_VERIFIED = 10 };

const char *defaultUser() {
    return ConCO_RCAptr->Perm.RegionRecord->DefaultUserId;
}

// Zeroing the whole field first leaves no tail of a longer earlier id behind a shorter one.
void setText(char *to, size_t size, const char *from) {
    std::memset(to, 0, size);
    SupOS_CopyText(to, size, from);
}

// The user definition of the thread's last attach, copied again only once it changed: a connection's
// attaches mostly run as the same user.
// The user's operator id alone, kept from attach to attach: the stored password is never copied.
struct KeptUser {
    RegDC_KeptCopy Kept;
    char OpID[sizeof(RegUS_IEntry::OpID)];
};
// Each thread has its own copy, so it is used without a lock.
thread_local KeptUser keptUser;

void traceUser(uint32_t event, const char *sysId, const char *user) {
    char data[14] = {};
    SupOS_CopyText(data, 5, sysId);
    SupOS_CopyText(data + 5, 9, user);
    INFTR_EVENT(COMPONENT, event, sizeof data, data);
}

} // namespace

// Both buffers must hold 11 bytes, as they are cleared and copied at that length. A terminal's
// signed-on user comes first; the attached conversation is asked only when that gave none, and
// NO_USER is returned when neither names one.
KOVA_EXPORT uint32_t ComSU_GetBETUser(char *UserId, char *Password) {
    std::memset(UserId, 0, 11);
    std::memset(Password, 0, 11);
    const TCA *tca = TasTA_MyTCA();
    if (tca == nullptr) return NO_USER;
    const TCA_Task &task = tca->Task;
    const auto *terminal = static_cast<const RegTE_IEntry *>(task.PrinFacility.get());
    const bool attached = (task.TCA_ComSUBET.Flags & COMSU_BET_PRINCIPAL_ACTIVE) != 0;
    if (terminal == nullptr && !attached) return NO_USER;
    // A terminal's user: the one signed on there, with the password a client terminal kept for sending.
    if (terminal != nullptr) {
        SupOS_CopyText(UserId, 9, terminal->SignedOnUser);
        if (terminal->IsClientTerminal != 0 && UserId[0] != '\0') ComCL_GetTermPassword(terminal, Password);
    }
    if (attached && UserId[0] == '\0' && task.EIBPtr.get() != nullptr) {
        uint32_t handle = 0;
        ComSU_EIBToAPPC(task.EIBPtr->EIBTRMID, &handle);
        const ComDL_Attributes_t *a = ComDL_GetAttributes(handle);
        std::memcpy(UserId, a->UserId, 11);
        std::memcpy(Password, a->Password, 11);
    }
    return UserId[0] != '\0' ? 0 : NO_USER;
}

KOVA_EXPORT void ComSU_SetSecurity(ComDL_Attributes_t *Attributes, const RegCO_IEntry *Entry) {
    ComDL_Attributes_t &a = *Attributes;
    // The fallback user comes without a password, so the switch below never gives it level
    // PROGRAM.
    if (ComSU_GetBETUser(a.UserId, a.Password) != 0) {
        const TCA *tca = TasTA_MyTCA();
        const char *user = tca != nullptr && tca->Task.UserId[0] != '\0' ? tca->Task.UserId : defaultUser();
        setText(a.UserId, sizeof a.UserId, user);
        std::memset(a.Password, 0, sizeof a.Password);
    }
    const bool password = a.Password[0] != '\0';
    // For USER1 without a password, OUT_SENT and OUT_MAYBE_WITH_PSWD both send the id at level
    // SAME, while OUT_ONLY_WITH_PSWD wipes the id and sends level NONE. With a password, the last
    // two carry it at level PROGRAM and OUT_SENT still drops it.
    switch (Entry->OutboundUserIds) {
    case OUT_SENT:
        a.SecurityLevel = COMDL_SECURITYLEVEL_SAME;
        std::memset(a.Password, 0, sizeof a.Password);
        break;
    case OUT_MAYBE_WITH_PSWD:
        a.SecurityLevel = password ? COMDL_SECURITYLEVEL_PROGRAM : COMDL_SECURITYLEVEL_SAME;
        if (!password) std::memset(a.Password, 0, sizeof a.Password);
        break;
    case OUT_ONLY_WITH_PSWD:
        a.SecurityLevel = password ? COMDL_SECURITYLEVEL_PROGRAM : COMDL_SECURITYLEVEL_NONE;
        if (!password) {
            std::memset(a.UserId, 0, sizeof a.UserId);
            std::memset(a.Password, 0, sizeof a.Password);
        }
        break;
    // OUT_NOT_SENT and any unknown setting end here, with neither id nor password in the attach.
    default:
        a.SecurityLevel = COMDL_SECURITYLEVEL_NONE;
        std::memset(a.UserId, 0, sizeof a.UserId);
        std::memset(a.Password, 0, sizeof a.Password);
        break;
    }
    a.Encrypt = Entry->RemoteSysEncrypt;
}

KOVA_EXPORT void ComSU_SetBETSecurity(ComDL_Attributes_t *Attributes, const RegCO_IEntry *Entry) {
    ComDL_Attributes_t &a = *Attributes;
    char user[9] = "";
    bool keepPassword = false;
    const char *dflt = defaultUser();
    switch (Entry->RemoteSysSecurity) {
    case SEC_LOCAL:
        // The partner names no user here: the connection's link user, whatever the attach claimed.
        SupOS_CopyText(user, sizeof user, Entry->LinkUserId[0] != '\0' ? Entry->LinkUserId : dflt);
        traceUser(EVENT_LOCAL, Entry->Key, user);
        break;
    case SEC_VERIFY: {
        // The region's default user counts as no name at all, so it is taken without a password
        // check or a message.
        const bool named = a.UserId[0] != '\0' && std::strncmp(a.UserId, dflt, 8) != 0;
        if (named && a.Password[0] != '\0') {
            // For an id with a password, ClientSecurity decides two things: 0 and 2 have the pair
            // validated, 2 and above keep the password in the attributes. A failed validation
            // switches to the default user and drops the password even under 2.
            const uint32_t how = Entry->ClientSecurity;
            keepPassword = how >= 2;
            SupOS_CopyText(user, sizeof user, a.UserId);
            if ((how == 0 || how == 2) && RegSE_ValidateUserId(user, a.Password, nullptr) == 0) {
                SupER_Log(SUPER_CSMT, kova::msg::QMV030051W, 5002, user, Entry->Key, dflt);
                setText(user, sizeof user, dflt);
                keepPassword = false;
            }
        } else if (named) {
            SupOS_CopyText(user, sizeof user, a.UserId);
            // An id without a password is accepted only under ClientSecurity 1; other settings log
            // it and run the task as the default user.
            if (Entry->ClientSecurity != 1) {
                SupER_Log(SUPER_CSMT, kova::msg::QMV030051W, 5004, user, Entry->Key, dflt);
                setText(user, sizeof user, dflt);
            }
        } else {
            SupOS_CopyText(user, sizeof user, dflt);
        }
        traceUser(EVENT_VERIFIED, Entry->Key, user);
        break;
    }
    default:
        SupOS_CopyText(user, sizeof user, a.UserId[0] != '\0' ? a.UserId : dflt);
        traceUser(EVENT_VERIFIED, Entry->Key, user);
        break;
    }
    TCA *tca = TasTA_MyTCA();
    setText(tca->Task.UserId, sizeof tca->Task.UserId, user);
    // Has to follow the validation above, which still reads the password.
    if (!keepPassword) std::memset(a.Password, 0, sizeof a.Password);
    KeptUser &k = keptUser;
    // If the lookup fails, the task keeps the operator id it had.
    if (RegDC_GetPartKept(REGDC_CLASS_US, user, &k.Kept, uint32_t(offsetof(RegUS_IEntry, OpID)),
                          sizeof k.OpID, k.OpID) == QMV_OK)
        std::memcpy(tca->Task.OpId, k.OpID, sizeof tca->Task.OpId);
}
