// The process initialisation parameters of a mirror attach: the requester announces the code page of its
// data by its short code and its integer format by its platform's name, both in EBCDIC; the mirror takes them
// into the task's function-shipping area, where they override what it knew of the partner.
#include "com/fs/comfs.h"
#include "com/fs/comfs_xform.h"

#include "com/fs/src/comfs_wire.h"
#include "reg/co/regco.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "sup/os/supos_strings.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"

#include <cstdio>
#include <cstring>

namespace {

struct PlatformRow {
    int32_t Code;
    const char *Name;
};
// Searched in order; the last row ends the table.
constexpr PlatformRow kPlatforms[] = {
    {COMFS_PLATFORM_INTEL, "INTEL"}, {COMFS_PLATFORM_VORSK, "VORSK"}, {0, ""}};

constexpr uint32_t ITEM_MAX = 10;

using comfs::abend;

// Name in EBCDIC into out (at most ITEM_MAX bytes): its length, or -1 when it does not convert.
int32_t encode(const char *name, uint8_t *out) {
    const uint32_t n = uint32_t(strnlen(name, ITEM_MAX + 1));
    if (n > ITEM_MAX || !comfs::toEbcdic(name, out, n)) return -1;
    return int32_t(n);
}

// An item of the attach as text (ITEM_MAX characters at most): false when it is longer or does not convert.
bool decode(const ComSU_InitParm &item, char *text) {
    const uint8_t *data = static_cast<const uint8_t *>(item.Data.get());
    if (item.Length > ITEM_MAX || (item.Length > 0 && data == nullptr) ||
        !comfs::toAscii(data, text, item.Length))
        return false;
    text[item.Length] = '\0';
    return true;
}

} // namespace

KOVA_EXPORT uint32_t ComFS_FSXform1PIP(const char *CodePage, int32_t Platform, ComFS_PIPList *Out) {
    std::memset(Out, 0, sizeof *Out);
    char shortCode[8] = "";
    ComFS_CodePageToShortCode(CodePage, shortCode);
    const int32_t codeLength = comfs::openConverters() == QMV_OK ? encode(shortCode, Out->ShortCode) : -1;
    if (codeLength < 0) {
        comfs::convertFailed(comfs::ASCII, comfs::EBCDIC);
        return abend("A27A");
    }
    Out->Items[0] = {uint16_t(codeLength), {}, Out->ShortCode};
    const PlatformRow *row = kPlatforms;
    while (row->Code != 0 && row->Code != Platform)
        ++row;
    const int32_t nameLength = encode(row->Name, Out->Platform);
    if (nameLength < 0) {
        comfs::convertFailed(comfs::ASCII, comfs::EBCDIC);
        return abend("A27A");
    }
    Out->Items[1] = {uint16_t(nameLength), {}, Out->Platform};
    return QMV_OK;
}

KOVA_EXPORT uint32_t ComFS_FSXform2PIP(uint32_t Handle) {
    (void)Handle; // the back-end start copied the provider's list into task storage and let it go
    TCA_Task &task = TasTA_TheTCA->Task;
    ComFS_TaskArea &area = task.TCA_ComFS.Area;
    area.PartnerPlatform = COMFS_PLATFORM_INTEL;
    area.PartnerCodePage[0] = '\0';
    ComSU_BET &bet = task.TCA_ComSUBET;
    // What the connection says of the partner, unless the attach says otherwise.
    RegCO_IEntry connection;
    char sysId[5];
    SupOS_CopyText(sysId, sizeof sysId, bet.SysId);
    if (sysId[0] != '\0' && RegCO_GetRun(sysId, &connection) == QMV_OK && connection.PartnerKnown != 0) {
        area.PartnerPlatform = int32_t(connection.PartnerDataFormat);
        if (connection.PartnerCodePageKnown != 0)
            SupOS_CopyText(area.PartnerCodePage, sizeof area.PartnerCodePage, connection.RemoteCodePageTR);
    }
    const auto *items = static_cast<const ComSU_InitParm *>(bet.InitParms.get());
    if (items == nullptr) return QMV_OK;
    if (comfs::openConverters() != QMV_OK) return abend("A27B");
    char text[ITEM_MAX + 1];
    if (bet.InitParmCount >= 1) {
        if (!decode(items[0], text)) {
            comfs::convertFailed(comfs::EBCDIC, comfs::ASCII);
            return abend("A27B");
        }
        char codePage[80];
        if (ComFS_ShortCodeToCodePage(text, codePage))
            std::snprintf(area.PartnerCodePage, sizeof area.PartnerCodePage, "%s", codePage);
        else
            std::snprintf(area.PartnerCodePage, sizeof area.PartnerCodePage, "%s", text);
    }
    if (bet.InitParmCount >= 2) {
        if (!decode(items[1], text)) {
            comfs::convertFailed(comfs::EBCDIC, comfs::ASCII);
            return abend("A27B");
        }
        const PlatformRow *row = kPlatforms;
        while (row->Code != 0 && std::strcmp(row->Name, text) != 0)
            ++row;
        area.PartnerPlatform = std::strcmp(row->Name, text) == 0 ? row->Code : COMFS_PLATFORM_NONE;
    }
    (void)StoTA_Deallocate(bet.InitParms.get());
    bet.InitParms = nullptr;
    bet.InitParmCount = 0;
    return QMV_OK;
}
