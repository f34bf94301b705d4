// The install exchange message: a region's install request and the reading of the partner's reply. The
// reply comes from the network: every record's length is checked against the bytes there before it is read.
#include "com/cl/comcl.h"

#include "com/cl/src/comcl_msg.h"
#include "com/cl/src/comcl_partner.h"

#include "com/fs/comfs.h"
#include "com/su/comsu.h"
#include "reg/co/regco.h"
#include "sup/er/super.h"
#include "sup/os/supos_icnv.h"
#include "msg/msgids.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

namespace {
using namespace comcl;

} // namespace

KOVA_EXPORT uint32_t ComCL_BuildSysInstallMsg(uint8_t *Buffer, const char *LocalApplId, uint16_t ListenerPort,
                                              const RegCO_IEntry *Connection, uint32_t *InOutLength) {
    const uint32_t room = *InOutLength;
    *InOutLength = 0;
    if (room < std::strlen(LocalApplId) + 41) return COMCL_EROOM;
    if (ComSU_ConvertA2EInit() != 0) return COMCL_ECONVERTER;
    std::memset(Buffer, 0, 12);
    put32(Buffer, 12);
    Buffer[4] = KIND_REGION;
    Buffer[5] = TYPE_INSTALL;
    Buffer[11] = 3;
    uint32_t rc = 0, ignored = 0, at = 12;
    at += putText(Buffer + at, PARM_APPLID, LocalApplId, 8, &rc);
    char shortCode[8] = "", codePage[81];
    std::snprintf(codePage, sizeof codePage, "%s",
                  Connection->RemoteCodePageTR[0] != '\0' ? Connection->RemoteCodePageTR : SupOS_LangInfo());
    at += putText(Buffer + at, PARM_CODEPAGE,
                  ComFS_CodePageToShortCode(codePage, shortCode) ? shortCode : codePage, 10, &ignored);
    put32(Buffer + at, 9);
    Buffer[at + 4] = PARM_PORT;
    Buffer[at + 5] = 0;
    Buffer[at + 6] = 2;
    std::memcpy(Buffer + at + 7, &ListenerPort, 2);
    at += 9;
    if (rc != 0) return rc;
    *InOutLength = at;
    return 0;
}

KOVA_EXPORT uint32_t ComCL_ProcessSysInstallReply(const uint8_t *Reply, uint32_t Length,
                                                  RegCO_IEntry *Connection, const char *PartnerNetName,
                                                  const char *LocalNetName, char *InOutLocalApplId) {
    if (Length < 12 || get32(Reply) != 12 || (Reply[4] != 2 && Reply[4] != 4) || Reply[5] != TYPE_REPLY)
        return COMCL_EREPLY;
    const uint8_t cls = Reply[7];
    const uint16_t code = uint16_t((Reply[8] << 8) | Reply[9]);
    if (!(cls == 0 && code == 0) && !(cls == 1 && code == 7))
        return cls == 2 && code == 1   ? COMCL_ECONNECTED
               : cls == 2 && code == 4 ? COMCL_EREFUSED
               : cls == 2 && code == 5 ? COMCL_EINSTALL
                                       : COMCL_EREPLY;
    if (ComSU_ConvertA2EInit() != 0)
        SUPER_ABEND_TASK("Canonical iconv descriptor failure", 42, 1, "Canonical iconv descriptor failure");
    const uint32_t count = uint32_t((Reply[10] << 8) | Reply[11]);
    char partner[9] = "", codePage[81] = "";
    uint32_t at = 12;
    for (uint32_t n = 0; n < count && Length - at >= 5; ++n) {
        const uint32_t len = get32(Reply + at);
        if (len < 5 || len > Length - at) break;
        const uint8_t *value = Reply + at + 5;
        if (Reply[at + 4] == PARM_CODEPAGE) {
            char text[11];
            if (const uint32_t rc = getText(value, len - 5, 10, text)) return rc;
            if (!ComFS_ShortCodeToCodePage(text, codePage))
                std::snprintf(codePage, sizeof codePage, "%s", text);
        } else if (Reply[at + 4] == PARM_APPLID) {
            if (const uint32_t rc = getText(value, len - 5, 8, partner)) return rc;
        }
        at += len;
    }
    ComCL_CheckCodePage(codePage, SupOS_LangInfo(), Connection);
    const bool named = partner[0] != '\0';
    if (!named) std::snprintf(partner, sizeof partner, "%s", PartnerNetName);
    if (Connection->RemoteLUName[0] == '\0') {
        std::snprintf(Connection->RemoteLUName, sizeof Connection->RemoteLUName, "%s", partner);
    } else if (std::strcmp(Connection->RemoteLUName, partner) != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV042061E, 1, Connection->RemoteLUName, Connection->Key,
                  partner);
        return COMCL_EREFUSED;
    }
    std::snprintf(InOutLocalApplId, 9, "%s", named ? partner : LocalNetName);
    return 0;
}

KOVA_EXPORT uint32_t ComCL_ReadInstallParms(const uint8_t *Msg, uint32_t Length, ComCL_InstallFields *Out) {
    std::memset(Out, 0, sizeof *Out);
    Out->NameIsSysId = true;
    if (Length < HEADER) return COMCL_EPARM;
    const uint32_t count = uint32_t((Msg[AT_COUNT] << 8) | Msg[AT_COUNT + 1]);
    uint32_t at = HEADER;
    for (uint32_t n = 0; n < count && at < Length; ++n) {
        const uint32_t len = Length - at >= 4 ? get32(Msg + at) : 0;
        if (len < 5 || len > Length - at) {
            Out->BadLength = len;
            return COMCL_EPARM;
        }
        const uint8_t *value = Msg + at + 5;
        const uint32_t n5 = len - 5;
        uint32_t rc = 0;
        char text[11];
        switch (Msg[at + 4]) {
        case PARM_SYSID:
        case PARM_APPLID:
            rc = getText(value, n5, 8, Out->Name);
            Out->NameIsSysId = Msg[at + 4] == PARM_SYSID;
            break;
        case PARM_PORT:
            if (n5 >= 4) std::memcpy(&Out->Port, value + 2, 2);
            break;
        case PARM_CODEPAGE:
            rc = getText(value, n5, 10, text);
            if (rc == 0 && !ComFS_ShortCodeToCodePage(text, Out->CodePage))
                std::snprintf(Out->CodePage, sizeof Out->CodePage, "%s", text);
            break;
        case PARM_CLIENT:
            if (n5 >= 3) {
                const uint16_t word = uint16_t((value[1] << 8) | value[2]);
                Out->ClientLevel = value[0] == 0 ? 1 : 2;
                for (uint32_t i = 0; i < 3; ++i)
                    Out->ClientOptions[i] = (word & (0x8000u >> i)) == 0;
            }
            break;
        case PARM_OPTION:
            Out->Option = n5 > 0 && value[0] == 0x80;
            break;
        case PARM_NONCE:
            Out->HasNonce = n5 == COMCL_NONCE_SIZE;
            if (Out->HasNonce) std::memcpy(Out->Nonce, value, COMCL_NONCE_SIZE);
            break;
        case PARM_PROOF:
            Out->HasProof = n5 == COMCL_PROOF_SIZE;
            if (Out->HasProof) std::memcpy(Out->Proof, value, COMCL_PROOF_SIZE);
            break;
        default:
            break;
        }
        if (rc != 0) return rc;
        at += len;
    }
    return 0;
}

KOVA_EXPORT bool ComCL_ExpectedInstall(const uint8_t *Msg, uint32_t Length, uint32_t Address,
                                       const char *Listener, char *SysId) {
    SysId[0] = '\0';
    // The transmission header, the FMH-5 (its length first), then one whole GDS record of the message.
    if (Length < 13 || Msg[12] < 2 || Length - 12 < uint32_t(Msg[12]) + 4) return false;
    const uint32_t at = 12 + Msg[12];
    const uint32_t ll = uint32_t((Msg[at] << 8) | Msg[at + 1]);
    const uint32_t id = uint32_t((Msg[at + 2] << 8) | Msg[at + 3]);
    if ((ll & 0x8000u) != 0 || ll < 4 + HEADER || ll > Length - at || id != 0x12FFu) return false;
    const uint8_t *m = Msg + at + 4;
    const uint32_t n = ll - 4;
    const bool client = clientKind(m[AT_KIND]);
    if (get32(m) != HEADER || (m[AT_KIND] != KIND_REGION && !client) || m[AT_TYPE] != TYPE_INSTALL ||
        m[AT_RESERVED] != 0)
        return false;
    if (ComSU_ConvertA2EInit() != 0) return false;
    ComCL_InstallFields f;
    if (ComCL_ReadInstallParms(m, n, &f) != 0 || !f.HasNonce || (!client && f.Port == 0)) return false;
    char found[8] = "";
    if (!client) ComSU_FindKOVATCPServerCD(Address, ntohs(f.Port), Listener, found);
    // A region no definition expects, or a client, names itself, and the region holds the key of the sysid
    // it gets.
    if (found[0] == '\0' && !f.NameIsSysId && f.Name[0] != '\0') {
        comcl::newPartnerSysId(f.Name, found);
        if (!ComCL_HasPartnerKey(found)) found[0] = '\0';
    }
    std::snprintf(SysId, 5, "%s", found);
    return found[0] != '\0';
}
