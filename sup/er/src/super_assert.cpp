// The assertion chain every component runs when one of its invariants fails: log the condition, record the
// abend, write the symptom record with the diagnostic, log the abend code, and halt as the asserting code
// asks. The queue form logs to CSMT (QMV057003E), the console form to the console (QMV057005E). Beside it,
// the eye-catcher check of the self-check functions.
#include "base/procwords.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kDiagSize = 513;
constexpr size_t kSignatureSize = 8;

// An eye-catcher as text: its 8 bytes, with '.' for a byte that does not print (a damaged record's bytes
// must not end or garble the diagnostic).
void signatureText(const char *signature, char *out) {
    for (size_t i = 0; i < kSignatureSize; ++i) {
        const unsigned char c = signature != nullptr ? static_cast<unsigned char>(signature[i]) : '?';
        out[i] = std::isprint(c) ? char(c) : '.';
    }
    out[kSignatureSize] = '\0';
}

} // namespace

KOVA_EXPORT void SupER_AssertFail(const char *condition, const char *function, int32_t line, const char *file,
                                  uint32_t component, uint32_t msn, const char *abend, uint32_t abendFlag,
                                  int32_t mode, uint32_t returnCode, uint16_t destination,
                                  const char *serviceLevel, const char *format, ...) {
    const SupER_MessageNumber abendMessage =
        (destination & SUPER_CONSOLE) ? kova::msg::QMV057005E : kova::msg::QMV057003E;
    if (function == nullptr) function = "";
    SupER_Log(destination, kova::msg::QMV057002E, msn, condition ? condition : "", function, line,
              kova_source_name(file), component);
    const SupER_AbendCode code = SupER_StrToAb(abend ? abend : "A57A", abendFlag);
    if (ConCO_RegionMemoryAttached()) {
        SupER_StoreAbend(code);
        SupER_PostMortem(function, abendMessage, msn, code);
    }
    // The diagnostic is formatted here, so that it reaches the record as text and never as a format.
    char diag[kDiagSize] = "";
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(diag, sizeof diag, format, args);
        va_end(args);
    }
    SupER_FormatDiag("%s", diag);
    SupER_StoreSymptom(function, serviceLevel ? serviceLevel : "", line, abendMessage, msn,
                       SUPER_SOURCE_ASSERT, returnCode, code, SUPER_DIAG_FORMATTED);
    SupER_FlushSymptom();
    char text[6];
    SupER_Log(destination, abendMessage, msn, SupER_AbToStr(text, code));
    SupER_Halt(mode);
}

KOVA_EXPORT uint32_t SupER_ICheckSignature(uint32_t msn, const char *actual, const char *expected,
                                           const char *function, const char *level, int32_t line) {
    // A missing record or expectation is a mismatch: there is nothing that carries the signature.
    if (actual != nullptr && expected != nullptr && std::memcmp(actual, expected, kSignatureSize) == 0)
        return QMV_OK;
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV057020E, msn);
    char found[kSignatureSize + 1], wanted[kSignatureSize + 1];
    signatureText(actual, found);
    signatureText(expected, wanted);
    SupER_FormatDiag("Signature %s should be %s", found, wanted);
    SupER_StoreSymptom(function ? function : "", level ? level : "", line, kova::msg::QMV057020E, msn,
                       SUPER_SOURCE_ASSERT, SUPER_RC_SIGNATURE, 0, SUPER_DIAG_FORMATTED);
    SupER_FlushSymptom();
    return SUPER_RC_SIGNATURE;
}
