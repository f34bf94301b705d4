// The extended converter: the code-set conversion the rest of the region calls. It opens a converter for
// each direction between two code sets, converts 16-bit-length buffers through the region-memory bracket,
// and turns an iconv-style outcome into component return codes; beside it the forms for host double-byte
// data without shift bytes and a byte-by-byte fallback.
#include "sup/os/supos_icnv.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "sup/os/src/supos_icnvextd.h"
#include "sup/os/supos_alloc.h"
#include "msg/msgids.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr uint8_t SO = 0x0E, SI = 0x0F, kHostBlank = 0x40, kProbe = 0x50;

// One whole conversion: the source bytes left; *error takes errno when some are left.
uint32_t convertAll(SupOS_Icnv cd, const char *source, uint32_t sourceLength, char *target,
                    uint32_t *targetLeft, int32_t *error) {
    uint32_t left = sourceLength;
    SupOS_IcnvCode(cd, &source, &left, &target, targetLeft);
    *error = left != 0 ? errno : 0;
    return left;
}

// Converts three bytes into scratch and drops the output: for shift bytes of host data.
void convertDropped(SupOS_Icnv cd, uint8_t first) {
    const char in[3] = {char(first), char(kHostBlank), char(kHostBlank)};
    char scratch[3];
    const char *s = in;
    char *t = scratch;
    uint32_t sourceLength = 3, targetLength = 3;
    const int saved = errno;
    SupOS_IcnvCode(cd, &s, &sourceLength, &t, &targetLength);
    errno = saved;
}

// Bytes used by converting the probe byte into a 2-byte area.
uint32_t probeInto(SupOS_Icnv cd, char (&scratch)[2]) {
    const char in = char(kProbe);
    const char *s = &in;
    char *t = scratch;
    uint32_t sourceLength = 1, targetLength = 2;
    SupOS_IcnvCode(cd, &s, &sourceLength, &t, &targetLength);
    return 2 - targetLength;
}

// True when the converter put a closing byte before the probe's character: the probe used both bytes of
// its area, and a second probe right after it does not. A converter that writes the probe as two bytes
// itself (a UCS-2 or pure double-byte target) uses both both times and has no closing byte.
bool closingByte(SupOS_Icnv cd, char (&scratch)[2]) {
    const int saved = errno;
    char again[2];
    const bool closing = probeInto(cd, scratch) == 2 && probeInto(cd, again) < 2;
    errno = saved;
    return closing;
}

// SupOS_ExtdIConv on 32-bit lengths: the code, and the bytes written in *produced.
uint32_t extdConvert(SupOS_Icnv cd, const char *source, uint32_t sourceLength, char *target,
                     uint32_t targetLength, uint32_t *produced) {
    const char *s = source;
    char *t = target;
    uint32_t targetLeft = targetLength;
    int32_t error = 0;
    const uint32_t left = SupOS_IConvWrap(cd, &s, &sourceLength, &t, &targetLeft, &error);
    *produced = targetLength - targetLeft;
    if (left == 0) return 0;
    return error == E2BIG || error == EINVAL ? SUPOS_EXTD_ESTOPPED : SUPOS_EXTD_EFAILED;
}

} // namespace

uint32_t supos::dropShifts(const uint8_t *work, uint32_t produced, char *target, uint16_t targetLength,
                           uint16_t *outputLength, uint32_t rc) {
    const uint8_t *out = work;
    if (produced > 0 && out[0] == SO) {
        ++out;
        --produced;
        if (produced > 0 && out[produced - 1] == SI) --produced;
    }
    // Output without shift bytes to strip can be longer than the caller's target: never past it.
    if (produced > targetLength) {
        produced = targetLength;
        rc = SUPOS_EXTD_ESTOPPED;
    }
    std::memcpy(target, out, produced);
    *outputLength = uint16_t(produced);
    return rc;
}

uint32_t SupOS_ExtdIConvInit(const char *codeSetA, const char *codeSetB, SupOS_Icnv *aToB, SupOS_Icnv *bToA) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%s, %s)", codeSetA ? codeSetA : "(null)", codeSetB ? codeSetB : "(null)");
    const char *a = codeSetA ? codeSetA : "", *b = codeSetB ? codeSetB : "";
    *aToB = SupOS_IcnvOpen(b, a);
    if (*aToB == SUPOS_ICNV_INVALID) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV058009E, 10, a, b, errno);
        INFTR_RETURN_RC(SUPOS_EXTD_EOPEN);
    }
    *bToA = SupOS_IcnvOpen(a, b);
    if (*bToA == SUPOS_ICNV_INVALID) {
        const int error = errno;
        SupOS_IcnvClose(*aToB);
        SupER_Log(SUPER_CSMT, kova::msg::QMV058009E, 20, b, a, error);
        INFTR_RETURN_RC(SUPOS_EXTD_EOPEN);
    }
    INFTR_RETURN_RC(0);
}

uint32_t SupOS_IConvWrap(SupOS_Icnv cd, const char **source, const uint32_t *sourceLength, char **target,
                         uint32_t *targetLength, int32_t *error) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p, %u, %u)", cd, *sourceLength, *targetLength);
    const uint32_t targetBytes = *targetLength;
    uint32_t targetLeft = targetBytes;
    uint32_t left = convertAll(cd, *source, *sourceLength, *target, &targetLeft, error);
    // A converter that ends its output with a closing byte (a shift back) puts it before the probe's own
    // character: find it, and make room for it when the target has none.
    for (int probe = 0;; ++probe) {
        SUPER_ASSERT(probe < 2, KOVA_COMP_SUPOS, 30, "A57A", SUPER_HALT_TASK, "Stuck in iconv MBCS loop");
        char scratch[2] = {};
        if (!closingByte(cd, scratch)) break;
        if (targetLeft > 0) {
            (*target)[targetBytes - targetLeft] = scratch[0];
            --targetLeft;
            break;
        }
        if (targetBytes == 0) break; // no byte to keep free
        targetLeft = targetBytes - 1;
        left = convertAll(cd, *source, *sourceLength, *target, &targetLeft, error);
        ++targetLeft; // the byte kept free
    }
    *targetLength = targetLeft;
    INFTR_RETURN_RC(left);
}

uint32_t SupOS_ExtdIConv(SupOS_Icnv cd, const char *source, uint16_t sourceLength, char *target,
                         uint16_t targetLength, uint16_t *outputLength) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p, %u, %u)", cd, unsigned(sourceLength), unsigned(targetLength));
    uint32_t produced = 0;
    const uint32_t rc = extdConvert(cd, source, sourceLength, target, targetLength, &produced);
    if (outputLength != nullptr) *outputLength = uint16_t(produced);
    INFTR_RETURN_RC(rc);
}

void SupOS_IConvDBState(SupOS_Icnv cd) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p)", cd);
    convertDropped(cd, SO);
    INFTR_EXIT_VOID();
}

void SupOS_IConvDBReset(SupOS_Icnv cd) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p)", cd);
    convertDropped(cd, SI);
    INFTR_EXIT_VOID();
}

uint32_t SupOS_IConvPureDBCSIn(SupOS_Icnv cd, const char *source, uint16_t sourceLength, char *target,
                               uint16_t targetLength, uint16_t *outputLength) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p, %u, %u)", cd, unsigned(sourceLength), unsigned(targetLength));
    SupOS_IConvDBState(cd);
    const uint32_t rc = SupOS_ExtdIConv(cd, source, sourceLength, target, targetLength, outputLength);
    SupOS_IConvDBReset(cd);
    INFTR_RETURN_RC(rc);
}

uint32_t SupOS_IConvPureDBCSOut(SupOS_Icnv cd, const char *source, uint16_t sourceLength, char *target,
                                uint16_t targetLength, uint16_t *outputLength) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p, %u, %u)", cd, unsigned(sourceLength), unsigned(targetLength));
    // Room for the SO and SI that the converter writes around the double-byte characters.
    const uint32_t workLength = uint32_t(targetLength) + 2;
    void *block = nullptr;
    if (SupOS_Allocate(workLength, &block) != 0) {
        if (outputLength != nullptr) *outputLength = 0;
        INFTR_RETURN_RC(SUPOS_EXTD_EFAILED);
    }
    uint8_t *work = static_cast<uint8_t *>(block);
    uint32_t produced = 0;
    uint32_t rc =
        extdConvert(cd, source, sourceLength, reinterpret_cast<char *>(work), workLength, &produced);
    if ((rc == 0 || rc == SUPOS_EXTD_ESTOPPED) && outputLength != nullptr)
        rc = supos::dropShifts(work, produced, target, targetLength, outputLength, rc);
    else if (outputLength != nullptr)
        *outputLength = 0; // nothing reached the caller's target
    if (SupOS_Deallocate(block) != 0) rc = SUPOS_EXTD_EFAILED;
    INFTR_RETURN_RC(rc);
}

uint32_t SupOS_BinaryIConv(SupOS_Icnv cd, const char *source, uint16_t length, char *target) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p, %u)", cd, unsigned(length));
    uint32_t n = 0, rc = 0;
    while (n < length) {
        uint16_t produced = 0;
        rc = SupOS_ExtdIConv(cd, source + n, uint16_t(length - n), target + n, uint16_t(length - n),
                             &produced);
        n += produced;
        if (rc != SUPOS_EXTD_EFAILED || n >= length) break;
        // A byte the converter refuses goes over as it is.
        target[n] = source[n];
        ++n;
    }
    INFTR_RETURN_RC(rc == SUPOS_EXTD_EFAILED || rc == SUPOS_EXTD_ESTOPPED ? rc : 0);
}
