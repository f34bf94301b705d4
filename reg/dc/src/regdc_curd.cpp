// CURD, the built-in transaction through which an outside client installs definitions into the run-time
// store, or removes them, over its client terminal: one request record per definition, one reply record
// each, until the client sends an empty message. Only the run-time store changes; no stanza file does.
#include "reg/dc/regdc.h"

#include "base/functoken.h"
#include "com/su/comsu.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc_conv.h"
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

#include <cstddef>
#include <cstring>
#include <vector>

namespace {

enum : uint32_t {
    CURD_REFUSED = 0x11200010u,      // a malformed request
    CURD_NO_HANDLER = 0x11200018u,   // the class has none (RD, XAD, MD)
    MSG_FROM_TERMINAL = 0x088330F1u, // QMV034060E
    MSG_CONVERSE = 0x0883A111u,      // QMV034068E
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

// The bytes of one attribute's values (and its count) in an entry.
void copyAttribute(const ConvTab &row, const uint8_t *from, uint8_t *to, uint32_t size) {
    uint32_t width = 4;
    if (REGDC_ISCHAR(row.Type))
        width = row.NumChars;
    else if (REGDC_IS64BIT(row.Type))
        width = 8;
    else if (RegDC_IsNum(row.Type))
        width = regdc::numType(row.Type).Width;
    const uint32_t bytes = width * (row.Bounds != 0 ? row.Bounds : 1);
    if (row.FieldOffset < REGDC_PRIVATE_SIZE || row.FieldOffset + bytes > size) return;
    std::memcpy(to + row.FieldOffset, from + row.FieldOffset, bytes);
    if (row.CountOffset >= REGDC_PRIVATE_SIZE && row.CountOffset + 2 <= size)
        std::memcpy(to + row.CountOffset, from + row.CountOffset, 2);
}

// A new entry of Class from the client's image: only the attributes the class's table describes are taken,
// so that no header word, pointer or run-time count of the client's image reaches the store.
std::vector<uint8_t> entryFrom(int32_t Class, const uint8_t *image, uint32_t size) {
    std::vector<uint8_t> entry(size, 0);
    if (const ConvTab *table = RegDC_ClassConvTab(Class))
        for (const ConvTab *row = table; row->FieldOffset != 0; ++row)
            copyAttribute(*row, image, entry.data(), size);
    return entry;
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
        std::vector<uint8_t> entry = entryFrom(Class, message + HEADER_SIZE, size);
        return h.Insert(key, entry.data());
    }
    if (request != REQUEST_UNINSTALL) return CURD_REFUSED;
    if (Class == REGDC_CLASS_CO) {
        // The connection's entry in the intersystem directory goes with it.
        int32_t listener = 0;
        uint32_t connection = 0, word = 0;
        if (ComSU_XDQry(&listener, key, &connection, &word) == 0) ComSU_XDDel(listener, connection);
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
    void *details = facility->IEntry.get();

    void *data = nullptr;
    uint16_t length = 0;
    const uint32_t rc = TerBM_Converse(nullptr, nullptr, &length, &data, 8, 0, 1);
    if (rc != 0) {
        TerSH_UnInstall(termId);
        return curdAbend("A342", MSG_CONVERSE, 402, rc, "TerBM_Converse returned %x");
    }
    if (length < 8 || std::memcmp(data, REQUEST_SIGNATURE, 8) != 0)
        return curdAbend("A341", MSG_FROM_TERMINAL, 403, 0,
                         "The CURD transaction may not be started from a terminal");

    Reply reply;
    uint16_t outLength = 0;
    for (;;) {
        data = outLength != 0 ? &reply : nullptr;
        length = outLength;
        if (const uint32_t crc = TerSH_Converse(details, &data, &length)) {
            TerSH_UnInstall(termId);
            return curdAbend("A342", MSG_CONVERSE, 404, crc, "TerSH_Converse returned %x");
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
