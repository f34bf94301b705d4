// CURD, the built-in transaction through which an outside client installs definitions into the run-time
// store, or removes them, over its client terminal: one request record per definition, one reply record
// each, until the client sends an empty message. Only the run-time store changes; no stanza file does.
#include "reg/dc/regdc.h"

#include "base/functoken.h"
#include "com/su/comsu.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc_conv.h"
#include "reg/dc/regdc_tables.h"
#include "reg/dc/src/regdc_conv_int.h"
#include "tas/ta/tasta.h"
#include "reg/fi/regfi.h"
#include "reg/ga/regga.h"
#include "reg/jo/regjo.h"
#include "reg/li/regli.h"
#include "reg/od/regod.h"
#include "reg/pr/regpr.h"
#include "reg/td/regtd.h"
#include "reg/te/regte.h"
#include "reg/tr/regtr.h"
#include "reg/ts/regts.h"
#include "reg/us/regus.h"
#include "ter/bm/terbm.h"
#include "ter/sh/tersh.h"
#include "msg/msgids.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

enum : uint32_t {
    CURD_REFUSED = 0x11200010u,    // a malformed request
    CURD_NO_HANDLER = 0x11200018u, // the class has none (RD, XAD, MD)
    REQUEST_INSTALL = 0,
    REQUEST_UNINSTALL = 1,
    HEADER_SIZE = 88, // signature, request, class, key
    SHORTEST = 92,    // a record shorter than this is not examined
    KEY_FIELD = 72,
};

constexpr char REQUEST_SIGNATURE[8] = {'Q', 'M', 'V', '3', '4', 'I', 'C', 'R'};
constexpr char REPLY_SIGNATURE[8] = {'Q', 'M', 'V', '3', '4', 'O', 'C', 'R'};

struct Reply {
    char Signature[8];
    uint32_t Code;
};
static_assert(sizeof(Reply) == 12, "the reply record is 12 bytes");

struct Handlers {
    uint32_t (*Insert)(const char *Key, void *IEntry);
    uint32_t (*Delete)(const char *Key);
};

// One row per run-time class, in class order.
const Handlers RegDC_CURDHandlerTable[REGDC_CLASS_COUNT] = {
    {RegCO_InsertRun, RegCO_DeleteRun},
    {RegFI_InsertRun, RegFI_DeleteRun},
    {RegPR_InsertRun, RegPR_DeleteRun},
    {nullptr, nullptr},
    {RegTS_InsertRun, RegTS_DeleteRun},
    {RegTE_InsertRun, RegTE_DeleteRun},
    {RegTR_InsertRun, RegTR_DeleteRun},
    {RegTD_InsertRun, RegTD_DeleteRun},
    {nullptr, nullptr},
    {RegUS_InsertRun, RegUS_DeleteRun},
    {nullptr, nullptr},
    {RegJO_InsertRun, RegJO_DeleteRun},
    {RegLI_InsertRun, RegLI_DeleteRun},
    {RegGA_InsertRun, RegGA_DeleteRun},
    {RegOD_InsertRun, RegOD_DeleteRun},
};

// A text slot of the client's image that a stanza could not hold: no terminator inside the slot, or a control
// character, which would end or add a line of the entry's text.
bool badTextSlot(const char *slot, uint16_t width) {
    for (uint16_t i = 0; i < width; ++i) {
        if (slot[i] == '\0') return false;
        if (static_cast<unsigned char>(slot[i]) < 0x20) return true;
    }
    return true;
}

// A new entry of Class from the client's image, by way of the class's stanza text: the image is written
// through the class's table and read back as a stanza is, so that only the table's attributes are taken
// (no header word, pointer or run-time count of the client's) and every value meets the stanza's checks.
// False when the image holds a value that no stanza could give.
bool entryFrom(int32_t Class, const char *key, const uint8_t *image, uint32_t size,
               std::vector<uint8_t> *entry) {
    ConvTab *table = RegDC_ConvTabOf(Class);
    if (table == nullptr) return false;
    for (const ConvTab *row = table; row->FieldOffset != 0; ++row) {
        if (!REGDC_ISCHAR(row->Type)) continue;
        const uint32_t bounds = row->Bounds != 0 ? row->Bounds : 1;
        if (row->FieldOffset + size_t(bounds) * row->NumChars > size) return false;
        for (uint32_t i = 0; i < bounds; ++i)
            if (badTextSlot(reinterpret_cast<const char *>(image) + row->FieldOffset + i * row->NumChars,
                            row->NumChars))
                return false;
    }
    entry->assign(size, 0);
    RegDC_ConvLock(table);
    RegDC_ConvInit(uint32_t(Class), table, 0, nullptr);
    for (ConvTab *row = table; row->FieldOffset != 0; ++row)
        row->Present = row->ReplacedBy == nullptr || row->ReplacedBy[0] == '\0';
    char *text = nullptr;
    uint32_t rc = RegDC_IEntryToEEntry(key, image, table, &text);
    if (rc == 0 && text != nullptr) {
        // The text opens with an empty line and the key's line, which are not attributes.
        char *attributes = std::strchr(text + 1, '\n');
        RegDC_ConvInit(uint32_t(Class), table, size, entry->data());
        rc = attributes == nullptr
                 ? REGDC_ECONV_REFUSED
                 : RegDC_EEntryToIEntry(attributes + 1, table, entry->data(), uint32_t(Class));
        if (rc == 0) rc = RegDC_CheckMand(table, uint32_t(Class), key);
    }
    if (text != nullptr) {
        explicit_bzero(text, std::strlen(text)); // a password or open string may be among the values
        std::free(text);
    }
    RegDC_ConvUnlock(table);
    return rc == 0 && text != nullptr;
}

uint32_t serve(const uint8_t *message, uint32_t length) {
    if (length < SHORTEST) return CURD_REFUSED;
    uint32_t request = 0;
    int32_t Class = 0;
    std::memcpy(&request, message + 8, 4);
    std::memcpy(&Class, message + 12, 4);
    if (Class < 0 || Class >= REGDC_CLASS_COUNT) return CURD_REFUSED;
    if (std::memcmp(message, REQUEST_SIGNATURE, 8) != 0) return CURD_REFUSED;
    const char *key = reinterpret_cast<const char *>(message + 16);
    // A key that is not terminated inside its field would be read past it.
    if (std::memchr(key, 0, KEY_FIELD) == nullptr) return CURD_REFUSED;
    const Handlers &h = RegDC_CURDHandlerTable[Class];
    if (request == REQUEST_INSTALL) {
        if (h.Insert == nullptr) return CURD_NO_HANDLER;
        const uint32_t size = RegDC_ClassEntrySize(uint32_t(Class));
        if (length < HEADER_SIZE + size) return CURD_REFUSED;
        std::vector<uint8_t> entry;
        if (!entryFrom(Class, key, message + HEADER_SIZE, size, &entry)) return CURD_REFUSED;
        return h.Insert(key, entry.data());
    }
    if (request != REQUEST_UNINSTALL) return CURD_REFUSED;
    if (Class == REGDC_CLASS_CO) {
        // The connection's entry in the intersystem directory goes with it.
        int32_t listener = 0;
        uint32_t connection = 0, word = 0;
        char sysId[8] = {};
        std::strncpy(sysId, key, 4);
        if (ComSU_XDQry(&listener, sysId, &connection, &word) == 0) ComSU_XDDel(listener, connection);
    }
    return h.Delete != nullptr ? h.Delete(key) : CURD_NO_HANDLER;
}

uint32_t curdAbend(const char *code, uint32_t message, uint32_t msn, uint32_t rc, const char *format) {
    SupER_Log(SUPER_CSMT, message, msn);
    const SupER_AbendCode abend = SupER_StrToAb(code, 0);
    SupER_FormatDiag(format, unsigned(rc));
    SupER_StoreSymptom("RegDC_CURD", KOVA_SERVICE_LEVEL, int32_t(msn), message, msn, SUPER_SOURCE_ASSERT, rc,
                       abend, SUPER_DIAG_FORMATTED);
    SupER_FlushSymptom();
    SupER_StoreAbend(abend);
    return QMV_ABEND;
}

} // namespace

KOVA_EXPORT uint32_t RegDC_CURD(void *, void *) {
    TCA *tca = TasTA_TheTCA;
    if (tca == nullptr) SUPER_ABEND_TASK("(TCA != NULL)", KOVA_COMP_DC, 400, "NULL TCA");
    TCA_Task &task = tca->Task;
    auto *facility = static_cast<RegDC_UseControl_t *>(task.PrinFacility.get());
    if (facility == nullptr || !facility->IEntry)
        SUPER_ABEND_TASK("(PrinFacility != NULL)", KOVA_COMP_DC, 401, "No principal facility");
    char termId[5] = {};
    std::memcpy(termId, task.FacilityId, 4);
    // The converse takes the client's details that the terminal's entry keeps, not the entry itself.
    void *details = reinterpret_cast<RegTE_IEntry *>(facility->IEntry.get())->TerminalDetails;

    void *data = nullptr;
    uint16_t length = 0;
    const uint32_t rc = TerBM_Converse(nullptr, nullptr, &length, &data, 8, 0, 1);
    if (rc != 0) {
        TerSH_UnInstall(termId);
        return curdAbend("A342", kova::msg::QMV034068E, 402, rc, "TerBM_Converse returned %x");
    }
    if (length < 8 || std::memcmp(data, REQUEST_SIGNATURE, 8) != 0)
        return curdAbend("A341", kova::msg::QMV034060E, 403, 0,
                         "The CURD transaction may not be started from a terminal");

    Reply reply;
    uint16_t outLength = 0;
    for (;;) {
        data = outLength != 0 ? &reply : nullptr;
        length = outLength;
        if (const uint32_t crc = TerSH_Converse(details, &data, &length)) {
            TerSH_UnInstall(termId);
            return curdAbend("A342", kova::msg::QMV034068E, 404, crc, "TerSH_Converse returned %x");
        }
        if (length == 0) return TerSH_UnInstall(termId);
        // The message lies in task storage that the next converse may reuse: it is served before that.
        const uint32_t code = serve(static_cast<const uint8_t *>(data), length);
        std::memcpy(reply.Signature, REPLY_SIGNATURE, sizeof reply.Signature);
        reply.Code = code;
        outLength = sizeof reply;
    }
}

// CURD's row of the built-in transaction table.
KOVA_FUNCTOKEN_FIXED(curd, TASTA_BUILTIN_TOKEN(9), RegDC_CURD);
