// A map-set image as a whole: its check and relocation at load, its self-check and its dump. The file is
// the user's: every pointer is checked against the image and against its own map's span, and every chain
// walk is bounded, before anything is relocated or followed.
#include "ter/bm/src/terbm_int.h"
#include "ter/bm/terbm_map.h"

#include "inf/du/infdu.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstring>

namespace {
// The codes after this tell a dump's two refusals apart: no usable image (a null pointer or a
// foreign eyecatcher) and a block that does not lie in region storage.
constexpr uint32_t INTROSPECT_BROKEN = 0x05200001;
constexpr uint32_t DUMP_NO_IMAGE = 0x1A200003;
constexpr uint32_t DUMP_OUTSIDE = 0x1A200008;

// The offset of pointer word w inside an image of length bytes built at base, for a block of size bytes
// at 4-byte alignment: false when it does not lie inside [from, to).
bool inside(uint32_t w, uint32_t base, uint32_t size, uint32_t from, uint32_t to, uint32_t *offset) {
    // Tested before the subtraction, which would otherwise wrap to a huge offset.
    if (w < base) return false;
    const uint32_t off = w - base;
    // The size is compared with what is left after off, since off + size could overflow. With from
    // 100, to 200 and size 40, offset 160 passes and 164 fails. On failure *offset keeps its old
    // value, so callers must test the result first.
    if (off < from || off > to || size > to - off || (off & 3) != 0) return false;
    *offset = off;
    return true;
}

// The search stops at room, so a name filling its array without a NUL is caught instead of read
// past.
bool terminated(const char *s, size_t room) {
    return std::memchr(s, 0, room) != nullptr;
}

// Validates in place without changing the image: run() takes the header and the map chain, map()
// one map's span, field() one field. The first failure leaves its text in reason and ends the
// check. Positions are offsets from the image's start because the pointer words still refer to the
// address it was built at.
struct Checker {
    const uint8_t *image;
    uint32_t length, base;
    const char *reason = nullptr;

    // Returns false so that a check can record its reason and leave in one statement.
    bool fail(const char *why) {
        reason = why;
        return false;
    }
    // Does no checking of its own: the offset must already have passed inside() or the header's
    // length test.
    template <typename T> const T *at(uint32_t offset) const {
        return reinterpret_cast<const T *>(image + offset);
    }

    // Checks one field against its map. The caller has already validated next, so it may be read
    // here; null means the chain ends.
    bool field(const TerBM_Map &m, uint32_t mapOff, uint32_t mapEnd, uint32_t areaOff, uint32_t areaSize,
               const TerBM_Field &f, const TerBM_Field *next) {
        // A free slot carries no field, so nothing else in it is judged.
        if (f.Length == TERBM_FREE_SLOT) return true;
        if (f.DataLength > 2u * f.Length) return fail("initial data longer than twice the field");
        if (f.DataLength != 0 || f.InitialData) {
            const uint32_t w = f.InitialData.word();
            // The order of these tests keeps each subtraction from wrapping. With an area of 160
            // bytes at offset 400, data at offset 540 has 20 bytes left, so a DataLength of 21
            // fails.
            if (w < base || w - base < areaOff || w - base - areaOff > areaSize ||
                f.DataLength > areaSize - (w - base - areaOff))
                return fail("initial data outside the map's area");
        }
        // Lines and columns count from 1 within the map, so zero is as wrong as a value past the
        // edge.
        if (f.Line == 0 || f.Column == 0 || f.Line > m.Height || f.Column > m.Width)
            return fail("a field outside its map");
        // Positions must strictly ascend, by line and then by column; two fields at the same place
        // are refused. TerBM_CreateDatastream relies on this when it stops at the first field
        // below the shown lines.
        if (next != nullptr && next->Length != TERBM_FREE_SLOT &&
            (next->Line < f.Line || (next->Line == f.Line && next->Column <= f.Column)))
            return fail("fields out of order");
        // The first member's symbolic entry holds the data of its whole group, so the room is
        // checked here once for the group together.
        if (f.Named != 0 && f.GroupPosition < 2) {
            // The group's later members follow in the chain (checked slots, the walk bounded by them).
            uint32_t data = f.Length, members = 0;
            for (const TerBM_Field *g = next; g != nullptr && g->Length != TERBM_FREE_SLOT &&
                                              g->GroupPosition >= 2 && ++members <= m.FieldSlots;) {
                data += g->Length;
                uint32_t gOff = 0;
                // A link that leaves the map merely ends the sum; map()'s own walk rejects it.
                g = g->Next && inside(g->Next.word(), base, sizeof(TerBM_Field), mapOff, mapEnd, &gOff)
                        ? at<TerBM_Field>(gOff)
                        : nullptr;
            }
            // An entry is two length bytes, one attribute byte, the extended attributes and the
            // data. With ExtCount 2 and members of 10, 10 and 5 bytes it needs 3 + 2 + 25 = 30
            // bytes from SymbolicOffset on.
            if (f.SymbolicOffset < TERBM_SYMBOLIC_PREFIX || f.SymbolicOffset > m.SymbolicLength ||
                3u + uint32_t(m.ExtCount) + data > uint32_t(m.SymbolicLength) - f.SymbolicOffset)
                return fail("a field's symbolic entry outside the symbolic map");
        }
        return true;
    }

    // Checks the map occupying offsets mapOff to mapEnd; the caller has made sure that its header
    // fits there. Area and array are bounded first, because the field checks measure against them.
    bool map(uint32_t mapOff, uint32_t mapEnd) {
        const TerBM_Map &m = *at<TerBM_Map>(mapOff);
        if (!terminated(m.Name, sizeof m.Name)) return fail("a map name without its end");
        if (m.ExtCount < 0 || m.ExtCount > 6) return fail("an extended-attribute count above 6");
        // Offsets count from the start of a symbolic entry, where the first three bytes are length
        // and attribute. Zero means the attribute is absent; with ExtCount 2 the others may be 3
        // or 4.
        for (const uint8_t o : m.ExtOffset)
            if (o != 0 && (o < 3 || o >= 3 + m.ExtCount)) return fail("an extended-attribute offset");
        if (m.Height == 0 || m.Width == 0 || m.Line == 0 || m.Column == 0 || m.Height > 255 || m.Width > 255)
            return fail("a map's size or position");
        if (m.SymbolicLength < TERBM_SYMBOLIC_PREFIX) return fail("a symbolic map shorter than its prefix");
        // Two bytes per buffer position: 10 lines of 80 columns give an area of 1600 bytes.
        const uint32_t areaSize = uint32_t(m.BufferLines) * m.BufferColumns * 2;
        uint32_t areaOff = 0;
        // A pointer with an empty area is checked as well, since TerBM_FixUp relocates it whenever
        // it is not null.
        if (areaSize != 0 || m.InitialData) {
            if (!m.InitialData || m.InitialData.word() < base ||
                m.InitialData.word() - base < mapOff + sizeof(TerBM_Map) ||
                m.InitialData.word() - base > mapEnd || areaSize > mapEnd - (m.InitialData.word() - base))
                return fail("a map's initial-data area outside the map");
            areaOff = m.InitialData.word() - base;
        }
        uint32_t arrayOff = 0;
        const uint32_t arraySize = uint32_t(m.FieldSlots) * sizeof(TerBM_Field);
        if (m.FieldSlots != 0 &&
            !inside(m.FieldArray.word(), base, arraySize, mapOff + sizeof(TerBM_Map), mapEnd, &arrayOff))
            return fail("a map's field array outside the map");
        // Accepts null, leaving *off alone, or a pointer to the exact start of a slot. The
        // remainder test refuses an aligned address in the middle of a slot, which would be read
        // as a field made of two halves.
        auto slot = [&](RegionPtr<TerBM_Field> p, uint32_t *off) {
            if (!p) return true;
            if (m.FieldSlots == 0 ||
                !inside(p.word(), base, sizeof(TerBM_Field), arrayOff, arrayOff + arraySize, off))
                return false;
            return (*off - arrayOff) % sizeof(TerBM_Field) == 0;
        };
        uint32_t off = 0;
        if (!slot(m.FirstField, &off) || !slot(m.LastField, &off)) return fail("a field outside the array");
        uint32_t walked = 0;
        for (RegionPtr<TerBM_Field> p = m.FirstField; p;) {
            if (!slot(p, &off)) return fail("a field outside the array");
            // More steps than slots means that some slot was visited twice.
            if (++walked > m.FieldSlots) return fail("a field chain that loops");
            const TerBM_Field &f = *at<TerBM_Field>(off);
            uint32_t nextOff = 0;
            // The link is validated before field() reads the following field through it.
            if (!slot(f.Next, &nextOff)) return fail("a field outside the array");
            const TerBM_Field *next = f.Next ? at<TerBM_Field>(nextOff) : nullptr;
            if (!field(m, mapOff, mapEnd, areaOff, areaSize, f, next)) return false;
            p = f.Next;
        }
        return true;
    }

    // Length, eyecatcher and version come first, because the rest of the header means nothing
    // until they match.
    bool run() {
        if (length < sizeof(TerBM_MapSet)) return fail("shorter than its header");
        const TerBM_MapSet &h = *at<TerBM_MapSet>(0);
        if (std::memcmp(h.Eyecatcher, "QMV62MAP", 8) != 0) return fail("eyecatcher");
        if (h.Version != TERBM_MAP_VERSION) return fail("version");
        if (!terminated(h.Name, 8)) return fail("a map-set name without its end");
        // Pointer words in the file are addresses as of build time; subtracting this base turns
        // them into offsets.
        base = h.BuildAddress;
        uint32_t off = 0, count = 0;
        // A null first map passes: a set without maps is valid.
        if (h.FirstMap &&
            !inside(h.FirstMap.word(), base, sizeof(TerBM_Map), sizeof(TerBM_MapSet), length, &off))
            return fail("a map outside the image");
        for (RegionPtr<TerBM_Map> p = h.FirstMap; p;) {
            const TerBM_Map &m = *at<TerBM_Map>(off);
            // The last map's span runs to the image's end, an earlier one's to its successor. Maps
            // at offsets 200 and 1200 in a 3000-byte image own 200 to 1200 and 1200 to 3000.
            uint32_t next = length;
            if (m.NextMap) {
                // Maps follow one another: the chain ends and each map's span is its own.
                if (!inside(m.NextMap.word(), base, sizeof(TerBM_Map), off + sizeof(TerBM_Map), length,
                            &next))
                    return fail("a map outside the image");
            }
            if (++count > length / sizeof(TerBM_Map)) return fail("a map chain that loops");
            if (!map(off, next)) return false;
            p = m.NextMap;
            off = next;
        }
        return true;
    }
};

// Null stays null. The sum is taken modulo 2^32, so an image loaded below its build address works
// too: from 0x10000 to 0x8000 delta is 0xFFFF8000, and 0x10200 becomes 0x8200.
template <typename T> void move(RegionPtr<T> &p, uint32_t delta) {
    if (p) p = reinterpret_cast<T *>(uintptr_t(uint32_t(p.word() + delta)));
}

} // namespace

// Changes nothing in the image. On success *reason is an empty string; a null or misaligned image
// is reported as "no image" without being read. The alignment matters because the checker reads
// the image through typed pointers.
KOVA_EXPORT uint32_t TerBM_CheckImage(const void *image, uint32_t length, const char **reason) {
    Checker c{static_cast<const uint8_t *>(image), length, 0};
    const bool ok = image != nullptr && (reinterpret_cast<uintptr_t>(image) & 3) == 0 && c.run();
    if (reason != nullptr) *reason = ok ? "" : c.reason != nullptr ? c.reason : "no image";
    return ok ? QMV_OK : TERBM_EBAD_MAPSET;
}

// Turns build-time pointers into real ones, in place and after a full check. A refused image is
// left untouched and logged.
KOVA_EXPORT uint32_t TerBM_FixUp(void *image, uint32_t length) {
    const char *reason = nullptr;
    auto *h = static_cast<TerBM_MapSet *>(image);
    if (TerBM_CheckImage(image, length, &reason) != QMV_OK || !RegionPtr<void>::fits(image)) {
        // The most telling message wins: wrong eyecatcher, then wrong version, then the checker's
        // reason. The length tests keep a short image's header from being read; "its address" is
        // reported when the check passed but the address does not fit a region pointer.
        if (length >= 8 && std::memcmp(h->Eyecatcher, "QMV62MAP", 8) != 0)
            SupER_Log(SUPER_CSMT, kova::msg::QMV062025E, 6250);
        else if (length >= sizeof *h && h->Version != TERBM_MAP_VERSION)
            SupER_Log(SUPER_CSMT, kova::msg::QMV062026E, 6251, unsigned(h->Version));
        else
            SupER_Log(SUPER_CSMT, kova::msg::QMV062063E, 6252, length >= sizeof *h ? h->Name : "",
                      reason != nullptr && reason[0] != 0 ? reason : "its address");
        return TERBM_EBAD_MAPSET;
    }
    const uint32_t delta = RegionWord(image) - h->BuildAddress;
    // Recording the new address keeps base and pointers in step, so a second call would find a
    // delta of 0 and move nothing.
    h->BuildAddress = RegionWord(image);
    move(h->FirstMap, delta);
    // Links are moved before the loop steps along them; following one earlier would go to a
    // build-time address. No bound is needed, as the check has just shown that the chains end.
    for (TerBM_Map *m = h->FirstMap; m != nullptr; m = m->NextMap) {
        move(m->InitialData, delta);
        move(m->FieldArray, delta);
        move(m->FirstField, delta);
        move(m->LastField, delta);
        move(m->NextMap, delta);
        for (TerBM_Field *f = m->FirstField; f != nullptr; f = f->Next) {
            move(f->Next, delta);
            move(f->InitialData, delta);
        }
    }
    return QMV_OK;
}

// Looks at the eyecatcher alone; the length is not used.
KOVA_EXPORT uint32_t TerBM_IntrospectMap(const void *image, uint32_t) {
    if (image != nullptr && std::memcmp(image, "QMV62MAP", 8) == 0) return QMV_OK;
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV062014E, 6253, image);
    return INTROSPECT_BROKEN;
}

// A non-zero mode dumps nothing and still succeeds. Otherwise an empty record goes ahead of the
// image's blocks.
KOVA_EXPORT uint32_t TerBM_DumpMap(int32_t mode, const void *image) {
    if (mode != 0) return QMV_OK;
    const uint32_t rc = InfDU_Write(3489, nullptr, 0);
    return rc != QMV_OK ? rc : TerBM_DumpMapInternal(image);
}

// Writes header, maps, fields and data as separate records, testing that a block lies in region
// storage before it is read. The first failure ends the dump, with the records written so far left
// in place.
KOVA_EXPORT uint32_t TerBM_DumpMapInternal(const void *image) {
    const auto *h = static_cast<const TerBM_MapSet *>(image);
    if (h == nullptr) return DUMP_NO_IMAGE;
    if (!StoRE_InRegionStorage(h, sizeof *h)) return DUMP_OUTSIDE;
    uint32_t rc = InfDU_Write(3490, h, sizeof *h);
    if (rc != QMV_OK) return rc;
    // Tested after the header is written, so a header with a damaged eyecatcher still appears in
    // the dump.
    if (std::memcmp(h->Eyecatcher, "QMV62MAP", 8) != 0) return DUMP_NO_IMAGE;
    // A loaded image passed its check, so its chains end; the bounds still guard one damaged since.
    uint32_t maps = 0;
    for (const TerBM_Map *m = h->FirstMap; m != nullptr && ++maps <= 0xFFFF; m = m->NextMap) {
        if (!StoRE_InRegionStorage(m, sizeof *m)) return DUMP_OUTSIDE;
        if ((rc = InfDU_Write(3491, m, sizeof *m)) != QMV_OK) return rc;
        const uint8_t *area = m->InitialData.get();
        const uint32_t areaSize = uint32_t(m->BufferLines) * 2 * m->BufferColumns;
        // The area is proved readable as a whole here, so a field's data needs no more than the
        // range test against it below.
        if (areaSize != 0 && !StoRE_InRegionStorage(area, areaSize)) return DUMP_OUTSIDE;
        uint32_t fields = 0;
        for (const TerBM_Field *f = m->FirstField; f != nullptr && ++fields <= m->FieldSlots; f = f->Next) {
            if (!StoRE_InRegionStorage(f, sizeof *f)) return DUMP_OUTSIDE;
            if ((rc = InfDU_Write(3492, f, sizeof *f)) != QMV_OK) return rc;
            const uint8_t *data = f->InitialData.get();
            if (f->DataLength == 0) continue;
            if (data < area || data + f->DataLength > area + areaSize) return DUMP_OUTSIDE;
            if ((rc = InfDU_Write(3493, data, f->DataLength)) != QMV_OK) return rc;
        }
        if (areaSize != 0 && (rc = InfDU_Write(3494, area, areaSize)) != QMV_OK) return rc;
    }
    return QMV_OK;
}
