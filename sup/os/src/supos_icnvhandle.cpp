// Converter handles: open a pair of code-set names into a handle of the process's pool, convert buffers
// through it with the engine its selection chose (or a plain copy), and give it back. Handles carry no
// conversion state: every call starts in the engines' initial single-byte state.
#include "sup/os/src/supos_icnvpool.h"
#include "sup/os/src/supos_icnvunits.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"

#include <cerrno>
#include <cstring>

namespace {

using supos::IcnvHandle;

IcnvHandle *takeHandle() {
    supos::IcnvPool &pool = supos::icnvPool();
    if (pthread_mutex_lock(&pool.Mutex) != 0) return nullptr;
    IcnvHandle *h = pool.Open ? pool.Free : nullptr;
    if (h != nullptr) {
        pool.Free = h->Next;
        *h = IcnvHandle{};
        h->Taken = true;
    }
    if (pthread_mutex_unlock(&pool.Mutex) != 0) return nullptr;
    return h;
}

// True when the -68 at s (left bytes not consumed) is a character cut off by the end of the source rather
// than one the reader refuses.
bool cutOff(const IcnvHandle &h, const uint8_t *start, const uint8_t *s, uint32_t left) {
    if (left == 0) return true; // a host section left open at the end
    const uint8_t x = s[0];
    switch (h.SourceKind) {
    case SUPOS_KIND_HOST: { // open section at the end of the source
        for (const uint8_t *q = s + left; q-- > start;)
            if (*q == 0x0E || *q == 0x0F) return *q == 0x0E;
        return false;
    }
    case SUPOS_KIND_PC:
    case SUPOS_KIND_PC3:
        return left < 2;
    case SUPOS_KIND_UCS2:
        return left < 2;
    case SUPOS_KIND_UTF8:
        return ((x & 0xE0) == 0xC0 && left < 2) || ((x & 0xF0) == 0xE0 && left < 3);
    case SUPOS_KIND_EUC: {
        const int32_t length = supos_uni::eucLength(supos_uni::eucDescriptor(h.Descriptor), x);
        return length > 0 && uint32_t(length) > left;
    }
    case SUPOS_KIND_GB18030:
        if (x < 0x81 || x == 0xFF) return false;
        if (left < 2) return true;
        return s[1] >= 0x30 && s[1] <= 0x39 && (left < 3 || (s[2] >= 0x81 && s[2] <= 0xFE && left < 4));
    default:
        return false;
    }
}

} // namespace

namespace supos {

IcnvHandle *openHandle(SupOS_Icnv value) {
    IcnvPool &pool = icnvPool();
    const uintptr_t a = reinterpret_cast<uintptr_t>(value), first = reinterpret_cast<uintptr_t>(pool.Handles);
    if (a < first || a >= first + sizeof pool.Handles || (a - first) % sizeof(IcnvHandle) != 0)
        return nullptr;
    IcnvHandle *h = reinterpret_cast<IcnvHandle *>(a);
    return h->Taken ? h : nullptr;
}

} // namespace supos

namespace {

// The CCSID of a code-set name; an empty name is CCSID 0, which no code set has.
int32_t ccsidOf(const char *name) {
    return name == nullptr || *name == '\0' ? 0 : SupOS_IcnvNameToCCSID(name);
}

SupOS_Icnv openPair(const char *target, const char *source) {
    const int32_t to = ccsidOf(target), from = ccsidOf(source);
    if (to < 0 || from < 0) {
        errno = EINVAL;
        return SUPOS_ICNV_INVALID;
    }
    SupOS_ConvSelection selection{};
    const int32_t rc = from == to ? SUPOS_ICNV_NOCONVERSION : SupOS_OpenConversion(from, to, 1, &selection);
    if (rc != SUPOS_ICNV_OK && rc != SUPOS_ICNV_NOCONVERSION) return SUPOS_ICNV_INVALID;
    IcnvHandle *h = takeHandle();
    if (h == nullptr) return SUPOS_ICNV_INVALID;
    if (rc == SUPOS_ICNV_NOCONVERSION) {
        h->Flags = SUPOS_ICNV_COPY;
    } else {
        h->Descriptor = selection.Descriptor;
        h->Flags = selection.Flags;
        std::memcpy(h->Tables, selection.Tables, sizeof h->Tables);
        h->DbcsTable = selection.DbcsTable;
        h->SourceWidth = selection.SourceWidth;
        h->SourceKind = selection.SourceKind;
        h->TargetWidth = selection.TargetWidth;
        h->TargetKind = selection.TargetKind;
    }
    return static_cast<SupOS_Icnv>(h);
}

} // namespace

SupOS_Icnv SupOS_SafeIcnvOpen(const char *target, const char *source) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%s, %s)", target ? target : "(null)", source ? source : "(null)");
    SupOS_Icnv handle = openPair(target, source);
    INFTR_EXIT_VALUE(handle, 0);
    return handle;
}

int32_t SupOS_SafeIcnvCode(SupOS_Icnv handle, const char **source, uint32_t *sourceLength, char **target,
                           uint32_t *targetLength) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p, %u, %u)", handle, sourceLength ? *sourceLength : 0u,
                targetLength ? *targetLength : 0u);
    const IcnvHandle *h = supos::openHandle(handle);
    if (h == nullptr || source == nullptr || sourceLength == nullptr || target == nullptr ||
        targetLength == nullptr) {
        errno = EBADF;
        INFTR_RETURN_RC(SUPOS_ICNV_NOCONVERTER);
    }
    const uint32_t sourceBytes = *sourceLength, targetBytes = *targetLength;
    if (sourceBytes == 0) INFTR_RETURN_RC(SUPOS_ICNV_OK);
    if (h->Flags == SUPOS_ICNV_COPY) {
        if (targetBytes < sourceBytes) INFTR_RETURN_RC(SUPOS_ICNV_COPYSHORT);
        if (*target != *source) std::memmove(*target, *source, sourceBytes);
        *sourceLength = 0;
        *targetLength = targetBytes - sourceBytes;
        INFTR_RETURN_RC(SUPOS_ICNV_OK);
    }
    const char *start = *source;
    uint32_t produced = targetBytes;
    const int32_t rc =
        h->Flags == 0 ? SupOS_NewCodeConv(source, sourceBytes, target, &produced, h->Tables, h->SourceWidth,
                                          h->SourceKind, h->TargetWidth, h->TargetKind, h->Descriptor)
                      : SupOS_CodeConv(source, sourceBytes, target, &produced, h->Tables[0], h->DbcsTable,
                                       h->Flags, h->Descriptor);
    const uint32_t consumed = uint32_t(*source - start);
    *targetLength = targetBytes - produced;
    *sourceLength = sourceBytes - consumed;
    // The engines set no errno; callers of the iconv style tell a full target and a cut-off character from
    // a refused one by it.
    if (rc == SUPOS_ICNV_TARGETFULL)
        errno = E2BIG;
    else if (rc == SUPOS_ICNV_BADSOURCE)
        errno = cutOff(*h, reinterpret_cast<const uint8_t *>(start),
                       reinterpret_cast<const uint8_t *>(*source), *sourceLength)
                    ? EINVAL
                    : EILSEQ;
    else if (rc != SUPOS_ICNV_OK)
        errno = EBADF;
    INFTR_RETURN_RC(rc);
}

int32_t SupOS_SafeIcnvClose(SupOS_Icnv handle) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p)", handle);
    supos::IcnvPool &pool = supos::icnvPool();
    if (pthread_mutex_lock(&pool.Mutex) != 0) INFTR_RETURN_RC(-1);
    // Only an open handle goes back, so none is ever on the free list twice.
    IcnvHandle *h = pool.Open ? supos::openHandle(handle) : nullptr;
    if (h != nullptr) {
        h->Taken = false;
        h->Next = pool.Free;
        pool.Free = h;
    }
    if (pthread_mutex_unlock(&pool.Mutex) != 0 || h == nullptr) INFTR_RETURN_RC(-1);
    INFTR_RETURN_RC(0);
}
