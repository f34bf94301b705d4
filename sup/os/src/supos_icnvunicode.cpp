// The Unicode/EUC/GB18030 engine: one buffer between two code sets when either is UCS-2, UTF-8, EUC or
// GB18030, with tables of the region's table cache. The kinds choose one converter (reader, lookup, writer);
// a conversion keeps no state between calls: a full target fails it (-63) and is padded with zeros.
#include "sup/os/src/supos_icnvunits.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"

using namespace supos_uni;

namespace {

// The minimum a table of each layout holds: its index (and, for GB18030 four-byte tables, the weights).
constexpr uint32_t kIndex = 256, kGBIndex = 512, kGBFour = 5120;

// The three table slots of one call, resolved; false when a needed slot names no usable table.
struct Slots {
    // A slot that is never taken keeps its null pointer, which need() turns into a refusal before
    // a lookup can read through it.
    Table slot[3];
    bool take(int32_t number, int i) {
        const SupOS_IcnvCacheEntry *e = SupOS_IcnvCachedTable(number);
        if (e == nullptr) return false;
        slot[i].t = e->Table;
        slot[i].size = e->Size;
        return true;
    }
    // The lookups read a table's index without a bounds check, so the minimum must cover it.
    // Entries behind the index are checked one by one with Table::has.
    bool need(int i, uint32_t minimum) const { return slot[i].t != nullptr && slot[i].size >= minimum; }
};

SupOS_LeadByteDesc leadBytes(int32_t number) {
    SupOS_LeadByteDesc d{};
    const SupOS_IcnvControl *control = SupOS_IcnvControlBlock();
    // Descriptor 0 is valid here. Without a usable descriptor the result has no ranges, and
    // PCReader then takes each byte as a character of its own.
    if (control != nullptr && control->LeadBytes && number >= 0 && number < SUPOS_LEADBYTE_DESCRIPTORS)
        d = control->LeadBytes.get()[number];
    if (d.Ranges < 0 || d.Ranges > 3) d.Ranges = 0; // a damaged descriptor leads nothing
    return d;
}

bool isCodePage(int32_t kind) {
    return kind >= SUPOS_KIND_HOST && kind <= SUPOS_KIND_PC3;
}

// A writer for a target of kinds 1 to 3 with a double-byte part, picked by W; one for each reader R.
template <class R, class L> int32_t toCodePage(Buf &b, const R &r, const L &l, int32_t targetKind) {
    // The second flag of run adds the closing SI when the text ends in a double-byte section; only
    // HostWriter has that state.
    if (targetKind == SUPOS_KIND_HOST) return run<false, true>(b, r, l, HostWriter{});
    return run<false, false>(b, r, l, PCWriter{});
}

// Both readers deliver the same kind of 16-bit unit, so one table serves UCS-2 and UTF-8 sources
// alike and only the reader differs.
int32_t fromUnicode(Buf &b, bool utf, const Slots &s, int32_t targetWidth, int32_t targetKind) {
    const UCSReader ucs;
    const UTFReader u8;
    if (isCodePage(targetKind)) {
        if (targetWidth == SUPOS_WIDTH_SINGLE) {
            if (!s.need(0, kIndex)) return SUPOS_ICNV_NOCONVERTER;
            const TwoToOne l{s.slot[0]};
            return utf ? run<false, false>(b, u8, l, OneWriter{}) : run<false, false>(b, ucs, l, OneWriter{});
        }
        if (!s.need(0, kIndex)) return SUPOS_ICNV_NOCONVERTER;
        const TwoToTwo l{s.slot[0]};
        return utf ? toCodePage(b, u8, l, targetKind) : toCodePage(b, ucs, l, targetKind);
    }
    switch (targetKind) {
    case SUPOS_KIND_UCS2:
        if (!utf) return SUPOS_ICNV_NOCONVERTER;
        // Between the two Unicode forms the unit is already the result, so no table slot is asked
        // for.
        return run<false, false>(b, u8, NoLookup{}, UCSWriter{});
    case SUPOS_KIND_UTF8:
        if (utf) return SUPOS_ICNV_NOCONVERTER;
        return run<false, false>(b, ucs, NoLookup{}, UTFWriter{});
    case SUPOS_KIND_EUC: {
        if (!s.need(0, kIndex)) return SUPOS_ICNV_NOCONVERTER;
        const UnicodeToEuc l{s.slot[0]};
        return utf ? run<false, false>(b, u8, l, FourWriter{}) : run<false, false>(b, ucs, l, FourWriter{});
    }
    case SUPOS_KIND_GB18030: {
        // ToGB reads a page byte and a row byte for each of the 256 high bytes, hence an index of
        // 512.
        if (!s.need(0, kGBIndex)) return SUPOS_ICNV_NOCONVERTER;
        const ToGB l{s.slot[0]};
        return utf ? run<false, false>(b, u8, l, FourWriter{}) : run<false, false>(b, ucs, l, FourWriter{});
    }
    default:
        return SUPOS_ICNV_NOCONVERTER;
    }
}

int32_t fromCodePage(Buf &b, const Slots &s, int32_t sourceWidth, int32_t sourceKind, int32_t targetKind,
                     int32_t descriptor) {
    if (!s.need(0, targetKind == SUPOS_KIND_GB18030 ? kGBIndex : kIndex)) return SUPOS_ICNV_NOCONVERTER;
    // A single-byte source needs no index here: byte 41 reads its two-byte entry at offset 82
    // (both hex). For other targets it goes through the indexed lookups below with a high byte of
    // 0.
    if (sourceWidth == SUPOS_WIDTH_SINGLE &&
        (targetKind == SUPOS_KIND_UCS2 || targetKind == SUPOS_KIND_UTF8)) {
        const OneToTwo l{s.slot[0]};
        if (targetKind == SUPOS_KIND_UCS2) return run<false, false>(b, ByteReader{}, l, UCSWriter{});
        return run<false, false>(b, ByteReader{}, l, UTFWriter{});
    }
    const bool host = sourceKind == SUPOS_KIND_HOST;
    PCReader pc;
    // The descriptor matters only for PC sources; host text marks its double-byte sections with SO
    // and SI.
    if (!host) pc.lead = leadBytes(descriptor);
    switch (targetKind) {
    case SUPOS_KIND_UCS2: {
        const TwoToTwo l{s.slot[0]};
        // The first flag of run refuses a host source that ends while a double-byte section is
        // still open.
        return host ? run<true, false>(b, HostReader{}, l, UCSWriter{})
                    : run<false, false>(b, pc, l, UCSWriter{});
    }
    case SUPOS_KIND_UTF8: {
        const TwoToTwo l{s.slot[0]};
        return host ? run<true, false>(b, HostReader{}, l, UTFWriter{})
                    : run<false, false>(b, pc, l, UTFWriter{});
    }
    case SUPOS_KIND_EUC: {
        const CodePageToEuc l{s.slot[0]};
        return host ? run<true, false>(b, HostReader{}, l, FourWriter{})
                    : run<false, false>(b, pc, l, FourWriter{});
    }
    case SUPOS_KIND_GB18030: {
        if (!host) return SUPOS_ICNV_NOCONVERTER;
        const ToGB l{s.slot[0]};
        return run<false, false>(b, HostReader{}, l, FourWriter{});
    }
    default:
        return SUPOS_ICNV_NOCONVERTER;
    }
}

int32_t fromEuc(Buf &b, const Slots &s, int32_t targetKind, int32_t descriptor) {
    if (!s.need(0, 512)) return SUPOS_ICNV_NOCONVERTER;
    EUCReader r;
    // An unknown number gives an all-zero descriptor, with which 8E, 8F and bytes from A0 up are
    // refused and the rest pass as single bytes.
    r.desc = eucDescriptor(descriptor);
    const EucThreeLevel l{s.slot[0]};
    switch (targetKind) {
    case SUPOS_KIND_HOST:
        return run<false, true>(b, r, l, HostWriter{});
    case SUPOS_KIND_PC:
    case SUPOS_KIND_PC3:
        return run<false, false>(b, r, l, PCWriter{});
    case SUPOS_KIND_UCS2:
        return run<false, false>(b, r, l, UCSWriter{});
    case SUPOS_KIND_UTF8:
        return run<false, false>(b, r, l, UTFWriter{});
    default:
        return SUPOS_ICNV_NOCONVERTER;
    }
}

int32_t fromGB(Buf &b, const Slots &s, int32_t targetKind) {
    // The one-byte table needs no larger minimum because oneToTwo checks each offset. The
    // four-byte table is read unchecked up to byte 5119, where its last weight ends.
    if (!s.need(0, 2) || !s.need(1, kIndex) || !s.need(2, kGBFour)) return SUPOS_ICNV_NOCONVERTER;
    GBByClass l{s.slot[0], s.slot[1], s.slot[2], 0x1A};
    switch (targetKind) {
    case SUPOS_KIND_HOST:
        // The substitute goes to the writer without passing through a table, so it must already be
        // a unit of the target; host targets need a different one.
        l.substitute = 0x3F;
        return run<false, true>(b, GBReader{}, l, HostWriter{});
    case SUPOS_KIND_UCS2:
        return run<false, false>(b, GBReader{}, l, UCSWriter{});
    case SUPOS_KIND_UTF8:
        return run<false, false>(b, GBReader{}, l, UTFWriter{});
    default:
        return SUPOS_ICNV_NOCONVERTER;
    }
}

// True when the engine has a converter from sourceKind to targetKind.
bool converts(int32_t sourceKind, int32_t targetKind) {
    // Has to agree with the switches in the from functions above: a pair missing here is refused
    // before its converter is looked for.
    auto in = [](int32_t k, int32_t lo, int32_t hi) { return k >= lo && k <= hi; };
    if (!in(sourceKind, 1, 7) || !in(targetKind, 1, 7)) return false;
    switch (sourceKind) {
    case SUPOS_KIND_HOST:
        return in(targetKind, 4, 7);
    case SUPOS_KIND_PC:
    case SUPOS_KIND_PC3:
        return in(targetKind, 4, 6);
    case SUPOS_KIND_UCS2:
    case SUPOS_KIND_UTF8:
        // Each Unicode form converts to every other kind but not to itself.
        return targetKind != sourceKind;
    case SUPOS_KIND_EUC:
        return in(targetKind, 1, 5);
    default: // GB18030
        return targetKind == SUPOS_KIND_HOST || targetKind == SUPOS_KIND_UCS2 ||
               targetKind == SUPOS_KIND_UTF8;
    }
}

} // namespace

SupOS_EucDesc supos_uni::eucDescriptor(int32_t number) {
    SupOS_EucDesc d{};
    const SupOS_IcnvControl *control = SupOS_IcnvControlBlock();
    // Descriptors are numbered from 1 and stored from 0, as SupOS_ProcessELine places them.
    if (control != nullptr && control->EucDescs && number >= 1 && number <= SUPOS_EUC_DESCRIPTORS)
        d = control->EucDescs.get()[number - 1];
    return d;
}

int32_t SupOS_NewCodeConv(const char **source, uint32_t sourceLength, char **target, uint32_t *targetLength,
                          const int32_t tables[3], int32_t sourceWidth, int32_t sourceKind,
                          int32_t targetWidth, int32_t targetKind, int32_t descriptor) {
    // The trace runs before the arguments are checked, so it tests targetLength itself.
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%u, %u, %d, %d, %d, %d, %d)", sourceLength,
                targetLength ? *targetLength : 0u, sourceWidth, sourceKind, targetWidth, targetKind,
                descriptor);
    if (source == nullptr || *source == nullptr || target == nullptr || *target == nullptr ||
        targetLength == nullptr || tables == nullptr)
        INFTR_RETURN_RC(SUPOS_ICNV_BADSOURCE);
    // Tested before the tables are resolved, so an impossible pair never reaches the cache.
    if (!converts(sourceKind, targetKind)) INFTR_RETURN_RC(SUPOS_ICNV_NOCONVERTER);
    Slots slots;
    // The three exempt numbers name no table and leave their slot empty. That is an error only if
    // the chosen converter needs the slot.
    for (int i = 0; i < 3; ++i)
        if (tables[i] != 0 && tables[i] != SUPOS_TABLE_COPY && tables[i] != SUPOS_TABLE_NODBCS &&
            !slots.take(tables[i], i))
            INFTR_RETURN_RC(SUPOS_ICNV_NOCONVERTER);
    // Both counts start at 0 and advance as the converter reads and writes; the target length
    // passed in is the capacity.
    Buf b{reinterpret_cast<const uint8_t *>(*source), sourceLength,  0,
          reinterpret_cast<uint8_t *>(*target),       *targetLength, 0};
    int32_t code;
    if (sourceKind == SUPOS_KIND_UCS2 || sourceKind == SUPOS_KIND_UTF8)
        code = fromUnicode(b, sourceKind == SUPOS_KIND_UTF8, slots, targetWidth, targetKind);
    else if (isCodePage(sourceKind))
        code = fromCodePage(b, slots, sourceWidth, sourceKind, targetKind, descriptor);
    else if (sourceKind == SUPOS_KIND_EUC)
        code = fromEuc(b, slots, targetKind, descriptor);
    else
        code = fromGB(b, slots, targetKind);
    *source += b.c;
    *target += b.p;
    *targetLength = b.p;
    // The caller's pointers and length have moved even when code reports a failure, so they show
    // where the conversion stopped. UTF-8 "AB" into a 3-byte UCS-2 target writes A, finds one byte
    // left for B and pads it: source moves by 1, target by 3, the length is 3 and the code -63.
    // The early returns above change none of them.
    INFTR_RETURN_RC(code);
}
