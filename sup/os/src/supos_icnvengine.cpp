// The host/PC conversion engine: one buffer between two code sets built from a single-byte part and an
// optional double-byte part, with tables of the region's table cache. Host double-byte characters stand
// between SO and SI; PC ones begin with a lead byte of the code set's descriptor. A conversion keeps no state
// between calls: a full target fails it (-63) and is padded with zeros; there is no resumption.
#include "sup/os/supos_icnv.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"

#include <cstring>

namespace {

constexpr uint8_t SO = 0x0E, SI = 0x0F;

// One call's state: buffers, counts and the tables resolved from their numbers.
struct Conv {
    const uint8_t *src;
    uint8_t *tgt;
    uint32_t n, m;         // source length, target length
    uint32_t c = 0, p = 0; // consumed, produced
    SupOS_ConvContext ctx{};
    uint8_t sbcs[256]; // the single-byte table as applied (host 0x15 read as 0x25); identity without one
    const SupOS_LeadByteDesc *lead = nullptr;
    bool tgtHost = false;
    uint8_t substitute = 0x7F;

    void single() { tgt[p++] = sbcs[src[c++]]; }
    void dbcs() {
        const uint8_t *s = src + c;
        uint8_t *t = tgt + p;
        XltDBCS(&s, &t, &c, &p, &ctx);
    }
    void substituteOne() { // one double-byte character becomes one substitution byte
        tgt[p++] = substitute;
        c += 2;
    }
    bool isLead(uint8_t b) const {
        for (int32_t i = 0; i < lead->Ranges; ++i)
            if (b >= lead->Range[i].Low && b <= lead->Range[i].High) return true;
        return false;
    }
    // The end common to the mixed converters: source left means a full target, which is padded.
    int32_t finish(int32_t code) {
        if (code == 0 && c < n) code = SUPOS_ICNV_TARGETFULL;
        if (code == SUPOS_ICNV_TARGETFULL) {
            std::memset(tgt + p, 0, m - p);
            p = m;
        }
        return code;
    }
};

int32_t tranSBCS(Conv &v) {
    const uint32_t k = v.n < v.m ? v.n : v.m;
    const uint8_t *table = v.sbcs;
    for (uint32_t i = 0; i < k; ++i)
        v.tgt[i] = table[v.src[i]];
    v.c = v.p = k;
    return v.n > v.m ? SUPOS_ICNV_TARGETFULL : SUPOS_ICNV_OK;
}

int32_t hostPCMM(Conv &v) {
    int32_t code = 0;
    while (v.c < v.n && v.p < v.m && code == 0) {
        if (v.src[v.c] != SO) {
            v.single();
            continue;
        }
        if (v.c + 1 >= v.n) {
            code = SUPOS_ICNV_BADSOURCE; // SO is the last source byte
            break;
        }
        if (v.src[v.c + 1] == SI) { // an empty section passes as two single bytes
            if (v.m - v.p < 2) break;
            v.single();
            v.single();
            continue;
        }
        bool shifted = false;
        if (v.tgtHost && v.m - v.p >= 2) {
            v.tgt[v.p++] = SO;
            shifted = true;
        }
        ++v.c;
        const uint32_t need = v.tgtHost ? 3 : 2; // the character, and the closing SI on a host target
        for (;;) {
            if (v.c >= v.n) {
                code = SUPOS_ICNV_BADSOURCE; // the source ends inside the section
                break;
            }
            if (v.src[v.c] == SI) break;
            if (v.n - v.c < 2 || v.src[v.c + 1] == SI) {
                code = SUPOS_ICNV_BADSOURCE; // half a character
                break;
            }
            if (v.m - v.p < need) {
                code = SUPOS_ICNV_TARGETFULL;
                break;
            }
            v.dbcs();
        }
        // Only an SO written gets its SI, and never past the target.
        if (shifted && v.p < v.m) v.tgt[v.p++] = SI;
        if (v.c < v.n) ++v.c;
    }
    return v.finish(code);
}

// PC to host, run by run: a single byte passes as it is; a run of double-byte characters is run's, which
// returns 0 to go on or the code that ends the conversion. A lead byte that ends the source is bad source.
template <typename Run> int32_t pcHostRuns(Conv &v, Run run) {
    int32_t code = 0;
    while (v.c < v.n && v.p < v.m) {
        if (!v.isLead(v.src[v.c])) {
            v.single();
            continue;
        }
        if (v.c + 1 >= v.n) {
            code = SUPOS_ICNV_BADSOURCE;
            break;
        }
        if ((code = run()) != 0) break;
    }
    return v.finish(code);
}

int32_t pcHostMM(Conv &v) {
    return pcHostRuns(v, [&v]() -> int32_t {
        if (v.m - v.p < 2) return SUPOS_ICNV_TARGETFULL;
        if (v.tgtHost) {
            v.tgt[v.p++] = SO;
            if (v.m - v.p < 3) {
                v.tgt[v.p++] = SI;
                return SUPOS_ICNV_TARGETFULL;
            }
        }
        v.dbcs();
        while (v.n - v.c >= 2 && v.m - v.p >= 3 && v.isLead(v.src[v.c]))
            v.dbcs();
        if (v.tgtHost) v.tgt[v.p++] = SI; // room: the run kept a byte free for it
        return 0;
    });
}

int32_t hostPCMS(Conv &v) {
    int32_t code = 0;
    while (v.c < v.n && v.p < v.m && code == 0) {
        if (v.src[v.c] != SO) {
            v.single();
            continue;
        }
        if (v.c + 1 >= v.n) {
            code = SUPOS_ICNV_BADSOURCE;
            break;
        }
        if (v.src[v.c + 1] == SI) {
            if (v.m - v.p < 2) break;
            v.single();
            v.single();
            continue;
        }
        ++v.c;
        for (;;) {
            if (v.c >= v.n) {
                code = SUPOS_ICNV_BADSOURCE;
                break;
            }
            if (v.src[v.c] == SI) {
                ++v.c;
                break;
            }
            if (v.n - v.c < 2 || v.src[v.c + 1] == SI) {
                code = SUPOS_ICNV_BADSOURCE;
                break;
            }
            if (v.p >= v.m) {
                code = SUPOS_ICNV_TARGETFULL;
                break;
            }
            v.substituteOne();
        }
    }
    return v.finish(code);
}

int32_t pcHostMS(Conv &v) {
    return pcHostRuns(v, [&v]() -> int32_t {
        v.substituteOne();
        while (v.n - v.c >= 2 && v.p < v.m && v.isLead(v.src[v.c]))
            v.substituteOne();
        return 0;
    });
}

// A cached table usable for its part: single-byte tables hold 256 bytes; every row a double-byte table's
// index names lies inside it.
const uint8_t *usableTable(int32_t number, bool doubleByte) {
    const SupOS_IcnvCacheEntry *e = SupOS_IcnvCachedTable(number);
    if (e == nullptr || e->Size < 256) return nullptr;
    const uint8_t *t = e->Table;
    if (doubleByte) {
        for (int b = 0; b < 256; ++b) {
            const int32_t row = int8_t(t[b]);
            if (row < 0 || 512u * uint32_t(row) + 512u > e->Size) return nullptr;
        }
    }
    return t;
}

// The valid lead-byte descriptor of number, or null.
const SupOS_LeadByteDesc *leadBytes(int32_t number) {
    const SupOS_IcnvControl *control = SupOS_IcnvControlBlock();
    if (control == nullptr || !control->LeadBytes || number < 0 || number >= SUPOS_LEADBYTE_DESCRIPTORS)
        return nullptr;
    const SupOS_LeadByteDesc *d = &control->LeadBytes.get()[number];
    return d->Ranges >= 1 && d->Ranges <= 3 ? d : nullptr;
}

bool oneBit(uint32_t bits) {
    return bits != 0 && (bits & (bits - 1)) == 0;
}

} // namespace

void XltDBCS(const uint8_t **source, uint8_t **target, uint32_t *consumed, uint32_t *produced,
             const SupOS_ConvContext *context) {
    const uint8_t *s = *source;
    uint8_t *t = *target;
    if (context->DbcsTable == nullptr) {
        t[0] = s[0];
        t[1] = s[1];
    } else {
        const uint8_t *entry = context->DbcsTable + 512 * int8_t(context->DbcsTable[s[0]]) + 2 * s[1];
        t[0] = entry[0];
        t[1] = entry[1];
    }
    *source = s + 2;
    *target = t + 2;
    *consumed += 2;
    *produced += 2;
}

int32_t SupOS_CodeConv(const char **source, uint32_t sourceLength, char **target, uint32_t *targetLength,
                       int32_t sbcsTable, int32_t dbcsTable, uint32_t flags, int32_t descriptor) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%u, %u, %d, %d, 0x%X, %d)", sourceLength,
                targetLength ? *targetLength : 0u, sbcsTable, dbcsTable, flags, descriptor);
    if (source == nullptr || *source == nullptr || target == nullptr || *target == nullptr ||
        targetLength == nullptr)
        INFTR_RETURN_RC(SUPOS_ICNV_BADSOURCE);
    if (!oneBit(flags & 0x7) || !oneBit(flags & 0x70) || (flags & ~0x77u) != 0)
        INFTR_RETURN_RC(SUPOS_ICNV_NOCONVERTER);
    Conv v;
    v.src = reinterpret_cast<const uint8_t *>(*source);
    v.tgt = reinterpret_cast<uint8_t *>(*target);
    v.n = sourceLength;
    v.m = *targetLength;
    v.tgtHost = (flags & SUPOS_ICNV_TGT_HOST) != 0;
    v.substitute = v.tgtHost ? 0x3F : (flags & SUPOS_ICNV_TGT_PC3) ? 0x1A : 0x7F;
    const bool srcHost = (flags & SUPOS_ICNV_SRC_HOST) != 0;

    if (dbcsTable != 0 && dbcsTable != SUPOS_TABLE_NODBCS && dbcsTable != SUPOS_TABLE_COPY) {
        v.ctx.DbcsTable = usableTable(dbcsTable, true);
        if (v.ctx.DbcsTable == nullptr) INFTR_RETURN_RC(SUPOS_ICNV_NOCONVERTER);
    }
    if (sbcsTable != 0 && sbcsTable != SUPOS_TABLE_COPY) {
        v.ctx.SbcsTable = usableTable(sbcsTable, false);
        if (v.ctx.SbcsTable == nullptr) INFTR_RETURN_RC(SUPOS_ICNV_NOCONVERTER);
        std::memcpy(v.sbcs, v.ctx.SbcsTable, 256);
        if (srcHost) v.sbcs[0x15] = v.ctx.SbcsTable[0x25]; // host new line goes where line feed goes
    } else {
        for (int b = 0; b < 256; ++b)
            v.sbcs[b] = uint8_t(b);
    }
    if (dbcsTable != 0) v.ctx.Descriptor = descriptor;

    int32_t code;
    if (dbcsTable == 0) {
        code = tranSBCS(v);
    } else if (!srcHost && (v.lead = leadBytes(descriptor)) == nullptr) {
        code = SUPOS_ICNV_BADSOURCE; // nothing converted
    } else {
        if (dbcsTable == SUPOS_TABLE_NODBCS)
            code = srcHost ? hostPCMS(v) : pcHostMS(v);
        else
            code = srcHost ? hostPCMM(v) : pcHostMM(v);
    }
    *source += v.c;
    *target += v.p;
    *targetLength = v.p;
    INFTR_RETURN_RC(code);
}
