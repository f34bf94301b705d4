// CTIN, the client terminal install transaction: the back end of a client's conversation reads one request,
// installs a terminal for the client (by net name, else from a model) and answers with the terminal's
// definition, or gives one of the client's terminals back; called directly, it gives back a terminal of a
// client that has gone.
#include "com/cl/comcl.h"

#include "base/functoken.h"
#include "com/cl/src/comcl_client.h"
#include "com/cl/src/comcl_msg.h"
#include "com/cl/src/comcl_partner.h"
#include "com/dl/comdl.h"
#include "com/ip/comip_conv.h"
#include "com/su/comsu.h"
#include "com/tr/comtr.h"
#include "kon/ti/conti.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "reg/te/regte.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "sup/os/supos_strings.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>

namespace {

using namespace comcl;

// One area of this size takes the request and is then overwritten with the reply, so once
// termInstall starts filling buf, only the parsed fields still hold what the client asked for.
constexpr uint32_t BUFFER = 4096;
constexpr uint32_t DEALLOCATE_FLUSH = 6;
// Type byte of the reply parameter that carries the terminal definition; it follows the
// parameter's four length bytes.
constexpr uint8_t PARM_DEFINITION = 7;
constexpr char DEFAULT_DEVICE[] = "xelm-kova-client";

// The code is only stored here and control comes back, so a caller has to return the value as the
// transaction's result.
int32_t abend(const char *code) {
    SupER_StoreAbend(SupER_StrToAb(code, 0x800000u));
    return int32_t(QMV_ABEND);
}

// The number tells the callers apart: 1 for a reply that did not go out, 2 for a conversation not
// in send state, 3 for a request that was not received.
void logConversation(const ComCL_Client &c, uint32_t msn) {
    SupER_Log(SUPER_CSMT, kova::msg::QMV042101E, msn, c.SysId, c.LUName);
}

// The reply's class and code for an install's result.
void responseOf(uint32_t result, uint8_t *cls, uint16_t *code) {
    *cls = 2;
    // Class 2 stands for all results but a bad request, which gets class 4. The default also takes
    // converter failures and codes passed on from the registry, so each failure has an answer.
    switch (result) {
    case COMCL_ERESERVED:
    case COMCL_EMALFORMED:
        *cls = 4, *code = 6;
        return;
    case COMCL_EUNAVAILABLE:
        *code = 4;
        return;
    case COMCL_ENOMODEL:
        *code = 3;
        return;
    case COMCL_ENOTERMINAL:
        *code = 2;
        return;
    case COMCL_EINUSE:
        *code = 1;
        return;
    default:
        *code = 5;
    }
}

// Runs the install the request asks for: 0 with termId and entry, or its failure.
uint32_t install(const ComCL_Client &c, ComCL_TermRequestFields &f, char *termId, RegTE_IEntry &entry) {
    // A net name is tried first. The model install below is reached only without a net name, or
    // when the named install failed for a reason other than a terminal in use and the request also
    // gives a device type.
    if (f.NetName[0] != '\0') {
        SupER_Log(SUPER_CSMT, kova::msg::QMV042107W, 1, c.SysId, c.LUName, f.NetName);
        const uint32_t rc = ComCL_HardTermInstall(&c, f.NetName, f.Description, f.DeviceType, termId);
        if (rc == 0) {
            const uint32_t read = RegTE_GetRun(termId, &entry);
            if (read == QMV_OK)
                SupER_Log(SUPER_CSMT, kova::msg::QMV042116W, 1, termId, c.SysId, c.LUName, f.NetName);
            return read;
        }
        // A net name that no terminal has is not logged as an error when a device type is there,
        // because the model install still follows.
        if (rc != COMCL_ENOTERMINAL || f.DeviceType[0] == '\0')
            SupER_Log(SUPER_CSMT, kova::msg::QMV042108E, 1, c.SysId, c.LUName, f.NetName);
        if (rc == COMCL_EINUSE || f.DeviceType[0] == '\0') return rc;
    }
    // Still empty here means the request gave neither net name nor device type, since a net name
    // without a device type has returned above.
    if (f.DeviceType[0] == '\0') SupOS_CopyText(f.DeviceType, sizeof f.DeviceType, DEFAULT_DEVICE);
    SupER_Log(SUPER_CSMT, kova::msg::QMV042105W, 1, c.SysId, c.LUName, f.DeviceType);
    char modelId[9];
    const uint32_t rc = ComCL_AutoTermInstall(&c, f.DeviceType, f.NetName, f.Description, termId, modelId);
    if (rc == 0 && RegTE_GetRun(termId, &entry) == QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV042118W, 1, termId, c.SysId, c.LUName, entry.NetName, modelId);
        return 0;
    }
    // The install succeeded but its entry cannot be read any more. The install program still gets
    // its uninstall call, and the client is answered with COMCL_EUNAVAILABLE, which becomes class
    // 2, code 4.
    if (rc == 0) uninstallExit(termId);
    SupER_Log(SUPER_CSMT, kova::msg::QMV042106E, 1, c.SysId, c.LUName, f.DeviceType);
    return rc != 0 ? rc : COMCL_EUNAVAILABLE;
}

// Runs an install (when the request was read) and answers it in buf; ends the conversation.
uint32_t termInstall(const ComCL_Client &c, ComDL_Handle_t handle, uint8_t *buf, ComCL_TermRequestFields &f,
                     uint32_t parsed) {
    char termId[5] = "";
    RegTE_IEntry entry{};
    // A request that was read with errors skips the install, and its error becomes the result, so
    // the client is still answered.
    const uint32_t result = parsed == 0 ? install(c, f, termId, entry) : parsed;
    bool installed = result == 0;
    buf[AT_TYPE] = COMCL_TERM_REPLY;
    buf[AT_RESERVED] = 0;
    uint8_t cls = 0;
    uint16_t code = 0, count = 0;
    uint32_t length = HEADER;
    if (installed) {
        uint8_t *definition = nullptr;
        uint32_t n = 0;
        // The first 6 bytes of the definition are not sent. Testing n > 6 first keeps the unsigned
        // n - 6 from wrapping; the second test leaves room for the header and the parameter's 5
        // bytes. With n = 106, 100 bytes are copied, the length field says 105 (it counts itself
        // and the type byte) and the reply is HEADER + 105 bytes long.
        if (ComTR_Xform1BPS(c.SysId, termId, &entry, &definition, &n) == 0 && n > 6 &&
            n - 6 <= BUFFER - HEADER - 5) {
            std::memcpy(buf + HEADER + 5, definition + 6, n - 6);
            put32(buf + HEADER, n - 6 + 5);
            buf[HEADER + 4] = PARM_DEFINITION;
            length = HEADER + n - 6 + 5;
            count = 1;
        } else {
            // Without its definition the client cannot use the terminal, so the install is undone.
            // Clearing installed keeps a failed send below from uninstalling it a second time.
            cls = 2, code = 5;
            SupER_Log(SUPER_CSMT, kova::msg::QMV042109E, 1, c.SysId, c.LUName);
            ComCL_TermUninstall(entry.RemoteNetName, termId);
            installed = false;
        }
        // Freed on both paths: a definition that was built but is too short or too long for the
        // reply also ends up here.
        if (definition != nullptr) {
            const uint32_t freed = StoTA_Deallocate(definition);
            SUPER_ASSERT(freed == QMV_OK, CLIENT_COMPONENT, 20, "A57A", SUPER_HALT_TASK,
                         "Unexpected return from StoTA_Deallocate %#x", freed);
        }
    } else {
        responseOf(result, &cls, &code);
    }
    buf[AT_CLASS] = cls;
    // Code and count go out high byte first: code 5 is sent as 0, 5.
    buf[AT_CODE] = uint8_t(code >> 8);
    buf[AT_CODE + 1] = uint8_t(code);
    buf[AT_COUNT] = uint8_t(count >> 8);
    buf[AT_COUNT + 1] = uint8_t(count);
    uint32_t sub = 0;
    uint32_t sent = linkOf(handle).send(length, buf);
    // The assignment puts the link's code into sub before its address is passed, so the log below
    // has a secondary code beside the translated one. Deallocation follows only when primary is 0.
    uint32_t primary = sent != 0 ? ComDL_IntProtToDL(handle, &(sub = sent)) : 0;
    if (primary == 0) primary = ComDL_Deallocate(handle, DEALLOCATE_FLUSH, &sub);
    if (primary != 0) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV042127E, 1, primary, sub);
        logConversation(c, 1);
        // The client never learned of this terminal and so would never give it back.
        if (installed) ComCL_TermUninstall(entry.RemoteNetName, termId);
        return COMCL_ECONVERSATION;
    }
    // Done only once the reply is out, so that no work is started on a terminal whose install may
    // yet be undone.
    if (installed) {
        if (entry.InstallKind != 0)
            ConTI_DeleteAID(c.SysId, CONTI_AIDTYPE_ALL, termId, nullptr);
        else if (entry.CanStartATIs == REGTE_CANSTARTATIS_YES)
            ConTI_TerminalReady(termId);
    }
    // A refused install ends here too: the client has its answer, so the task does not abend.
    return 0;
}

// Reads and runs the request in buf (got bytes; state: the conversation's).
uint32_t termRequest(const ComCL_Client &c, ComDL_Handle_t handle, uint8_t *buf, uint32_t got,
                     uint32_t state) {
    ComCL_TermRequestFields f;
    const uint32_t parsed = ComCL_ReadTermRequest(buf, got, &f);
    // Without a request type it is not known whether a reply is expected, so none is sent and the
    // task abends.
    if (f.Type == 0) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV042103E, 1, c.SysId, c.LUName);
        return COMCL_EMALFORMED;
    }
    if (parsed == COMCL_ECONVERTER || parsed == COMCL_ECONVERT)
        SupER_Log(SUPER_CSMT, kova::msg::QMV042104E, 1, "Xelm-037", "Xelm-850");
    else if (parsed != 0)
        SupER_Log(SUPER_CSMT, kova::msg::QMV042103E, 2, c.SysId, c.LUName);
    // Errors in parsed do not stop an install request, as termInstall reports them to the client.
    // The reply needs the conversation in send state, which is why that is checked before anything
    // is installed.
    if (f.Type == COMCL_TERM_INSTALL) {
        if (state != COMDL_STATE_SEND) {
            logConversation(c, 2);
            return COMCL_ECONVERSATION;
        }
        return termInstall(c, handle, buf, f, parsed);
    }
    // A request to give back a terminal gets no reply; its failure shows only in the log and as
    // the abend.
    if (parsed != 0) return COMCL_EREQUEST;
    // A client gives back only its own terminals: the name it sends must be its connection's.
    if (std::strcmp(f.LUName, c.LUName) != 0) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV042123E, 3, f.TermId);
        SupER_Log(SUPER_CSMT, kova::msg::QMV042125E, 2, f.TermId);
        return COMCL_EREQUEST;
    }
    const uint32_t rc = ComCL_TermUninstall(c.LUName, f.TermId);
    ComSU_BET &b = TasTA_MyTCA()->Task.TCA_ComSUBET;
    // The task's use of the connection ends whatever the uninstall returned, as an entry in use
    // cannot be deleted from the store. The pointer is cleared so that the same use is not ended
    // twice.
    if (auto *use = static_cast<RegDC_UseControl_t *>(b.UsePtr.get())) RegCO_EndUseRun(use);
    b.UsePtr = nullptr;
    return rc;
}

// Finds the client and its conversation, receives one request, has termRequest run it and turns
// the result into an abend code or a normal end.
int32_t backEnd() {
    TCA_Task &task = TasTA_MyTCA()->Task;
    ComCL_Client c;
    if (!ComCL_TaskClient(&c) || task.EIBPtr.get() == nullptr) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV042102E, 1);
        return abend("A42B");
    }
    ComDL_Handle_t handle = 0;
    ComSU_EIBToAPPC(task.EIBPtr->EIBTRMID, &handle);
    const ComDL_HCB_t *h = ComDL_HCB(handle);
    if (h == nullptr || !linkOf(handle).known()) {
        KOVA_NOT_BUILT("ComCL_CTIN: requests over providers other than TCP/IP and RPC");
        return abend("A42D");
    }
    void *area = nullptr;
    if (StoTA_TaskPrivateAllocate(nullptr, BUFFER, 0, 0, &area, 0, CLIENT_COMPONENT) != QMV_OK) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV042100E, 1);
        return abend("A42A");
    }
    auto *buf = static_cast<uint8_t *>(area);
    uint32_t got = 0, wd = 0, wc = 0, state = 0, sub = 0;
    // The client's request within seconds; the connection's loss ends the wait at once.
    const uint32_t provider = linkOf(handle).receive(buf, BUFFER, &got, &wd, &wc);
    // From here primary keeps the first failure, and each later step runs only while it is 0.
    uint32_t primary = provider != 0 ? ComDL_IntProtToDL(handle, &(sub = provider)) : 0;
    // Data that did not arrive complete, such as a request longer than the buffer, counts as a
    // failure even though the receive itself succeeded.
    if (primary == 0 && wd != COMIP_WD_DATA_COMPLETE) primary = COMDL_STATE_CHECK;
    if (primary == 0) primary = ComDL_ExtractState(handle, &state, &sub);
    const char *code = nullptr;
    if (primary != 0) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV042127E, 2, primary, sub);
        logConversation(c, 3);
        code = "A42D";
    } else {
        // The state was taken after the receive, so it shows whether the client has handed over
        // the right to send.
        const uint32_t rc = termRequest(c, handle, buf, got, state);
        code = rc == 0                     ? nullptr
               : rc == COMCL_EREQUEST      ? "A42C"
               : rc == COMCL_ECONVERSATION ? "A42D"
                                           : "A42B";
    }
    // The abend code is held in a variable up to here so that the buffer is released on failures
    // as well.
    const uint32_t freed = StoTA_Deallocate(area);
    SUPER_ASSERT(freed == QMV_OK, CLIENT_COMPONENT, 21, "A57A", SUPER_HALT_TASK,
                 "Unexpected return from StoTA_Deallocate %#x", freed);
    return code != nullptr ? abend(code) : int32_t(QMV_OK);
}

} // namespace

// Mode is the number of arguments. With 3, Args holds the transaction name, the client's LU name
// and the terminal, as ComCL_GiveBackClientTerminals builds them; no conversation is touched and
// the uninstall's own code is returned. With 1, the task is the back end of a client's
// conversation.
KOVA_EXPORT int32_t ComCL_CTIN(int32_t Mode, char **Args) {
    if (Mode == 3) return int32_t(ComCL_TermUninstall(Args[1], Args[2]));
    if (Mode != 1) {
        SUPER_ABEND_TASK("(Mode == 1 || Mode == 3)", CLIENT_COMPONENT, 22,
                         "CTIN transaction invoked incorrectly");
        return int32_t(QMV_ABEND);
    }
    return backEnd();
}

KOVA_FUNCTOKEN_FIXED(ctin, TASTA_BUILTIN_TOKEN(17), ComCL_CTIN);
