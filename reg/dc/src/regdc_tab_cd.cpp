// Attribute table of class CD (connection definitions): the stanza vocabulary of the class, in the order the
// attributes are written. The codes stored for the keywords are shared with the class's owner.
#include "reg/dc/regdc_tables.h"
#include "reg/co/regco.h"

#include <cstddef>

namespace {

// Maps the stanza attributes of a connection definition to the fields of a RegCO_IEntry, purely as
// data. A row of the table ties a field's offset to its keyword and value type, and an enumerated
// row also points to a list that pairs words with stored codes. The lists have internal linkage,
// so other sources reach them only through the table's pointers.
const RegDC_EnumConv kConnectionType[] = {
    {"local_sna", 1}, {"kova_tcp", 2}, {"wexa_gateway", 4}, {"wexa_tcp", 8}, {"", 0}};
// Neither code is 0, so a zero-filled InService field matches no keyword, only the closing row.
const RegDC_EnumConv kInService[] = {{"yes", 73}, {"no", 74}, {"", 0}};
// Position and code differ: "sent" stands second but stores 3, so the code must be taken from the
// entry, not from its index. The closing row shares code 0 with "not_sent", so the code alone
// cannot mark the end.
const RegDC_EnumConv kOutboundUserIds[] = {
    {"not_sent", 0}, {"sent", 3}, {"sent_only_with_pswd", 1}, {"sent_maybe_with_pswd", 2}, {"", 0}};
// A zero-filled field reads as "local".
const RegDC_EnumConv kRemoteSysSecurity[] = {{"local", 0}, {"verify", 1}, {"trusted", 2}, {"", 0}};
// Codes start at 1 here, unlike the security list above, so "none" has to be stored explicitly as
// 1.
const RegDC_EnumConv kRemoteSysEncrypt[] = {{"none", 1}, {"control", 2}, {"alldata", 3}, {"", 0}};

} // namespace

// The leading rows come from a macro that is given the entry type, so their offsets also refer to
// RegCO_IEntry. Offsets follow the structure by offsetof, but the character lengths, such as 256
// for RemoteTCPAddress, are typed by hand and do not. The row with a null name must stay last,
// since the array carries no length.
ConvTab RegDC_ConvTabCD[] = {
    REGDC_COMMON_ROWS(RegCO_IEntry),
    {uint32_t(offsetof(RegCO_IEntry, ConnectionType)), "ConnectionType", REGDC_ATTRIB_ENUM, 1, 0, 0,
     kConnectionType, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegCO_IEntry, RemoteLUName)), "RemoteLUName", REGDC_ATTRIB_ASCIICHAR, 1, 0, 9, nullptr,
     0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegCO_IEntry, RemoteNetworkName)), "RemoteNetworkName", REGDC_ATTRIB_ASCIICHAR, 1, 0,
     9, nullptr, 0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegCO_IEntry, SNAConnectName)), "SNAConnectName", REGDC_ATTRIB_ASCIICHAR, 1, 0, 15,
     nullptr, 0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegCO_IEntry, DefaultSNAModeName)), "DefaultSNAModeName", REGDC_ATTRIB_ASCIICHAR, 1, 0,
     9, nullptr, 0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegCO_IEntry, GatewayName)), "GatewayName", REGDC_ATTRIB_ASCIICHAR, 1, 0, 5, nullptr,
     0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegCO_IEntry, ListenerName)), "ListenerName", REGDC_ATTRIB_ASCIICHAR, 1, 0, 13,
     nullptr, 0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegCO_IEntry, RemoteTCPAddress)), "RemoteTCPAddress", REGDC_ATTRIB_ASCIICHAR, 1, 0,
     256, nullptr, 0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegCO_IEntry, RemoteTCPPort)), "RemoteTCPPort", REGDC_ATTRIB_USHORT, 1, 0, 0, nullptr,
     0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegCO_IEntry, AllocateTimeout)), "AllocateTimeout", REGDC_ATTRIB_USHORT, 1, 0, 0,
     nullptr, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegCO_IEntry, RemoteCodePageTR)), "RemoteCodePageTR", REGDC_ATTRIB_ASCIICHAR, 1, 0, 81,
     nullptr, 0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegCO_IEntry, InService)), "InService", REGDC_ATTRIB_ENUM, 1, 0, 0, kInService, 0, 1,
     0, 15, "", 0},
    {uint32_t(offsetof(RegCO_IEntry, OutboundUserIds)), "OutboundUserIds", REGDC_ATTRIB_ENUM, 1, 0, 0,
     kOutboundUserIds, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegCO_IEntry, RemoteSysSecurity)), "RemoteSysSecurity", REGDC_ATTRIB_ENUM, 1, 0, 0,
     kRemoteSysSecurity, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegCO_IEntry, LinkUserId)), "LinkUserId", REGDC_ATTRIB_ASCIICHAR, 1, 0, 9, nullptr, 0,
     1, 1, 15, "", 0},
    {uint32_t(offsetof(RegCO_IEntry, TSLKeyMask)), "TSLKeyMask", REGDC_ATTRIB_BITLIST64, 1, 0, 0,
     RegDC_BitsTSLKeySet, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegCO_IEntry, RSLKeyMask)), "RSLKeyMask", REGDC_ATTRIB_BITLIST32, 1, 0, 0,
     RegDC_BitsRSLKeySet, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegCO_IEntry, RemoteSysEncrypt)), "RemoteSysEncrypt", REGDC_ATTRIB_ENUM, 1, 0, 0,
     kRemoteSysEncrypt, 0, 1, 0, 15, "", 0},
    {0, nullptr, 0, 0, 0, 0, nullptr, 0, 0, 0, 15, "", 0},
};
