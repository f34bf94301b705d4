// Catalogue lookup and formatting of one message. The catalogue never loses a message: a missing or unusable
// text is replaced by a built-in one naming the message. Inserts are the catalogue text's positional printf
// conversions, filled from the caller's argument list; a line that does not fit its buffer halts the region.
#include "sup/er/super.h"
#include "sup/er/src/super_int.h"
#include "sup/er/super_data.h"

#include "inf/tr/inftr.h"
#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "platform/toolkit/ombrix.h"
#include "sup/os/supos_locale.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>

namespace {

const char kMissingText[] = "QMV057001E: Cannot access message catalog %s for message %s\n"
                            "Please check if NLSPATH or LANG variable is set";
const char kCorruptText[] = "QMV057010E: Catalog %s contains corrupted message %s - cannot display";
const char kUnformattedText[] = "QMV057031E: Unable to format message %s";
constexpr size_t kDefaultCompare = 108;

constexpr SupER_AbendCode kU5702 = 0xB5373032; // "U5702"
constexpr uint32_t kMsnSwitch = 994, kMsnRestoreOverflow = 992, kMsnRestoreEnd = 993;

bool validHandle(int32_t handle) {
    return handle != 0 && handle != -1;
}

// The message locales of an application server's lookup: the task's while it runs one that differs from the
// region's. Null when no switch is needed. Region memory must be attached.
const char *taskLocale() {
    const TCA *tca = TasTA_MyTCA();
    const char *task = tca->Perm.TaskLocale.get();
    const char *region = ConCO_RCAptr != nullptr ? ConCO_RCAptr->Perm.RegionLocale.get() : nullptr;
    if (task == nullptr || region == nullptr || std::strcmp(task, region) == 0) return nullptr;
    return task;
}

// With the catalogue mutex held: switches the process to locale and reopens the catalogue in it; both handles
// take the new one. On failure stores and writes the symptom and returns false.
bool switchCatalogue(SupER_Data *data, const char *locale, uint32_t msn) {
    SupOS_SetLocale(SUPOS_LC_ALL, locale);
    SupOS_SetLang(locale);
    if (super::reopenCatalogue(data, data->SystemLogCatalog) != -1) return true;
    SupER_StoreSymptom("SupER_IGetMessage", KOVA_SERVICE_LEVEL, __LINE__, kova::msg::QMV057029E, msn, 11,
                       SUPER_RC_CATALOG_REOPEN, 0, "Failed to open message catalogue");
    SupER_FlushSymptom();
    return false;
}

// An application server's hold of the catalogue for one lookup, and its trip to the region's locale for a
// system-log message while its task runs in another one.
class CatalogueHold {
  public:
    CatalogueHold(SupER_Data *data, uint16_t recipient) : data_(data) {
        if (TasTA_MyTCA()->ProcessType != SUPPR_PROCESSTYPE_APPSERV) return;
        drav_MutexLock(&data_->CatalogMutex);
        locked_ = true;
        if (recipient == SUPER_SYSTEM_LOG && ConCO_RegionMemoryAttached()) task_ = taskLocale();
    }
    ~CatalogueHold() { release(); }
    // Into the region's locale; false when the catalogue cannot be reopened (the hold is then released).
    bool enter() {
        if (task_ == nullptr) return true;
        switched_ = true;
        if (switchCatalogue(data_, ConCO_RCAptr->Perm.RegionLocale.get(), kMsnSwitch)) return true;
        switched_ = false;
        release();
        return false;
    }
    // Back to the task's locale and the hold released; false when the catalogue cannot be reopened.
    bool leave(uint32_t msn) {
        bool ok = true;
        if (switched_) ok = switchCatalogue(data_, task_, msn);
        switched_ = false;
        release();
        return ok;
    }

  private:
    void release() {
        if (locked_) drav_MutexUnlock(&data_->CatalogMutex);
        locked_ = false;
    }
    SupER_Data *data_;
    bool locked_ = false, switched_ = false;
    const char *task_ = nullptr;
};

// The region halt for a line that does not fit its buffer: the abend, its symptoms, the console message.
[[noreturn]] void overflowHalt(SupER_MessageNumber id, const char *name, uint32_t size, uint32_t length,
                               uint32_t status) {
    if (!SUPER_IS_GTI(id)) {
        SupER_StoreAbend(kU5702);
        SupER_PostMortem("SupER_IGetMessage", kova::msg::QMV057021E, 19, kU5702);
        SupER_FormatDiag("Message buffer overflow");
        SupER_StoreSymptom("SupER_IGetMessage", KOVA_SERVICE_LEVEL, __LINE__, kova::msg::QMV057021E, 19, 12,
                           status, kU5702, SUPER_DIAG_FORMATTED);
        SupER_FlushSymptom();
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV057021E, 19, name, size, length + 1);
    } else {
        SupER_StoreAbend(kU5702);
        SupER_PostMortem("SupER_IGetMessage", kova::msg::QMV057032E, 11, kU5702);
        SupER_FormatDiag("Message buffer overflow");
        SupER_StoreSymptom("SupER_IGetMessage", KOVA_SERVICE_LEVEL, __LINE__, kova::msg::QMV057032E, 11, 12,
                           status, kU5702, SUPER_DIAG_FORMATTED);
        SupER_FlushSymptom();
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV057032E, 11, size, length + 1);
    }
    SupER_Halt(SUPER_HALT_REGION);
    // The region halt does not come back; should it, this process must not go on with a cut line.
    SupER_Halt(SUPER_HALT_EXIT);
    __builtin_unreachable();
}

// The template after the format's selection.
const char *selectText(const char *text, uint32_t format) {
    if (format == SUPER_FORMAT_NO_NAME) {
        const char *blank = std::strchr(text, ' ');
        return blank != nullptr ? blank + 1 : text;
    }
    if (format == SUPER_FORMAT_FROM_COLON) {
        const char *colon = std::strchr(text, ':');
        return colon != nullptr && colon > text ? colon - 1 : text;
    }
    return text;
}

} // namespace

KOVA_EXPORT uint32_t SupER_IGetMessage(char *buffer, uint32_t *size, uint16_t recipient, uint16_t destination,
                                       uint32_t format, SupER_MessageNumber id, uint32_t msn,
                                       va_list inserts) {
    INFTR_ENTRY(KOVA_COMP_SUPER, "(%p, %p, %u, %u, %u, 0x%08X, %u)", static_cast<void *>(buffer),
                static_cast<void *>(size), recipient, destination, format, id, msn);
    // Every check comes before the catalogue mutex is taken: an assertion logs, and logging looks up.
    if (recipient != SUPER_END_USER && recipient != SUPER_SYSTEM_LOG)
        SUPER_FAIL("((Recipient == SUPER_END_USER) || (Recipient == SUPER_SYSTEM_LOG))", KOVA_COMP_SUPER, 70,
                   "A57A", SUPER_HALT_TASK,
                   "Unkown purpose of message. Message must be for end user SUPER_END_USER or KOVA system "
                   "SUPER_SYSTEM_LOG");
    if (buffer == nullptr || size == nullptr || *size == 0)
        SUPER_FAIL("((Buffer != NULL) && (Size != NULL) && (*Size > 0))", KOVA_COMP_SUPER, 71, "A57A",
                   SUPER_HALT_TASK, "Invalid input");
    const bool gti = SUPER_IS_GTI(id);
    if (gti) format = SUPER_FORMAT_WHOLE;
    if (format > SUPER_FORMAT_FROM_COLON)
        SUPER_FAIL("(Format <= 2)", KOVA_COMP_SUPER, 72, "A57A", SUPER_HALT_TASK, "Unknown message format");
    const bool header = !gti && format == SUPER_FORMAT_WHOLE && msn != 0 && recipient == SUPER_SYSTEM_LOG;
    if (header && *size <= SUPER_MSG_TEXT_OFFSET)
        SUPER_FAIL("(*Size > SUPER_MSG_TEXT_OFFSET)", KOVA_COMP_SUPER, 73, "A57A", SUPER_HALT_TASK,
                   "Destination buffer too small");

    char name[SUPER_MSG_NAME_SIZE + 1];
    SupER_MessageName(id, name);
    char *out = header ? buffer + SUPER_MSG_TEXT_OFFSET : buffer;
    const uint32_t room = header ? *size - SUPER_MSG_TEXT_OFFSET : *size;

    SupER_Data *data = SupER_GetData();
    CatalogueHold hold(data, recipient);
    if (!hold.enter()) INFTR_RETURN_RC(SUPER_RC_CATALOG_REOPEN);
    // End-user messages use the task's catalogue once a task locale opened one, the region's before.
    int32_t handle = data->SystemLogCatalog;
    if (recipient == SUPER_END_USER && validHandle(data->EndUserCatalog)) handle = data->EndUserCatalog;

    uint32_t status = QMV_OK;
    const char *text =
        drav_catgets(handle, int32_t(SUPER_MSG_COMPONENT(id)), int32_t(SUPER_MSG_INDEX(id)), kMissingText);
    if (text == nullptr || std::strncmp(text, kMissingText, kDefaultCompare) == 0) {
        status = SUPER_RC_BUILTIN_TEXT;
        text = kMissingText;
    } else if (!gti && std::strncmp(text, "QMV", 3) != 0) {
        status = SUPER_RC_BUILTIN_TEXT;
        text = kCorruptText;
    }
    text = selectText(text, format);

    int length;
    if (status == QMV_OK) {
        va_list args;
        va_copy(args, inserts);
        length = std::vsnprintf(out, room, text, args);
        va_end(args);
    } else {
        length = std::snprintf(out, room, text, SUPER_CATALOG_NAME, name);
    }
    if (length < 1) {
        length = std::snprintf(out, room, kUnformattedText, name);
        status = SUPER_RC_FORMAT;
    }
    // The room the text had is what it must fit: a text cut at the header's offset would go unnoticed.
    if (length < 0 || uint32_t(length) >= room) {
        hold.leave(kMsnRestoreOverflow);
        overflowHalt(id, name, *size, length < 0 ? room : uint32_t(length), status);
    }
    uint32_t result = uint32_t(length);
    // The catalogue's texts hold no control character: one in a logged line came with an insert.
    if (status == QMV_OK && recipient == SUPER_SYSTEM_LOG)
        result = uint32_t(super::escapeControls(out, result, out, room, false));
    if (header) {
        uint32_t whole = *size;
        result = SupER_IFormatMessage(out, result, destination, msn, buffer, &whole);
    }
    *size = result;
    if (!hold.leave(kMsnRestoreEnd)) status = SUPER_RC_CATALOG_REOPEN;
    INFTR_RETURN_RC(status);
}

KOVA_EXPORT uint32_t SupER_GetMessageVar(char *buffer, uint32_t *size, uint32_t format,
                                         SupER_MessageNumber id, va_list inserts) {
    return SupER_IGetMessage(buffer, size, SUPER_END_USER, SUPER_END_USER, format, id, 0, inserts);
}

KOVA_EXPORT uint32_t SupER_GetMessage(char *buffer, uint32_t *size, uint32_t format, SupER_MessageNumber id,
                                      ...) {
    va_list args;
    va_start(args, id);
    const uint32_t status =
        SupER_IGetMessage(buffer, size, SUPER_END_USER, SUPER_END_USER, format, id, 0, args);
    va_end(args);
    return status;
}

KOVA_EXPORT uint32_t SupER_GetMessageLog(char *buffer, uint32_t *size, uint32_t format,
                                         SupER_MessageNumber id, ...) {
    va_list args;
    va_start(args, id);
    const uint32_t status =
        SupER_IGetMessage(buffer, size, SUPER_SYSTEM_LOG, SUPER_SYSTEM_LOG, format, id, 0, args);
    va_end(args);
    return status;
}

KOVA_EXPORT uint32_t SupER_FormatMessageVar(char *buffer, uint32_t *size, uint32_t format,
                                            uint16_t destination, SupER_MessageNumber id, uint32_t msn,
                                            va_list inserts) {
    INFTR_ENTRY(KOVA_COMP_SUPER, "(%p, %p, %u, 0x%x, 0x%08X, %u)", static_cast<void *>(buffer),
                static_cast<void *>(size), format, destination, id, msn);
    if (buffer == nullptr || size == nullptr || *size <= SUPER_MSG_TEXT_OFFSET)
        SUPER_FAIL("((Buffer != NULL) && (Size != NULL) && (*Size > SUPER_MSG_TEXT_OFFSET))", KOVA_COMP_SUPER,
                   74, "A57A", SUPER_HALT_TASK, "Invalid input");
    if ((destination & (SUPER_END_USER | SUPER_SYSTEM_LOG)) == 0)
        SUPER_FAIL(
            "((Destination & SUPER_END_USER) || (Destination & SUPER_SYSTEM_LOG))", KOVA_COMP_SUPER, 75,
            "A57A", SUPER_HALT_TASK,
            "Destination must indicate purpose of message, i.e. END USER or KOVA SYSTEM.  Destination must "
            "be an ORing of one of these two and some other message destination");
    const uint16_t recipient = (destination & SUPER_END_USER) ? SUPER_END_USER : SUPER_SYSTEM_LOG;
    // The size is the caller's room as it stands: the line and its terminator stay inside it.
    uint32_t length = *size;
    const uint32_t status = SupER_IGetMessage(buffer, &length, recipient, uint16_t(destination & ~recipient),
                                              format, id, msn, inserts);
    *size = length + 1;
    INFTR_RETURN_RC(status);
}

KOVA_EXPORT uint32_t SupER_FormatMessage(char *buffer, uint32_t *size, uint32_t format, uint16_t destination,
                                         SupER_MessageNumber id, uint32_t msn, ...) {
    va_list args;
    va_start(args, msn);
    const uint32_t status = SupER_FormatMessageVar(buffer, size, format, destination, id, msn, args);
    va_end(args);
    return status;
}
