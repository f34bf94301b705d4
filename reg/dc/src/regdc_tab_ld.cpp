// Attribute table of class LD (listener definitions): the stanza vocabulary of the class, in the order the
// attributes are written. The codes stored for the keywords are shared with the class's owner.
#include "reg/dc/regdc_tables.h"
#include "reg/li/regli.h"

#include <cstddef>

namespace {

// Ties the stanza attributes of a listener definition to the fields of a RegLI_IEntry. Keyword
// lists and numeric ranges are defined first, and the table hands both through the same pointer
// column, so the type in the row decides which of the two the pointer means. Protocol settings of
// all kinds sit side by side in one table, and nothing in a row makes it depend on the protocol
// chosen.
const RegDC_EnumConv kProtocol[] = {{"TCP", 0},  {"SNA", 1}, {"IIOP", 2}, {"NamedPipe", 3},
                                    {"open", 4}, {"LU0", 5}, {"", 0}};
// "TCP" is also a Protocol keyword; the two lists are separate, and "DECNET" is valid only in this
// one.
const RegDC_EnumConv kSNAServerTransport[] = {{"TCP", 0}, {"DECNET", 1}, {"", 0}};
// Three answers are possible, so the shared yes/no lists do not fit: "client" stores 2, and a
// plain truth test would merge it with "yes".
const RegDC_EnumConv kSSLAuthentication[] = {{"no", 0}, {"yes", 1}, {"client", 2}, {"", 0}};
// Same codes as the authentication list but another third word, "strong", so the two cannot share
// one list.
const RegDC_EnumConv kSSLEncryption[] = {{"no", 0}, {"yes", 1}, {"strong", 2}, {"", 0}};
// Zero means "normal", which is what a zero-filled entry gets.
const RegDC_EnumConv kStartPhase[] = {{"normal", 0}, {"recovery", 1}, {"", 0}};
// A zero-filled field selects "end_region", not "ignore".
const RegDC_EnumConv kActionOnExit[] = {{"end_region", 0}, {"ignore", 1}, {"restart", 2}, {"", 0}};
// The low end is 1, so a count of 0 is out of range, as is 513, although both fit the field's
// unsigned short type.
const RegDC_NumRange kTCPProcessCountRange = {1, 512u};
// Unlike the process count, 0 is within this range.
const RegDC_NumRange kSSLSessionTimeoutRange = {0, 1440u};

} // namespace

// Of the rows written out here, TCPService and SSLKeyPassword have 1 in the last column, the mark
// for text that may hold a password. A new attribute of that kind needs the same mark.
ConvTab RegDC_ConvTabLD[] = {
    REGDC_COMMON_ROWS(RegLI_IEntry),
    {uint32_t(offsetof(RegLI_IEntry, Protocol)), "Protocol", REGDC_ATTRIB_ENUM, 1, 0, 0, kProtocol, 0, 1, 0,
     15, "", 0},
    {uint32_t(offsetof(RegLI_IEntry, TCPAddress)), "TCPAddress", REGDC_ATTRIB_ASCIICHAR, 1, 0, 256, nullptr,
     0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegLI_IEntry, TCPService)), "TCPService", REGDC_ATTRIB_ASCIICHAR, 1, 0, 129, nullptr,
     0, 1, 1, 15, "", 1}, // an IIOP listener's service text may carry a password (P=)
    {uint32_t(offsetof(RegLI_IEntry, TCPProcessCount)), "TCPProcessCount", REGDC_ATTRIB_USHORT, 1, 0, 0,
     &kTCPProcessCountRange, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegLI_IEntry, SNAServerTransport)), "SNAServerTransport", REGDC_ATTRIB_ENUM, 1, 0, 0,
     kSNAServerTransport, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegLI_IEntry, SNAServerIdentifier)), "SNAServerIdentifier", REGDC_ATTRIB_ASCIICHAR, 1,
     0, 9, nullptr, 0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegLI_IEntry, SNAServerNodeName)), "SNAServerNodeName", REGDC_ATTRIB_ASCIICHAR, 1, 0,
     129, nullptr, 0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegLI_IEntry, NamedPipeName)), "NamedPipeName", REGDC_ATTRIB_ASCIICHAR, 1, 0, 7,
     nullptr, 0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegLI_IEntry, KOVAUserId)), "KOVAUserId", REGDC_ATTRIB_ASCIICHAR, 1, 0, 9, nullptr, 0,
     1, 1, 15, "", 0},
    {uint32_t(offsetof(RegLI_IEntry, SSLKeyFile)), "SSLKeyFile", REGDC_ATTRIB_ASCIICHAR, 1, 0, 256, nullptr,
     0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegLI_IEntry, SSLKeyPassword)), "SSLKeyPassword", REGDC_ATTRIB_ASCIICHAR, 1, 0, 256,
     nullptr, 0, 1, 1, 15, "", 1},
    {uint32_t(offsetof(RegLI_IEntry, SSLAuthentication)), "SSLAuthentication", REGDC_ATTRIB_ENUM, 1, 0, 0,
     kSSLAuthentication, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegLI_IEntry, SSLEncryption)), "SSLEncryption", REGDC_ATTRIB_ENUM, 1, 0, 0,
     kSSLEncryption, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegLI_IEntry, SSLCertificate)), "SSLCertificate", REGDC_ATTRIB_ASCIICHAR, 1, 0, 256,
     nullptr, 0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegLI_IEntry, SSLSessionTimeout)), "SSLSessionTimeout", REGDC_ATTRIB_USHORT, 1, 0, 0,
     &kSSLSessionTimeoutRange, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegLI_IEntry, StartPhase)), "StartPhase", REGDC_ATTRIB_ENUM, 1, 0, 0, kStartPhase, 0,
     0, 0, 15, "", 0},
    {uint32_t(offsetof(RegLI_IEntry, ActionOnExit)), "ActionOnExit", REGDC_ATTRIB_ENUM, 1, 0, 0,
     kActionOnExit, 0, 0, 0, 15, "", 0},
    {uint32_t(offsetof(RegLI_IEntry, OpenPathname)), "OpenPathname", REGDC_ATTRIB_ASCIICHAR, 1, 0, 256,
     nullptr, 0, 0, 1, 15, "", 0},
    {uint32_t(offsetof(RegLI_IEntry, OpenInitParmString)), "OpenInitParmString", REGDC_ATTRIB_ASCIICHAR, 1, 0,
     257, nullptr, 0, 0, 1, 15, "", 0},
    {0, nullptr, 0, 0, 0, 0, nullptr, 0, 0, 0, 15, "", 0},
};
