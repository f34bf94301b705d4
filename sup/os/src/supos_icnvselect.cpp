// Converter selection: from a pair of CCSIDs, which engine converts them and with which cached tables. Pairs
// of kinds 1 to 3 go to the host/PC engine with single-byte and double-byte tables named by the parts'
// CCSIDs; every other pair goes to the Unicode/EUC/GB18030 engine with tables named by the table CCSIDs.
// A pair without tables may fall back to the region's default code sets, or to a plain copy.
#include "sup/os/supos_icnv.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"

namespace {

uint32_t kindBits(int32_t sourceKind, int32_t targetKind) {
    auto bit = [](int32_t kind) -> uint32_t { return kind >= 1 && kind <= 3 ? 1u << (kind - 1) : 0u; };
    const uint32_t s = bit(sourceKind), t = bit(targetKind);
    return s != 0 && t != 0 ? s | t << 4 : 0;
}

bool unicodeOrNone(int32_t kind) {
    return kind == SUPOS_KIND_UCS2 || kind == SUPOS_KIND_UTF8 || kind == SUPOS_KIND_NONE;
}

// The part of a side that the defaults cover: the host default, the PC default, or none (0).
int32_t defaultOf(const SupOS_IcnvControl *control, int32_t kind) {
    if (kind == SUPOS_KIND_HOST) return control->DefaultHost;
    if (kind == SUPOS_KIND_PC || kind == SUPOS_KIND_PC3 ||
        (kind >= SUPOS_KIND_UTF8 && kind <= SUPOS_KIND_GB18030))
        return control->DefaultPC;
    return 0;
}

bool pcLike(int32_t kind) {
    return kind == SUPOS_KIND_PC || kind == SUPOS_KIND_PC3 || (kind >= 5 && kind <= 7);
}

} // namespace

int32_t SupOS_OpenConv(int32_t targetSbcs, int32_t targetDbcs, int32_t sourceSbcs, int32_t sourceDbcs,
                       int32_t tables[3], int32_t *dbcsTable, int32_t sourceKind) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%d, %d, %d, %d, %d)", targetSbcs, targetDbcs, sourceSbcs, sourceDbcs,
                sourceKind);
    int32_t rc = SUPOS_ICNV_OK;
    if (targetSbcs == sourceSbcs) {
        tables[0] = targetSbcs == 0 ? 0 : SUPOS_TABLE_COPY;
    } else if (sourceKind == SUPOS_KIND_GB18030) {
        static constexpr int32_t variants[3] = {1, 2, 4}; // one-, two- and four-byte characters
        for (int i = 0; i < 3 && rc == SUPOS_ICNV_OK; ++i)
            rc = SupOS_GetTable(targetSbcs, sourceSbcs, &tables[i], sourceKind, variants[i]);
    } else {
        rc = SupOS_GetTable(targetSbcs, sourceSbcs, &tables[0], sourceKind, 0);
    }
    if (rc == SUPOS_ICNV_OK) {
        if (targetDbcs == sourceDbcs)
            *dbcsTable = targetDbcs == 0 ? 0 : SUPOS_TABLE_COPY;
        else
            rc = SupOS_GetTable(targetDbcs, sourceDbcs, dbcsTable, sourceKind, 0);
    }
    INFTR_RETURN_RC(rc);
}

int32_t SupOS_OpenConversion(int32_t source, int32_t target, int32_t allowDefault, SupOS_ConvSelection *out) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%d, %d, %d)", source, target, allowDefault);
    if (source == target) INFTR_RETURN_RC(SUPOS_ICNV_NOCONVERSION);
    const SupOS_IcnvControl *control = SupOS_IcnvControlBlock();
    const SupOS_IcnvNode *s = control ? SupOS_IcnvFindNode(control->Root.get(), source) : nullptr;
    if (s == nullptr) INFTR_RETURN_RC(SUPOS_ICNV_NOSOURCE);
    *out = SupOS_ConvSelection{};
    int32_t sTable = int32_t(s->TableCCSID), sSbcs = int32_t(s->SbcsCCSID), sDbcs = int32_t(s->DbcsCCSID);
    out->Descriptor = s->Descriptor;
    out->SourceWidth = s->WidthType;
    out->SourceKind = s->Kind;
    const SupOS_IcnvNode *t = SupOS_IcnvFindNode(control->Root.get(), target);
    if (t == nullptr) INFTR_RETURN_RC(SUPOS_ICNV_NOTARGET);
    int32_t tTable = int32_t(t->TableCCSID), tSbcs = int32_t(t->SbcsCCSID), tDbcs = int32_t(t->DbcsCCSID);
    out->TargetWidth = t->WidthType;
    out->TargetKind = t->Kind;
    if (sSbcs == tSbcs && sDbcs == tDbcs && s->Kind == t->Kind) INFTR_RETURN_RC(SUPOS_ICNV_NOCONVERSION);

    auto hostOrPC = [](int32_t kind) { return kind == SUPOS_KIND_HOST || kind == SUPOS_KIND_PC; };
    if (hostOrPC(s->Kind) && hostOrPC(t->Kind)) {
        // A single-byte side makes the other side's double-byte part irrelevant.
        if (t->WidthType == SUPOS_WIDTH_MIXED && s->WidthType == SUPOS_WIDTH_SINGLE) {
            tDbcs = 0;
            if (sSbcs == tSbcs) INFTR_RETURN_RC(SUPOS_ICNV_NOCONVERSION);
        }
        if (t->WidthType == SUPOS_WIDTH_SINGLE && s->WidthType == SUPOS_WIDTH_MIXED) sDbcs = 0;
    }
    out->Flags = kindBits(s->Kind, t->Kind);
    int32_t rc;
    if (out->Flags != 0) {
        rc = SupOS_OpenConv(tSbcs, tDbcs, sSbcs, sDbcs, out->Tables, &out->DbcsTable, s->Kind);
        if (out->DbcsTable == 0 && s->WidthType == SUPOS_WIDTH_MIXED) out->DbcsTable = SUPOS_TABLE_NODBCS;
    } else if (unicodeOrNone(s->Kind) && unicodeOrNone(t->Kind)) {
        rc = SUPOS_ICNV_OK; // no table: UCS-2 and UTF-8 convert by rule
    } else {
        rc = SupOS_OpenConv(tTable, 0, sTable, 0, out->Tables, &out->DbcsTable, s->Kind);
    }
    if (rc == SUPOS_ICNV_NOCONVERTER && allowDefault != 0 && control->DefaultHost != 0 &&
        control->DefaultPC != 0)
        rc = SupOS_OpenDefaultConversion(source, target, out);
    // Code sets that differ only above the low 12 bits, and GBK read as GB18030, need no conversion.
    if (rc != SUPOS_ICNV_OK && rc != SUPOS_ICNV_NOCONVERSION &&
        ((source & 0xFFF) == (target & 0xFFF) || (source == 1386 && (target == 1392 || target == 5488))))
        rc = SUPOS_ICNV_NOCONVERSION;
    INFTR_RETURN_RC(rc);
}

int32_t SupOS_OpenDefaultConversion(int32_t source, int32_t target, SupOS_ConvSelection *out) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%d, %d)", source, target);
    const SupOS_IcnvControl *control = SupOS_IcnvControlBlock();
    const SupOS_IcnvNode *s = control ? SupOS_IcnvFindNode(control->Root.get(), source) : nullptr;
    if (s == nullptr) INFTR_RETURN_RC(SUPOS_ICNV_NOSOURCE);
    const SupOS_IcnvNode *t = SupOS_IcnvFindNode(control->Root.get(), target);
    if (t == nullptr) INFTR_RETURN_RC(SUPOS_ICNV_NOTARGET);
    if ((s->Kind == SUPOS_KIND_HOST && t->Kind == SUPOS_KIND_HOST) || (pcLike(s->Kind) && pcLike(t->Kind)) ||
        (s->Kind == SUPOS_KIND_UCS2 && t->Kind == SUPOS_KIND_UCS2))
        INFTR_RETURN_RC(SUPOS_ICNV_NOCONVERSION);
    const int32_t from = defaultOf(control, s->Kind), to = defaultOf(control, t->Kind);
    int32_t rc = SUPOS_ICNV_NODEFAULT;
    if (from != 0 && to != 0) {
        rc = SupOS_OpenConversion(from, to, 0, out);
        if (rc == SUPOS_ICNV_NOCONVERTER) rc = SUPOS_ICNV_NODEFAULT;
    }
    INFTR_RETURN_RC(rc);
}
