// The connection install exit KJWCCINX: its 308-byte COMMAREA (16-bit lengths in host order, texts with a
// NUL), run through program control, and how its answers are taken into the pinned connection entry. What the
// exit writes is checked before use: every length is cut to its field.
#include "com/cl/comcl.h"

#include "com/cl/src/comcl_client.h"
#include "com/cl/src/comcl_partner.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "sup/er/super.h"
#include "sup/os/supos_icnv.h"
#include "sup/os/supos_strings.h"
#include "tas/pr/taspr.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>

namespace {

enum : uint32_t {
    PROGRAM_ABENDED = 0x07800002u,
};
using comcl::SECURITY_LOCAL, comcl::SECURITY_TRUSTED, comcl::SECURITY_VERIFY;

// The COMMAREA's fields.
enum : size_t {
    AT_LENGTH = 0,
    AT_FUNCTION = 2,
    AT_KIND = 3,
    AT_LU = 4,
    AT_SYSID = 16,
    AT_CODEPAGE = 24,
    AT_LOCAL = 106,
    AT_DEFAULT = 188,
    AT_SECURITY = 270,
    AT_LINKUSER = 272,
    AT_TYPE = 283,
    AT_ADDRESS = 284,
    AT_PORT = 288,
    AT_LUCOPY = 290,
    AT_RESPONSE = 299,
    AT_REGIONVALUE = 300,
    AT_CONNVALUE = 304,
};
static_assert(AT_CONNVALUE + 4 == COMCL_EXIT_AREA, "the COMMAREA's last field ends it");

void put16(uint8_t *c, size_t at, size_t v) {
    const uint16_t n = uint16_t(v);
    std::memcpy(c + at, &n, 2);
}
// A text with its length before it: at most room - 1 characters and a NUL.
void putText(uint8_t *c, size_t at, const char *text, size_t room) {
    const size_t n = strnlen(text, room - 1);
    put16(c, at, n);
    std::memcpy(c + at + 2, text, n);
    c[at + 2 + n] = '\0';
}
// The exit's text: its length cut to max and to the field, then cut at a NUL.
void getText(const uint8_t *c, size_t at, size_t max, char *out) {
    uint16_t n = 0;
    std::memcpy(&n, c + at, 2);
    const size_t take = n < max ? n : max;
    std::memcpy(out, c + at + 2, take);
    out[take] = '\0';
}

} // namespace

KOVA_EXPORT void ComCL_FillExitArea(uint8_t *Area, uint32_t Function, const RegCO_IEntry *Entry,
                                    const char *DefaultCodePage) {
    std::memset(Area, 0, COMCL_EXIT_AREA);
    put16(Area, AT_LENGTH, COMCL_EXIT_AREA);
    Area[AT_FUNCTION] = Function == 1 ? 0 : 1;
    Area[AT_KIND] = Entry->ClientConnection == 1 ? 0 : 1;
    putText(Area, AT_LU, Entry->RemoteLUName, 9);
    putText(Area, AT_SYSID, Entry->Key, 5);
    if (Function != 1) return;
    putText(Area, AT_CODEPAGE, Entry->RemoteCodePageTR, 81);
    putText(Area, AT_LOCAL, SupOS_LangInfo(), 81);
    putText(Area, AT_DEFAULT, DefaultCodePage, 81);
    Area[AT_SECURITY] = uint8_t(Entry->RemoteSysSecurity);
    putText(Area, AT_LINKUSER, Entry->LinkUserId, 9);
    Area[AT_TYPE] = uint8_t(Entry->ConnectionType);
    std::memcpy(Area + AT_ADDRESS, &Entry->PartnerIPAddress, 4);
    std::memcpy(Area + AT_PORT, &Entry->RemoteTCPPort, 2);
    if (Entry->ConnectionType == 1 || Entry->ConnectionType == 4)
        putText(Area, AT_LUCOPY, Entry->RemoteLUName, 9);
    const uint32_t region = 5, connection = Entry->ConnectionValue != 0 ? Entry->ConnectionValue : 5;
    std::memcpy(Area + AT_REGIONVALUE, &region, 4);
    std::memcpy(Area + AT_CONNVALUE, &connection, 4);
}

KOVA_EXPORT uint32_t ComCL_TakeExitAnswer(const uint8_t *Area, char *SysId, RegCO_IEntry *Entry,
                                          const char *RequestedCodePage, const char *DefaultCodePage) {
    const uint8_t response = Area[AT_RESPONSE];
    if (response != 0 && response != 1) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV042054I, 1, SysId, Entry->RemoteLUName);
        return COMCL_EEXIT_REFUSED;
    }
    getText(Area, AT_SYSID, 4, SysId);
    getText(Area, AT_LU, 8, Entry->RemoteLUName);
    const uint8_t security = Area[AT_SECURITY];
    uint8_t beyond = 0;
    if ((security & 0x02) != 0) {
        Entry->RemoteSysSecurity = SECURITY_TRUSTED;
        Entry->ClientSecurity = 0;
        beyond = security & ~0x02;
    } else if ((security & 0x01) != 0) {
        Entry->RemoteSysSecurity = SECURITY_VERIFY;
        const uint8_t level = security & 0xF0;
        Entry->ClientSecurity = security == 1 ? 0 : level == 0x10 ? 1 : level == 0x20 ? 2 : 3;
    } else {
        Entry->RemoteSysSecurity = SECURITY_LOCAL;
        Entry->ClientSecurity = 0;
        beyond = security;
    }
    if ((beyond & 0xF0) != 0) SupER_Log(SUPER_CSMT, kova::msg::QMV042085W, 1, uint32_t(beyond >> 4), SysId);
    getText(Area, AT_LINKUSER, 8, Entry->LinkUserId);
    uint32_t rc = 0;
    if (response == 1) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV042055I, 1, SysId, Entry->RemoteLUName, RequestedCodePage,
                  DefaultCodePage, SupOS_LangInfo());
        std::snprintf(Entry->RemoteCodePageTR, sizeof Entry->RemoteCodePageTR, "%s", SupOS_LangInfo());
        rc = COMCL_EXIT_LOCAL_CODEPAGE;
    } else {
        getText(Area, AT_CODEPAGE, 80, Entry->RemoteCodePageTR);
    }
    std::memcpy(&Entry->ConnectionValue, Area + AT_CONNVALUE, 4);
    return rc;
}

KOVA_EXPORT uint32_t ComCL_CallKJWCCINX(uint32_t Function, char *SysId, RegCO_IEntry *Entry,
                                        const char *DefaultCodePage) {
    uint8_t area[COMCL_EXIT_AREA];
    ComCL_FillExitArea(area, Function, Entry, DefaultCodePage);
    char requested[81];
    std::snprintf(requested, sizeof requested, "%s", Entry->RemoteCodePageTR);
    // The exit is a program, which takes what it likes: it runs on a use of the connection, and the
    // caller's hold comes back for its answer.
    char key[REGDC_KEY_COMPARE + 1];
    SupOS_CopyText(key, sizeof key, Entry->Key);
    RegDC_UseControl_t *use = nullptr;
    uint32_t ran = RegCO_DeltaUseIEntry(Entry, nullptr, REGDC_DELTAMODE_QUICK, &use);
    if (ran == QMV_OK) {
        // Program control runs it with the thread's cancellation on and its transaction decertified.
        ran = TasPR_IRun("KJWCCINX", area, int16_t(sizeof area), int16_t(sizeof area), nullptr, nullptr, 1, 0,
                         nullptr, 0);
        void *held = nullptr;
        RegCO_ExclusivePtrRun(use, key, &held, REGDC_DELTAMODE_CANCEL);
    } else {
        // No use could be had, and the hold went with the try: the caller's entry is held again.
        void *held = nullptr;
        SUPER_ASSERT(RegCO_GetPtrRun(key, &held, REGDC_DELTAMODE_CANCEL) == QMV_OK && held == Entry,
                     comcl::CLIENT_COMPONENT, 60, "A57A", SUPER_HALT_TASK,
                     "The connection entry went while its exit waited");
    }
    if (ran != 0) {
        if (ran == QMV_ABEND || ran == PROGRAM_ABENDED) {
            if (Function == 1)
                SupER_Log(SUPER_CSMT, kova::msg::QMV042051E, 1, SysId, Entry->RemoteLUName);
            else
                SupER_Log(SUPER_CSMT, kova::msg::QMV042052W, 1, SysId);
        } else {
            SupER_Log(SUPER_CSMT, kova::msg::QMV042053E, 1, SysId, Entry->RemoteLUName);
        }
        return ran;
    }
    if (Function != 1) return 0;
    return ComCL_TakeExitAnswer(area, SysId, Entry, requested, DefaultCodePage);
}
