// A template image as read from its file, checked and relocated in place. The file is the user's to write:
// every pointer is taken as an offset into the image and must leave room for what it points at before it
// is followed or relocated, the code-set names must end inside the image, and no walk visits more
// structures than the image can hold, so a damaged or hostile file can neither reach outside its block nor
// loop.
#include "pin/cv/pincv.h"

#include "inf/tr/inftr.h"
#include "pin/cv/src/pincv_int.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstddef>
#include <cstring>

namespace {

struct Image {
    uint8_t *bytes;
    uint32_t size;
    uint32_t base;   // the file's image base
    uint32_t load;   // the region address the image is used at
    uint32_t visits; // structures the walk may still visit
    const char *path;

    uint32_t get(uint32_t at) const {
        uint32_t v;
        std::memcpy(&v, bytes + at, 4);
        return v;
    }
    void put(uint32_t at, uint32_t v) { std::memcpy(bytes + at, &v, 4); }
    // The offset of pointer p when need bytes from there lie inside the image; false otherwise.
    bool inside(uint32_t p, uint32_t need, uint32_t *offset) const {
        const uint32_t off = p - base;
        if (need > size || off > size - need) return false;
        *offset = off;
        return true;
    }
    // A pointer that leads out of the image, or a walk that goes round: the structure's signature message.
    int32_t refused(const char *signature) const {
        pincv::log(kova::msg::QMV002097E, 5011, path, signature);
        return 0;
    }
    // The structure of n bytes that the pointer word at link leads to, checked and counted, the word
    // relocated: its offset, or false.
    bool follow(uint32_t link, uint32_t n, const char *signature, const char *type, uint32_t *offset) {
        if (visits == 0 || !inside(get(link), n, offset)) return refused(signature);
        --visits;
        put(link, load + *offset);
        return PinCV_SignatureCheck(bytes + *offset, signature, type, path) != 0;
    }
    // A code-set name: its pointer relocated when it ends inside the image.
    bool codePage(uint32_t link) {
        const uint32_t p = get(link);
        if (p == 0) return true;
        uint32_t off = 0;
        if (!inside(p, 1, &off) || std::memchr(bytes + off, 0, size - off) == nullptr) return false;
        put(link, load + off);
        return true;
    }
};

constexpr uint32_t ROOT_LOCAL = offsetof(KOVA_FSCV_ConvInitial, LocalCodePage),
                   ROOT_REMOTE = offsetof(KOVA_FSCV_ConvInitial, RemoteCodePage),
                   ROOT_FIRST = offsetof(KOVA_FSCV_ConvInitial, FirstSelect),
                   SELECT_NEXT = offsetof(KOVA_FSCV_ConvSelect, Next),
                   SELECT_KIND = offsetof(KOVA_FSCV_ConvSelect, Kind),
                   SELECT_LENGTH = offsetof(KOVA_FSCV_ConvSelect, Length),
                   SELECT_VALUE = offsetof(KOVA_FSCV_ConvSelect, Value),
                   SELECT_FIELDS = offsetof(KOVA_FSCV_ConvSelect, FirstField),
                   FIELD_NEXT = offsetof(KOVA_FSCV_ConvField, Next);

// The fields of a selection from the pointer word at link: checked, relocated and their signatures right.
bool fields(Image &im, uint32_t link) {
    while (im.get(link) != 0) {
        uint32_t off = 0;
        if (!im.follow(link, sizeof(KOVA_FSCV_ConvField), PINCV_SIG_FIELD, "KOVA_FSCV_ConvField", &off))
            return false;
        link = off + FIELD_NEXT;
    }
    return true;
}

} // namespace

KOVA_EXPORT int32_t PinCV_SignatureCheck(const void *Block, const char *Signature, const char *TypeName,
                                         const char *Path) {
    INFTR_ENTRY(pincv::COMPONENT, "(%s %s)", TypeName, Path);
    if (std::memcmp(Block, Signature, 8) == 0) INFTR_RETURN_RC(1);
    pincv::log(kova::msg::QMV002097E, 5010, Path, Signature);
    INFTR_RETURN_RC(0);
}

KOVA_EXPORT int32_t PinCV_FixUpFieldList(void *FieldList, uint32_t Delta, const char *Path) {
    for (auto *f = static_cast<KOVA_FSCV_ConvField *>(FieldList); f != nullptr;) {
        if (!PinCV_SignatureCheck(f, PINCV_SIG_FIELD, "KOVA_FSCV_ConvField", Path)) return 0;
        if (f->Next == 0) break;
        f->Next += Delta;
        f = reinterpret_cast<KOVA_FSCV_ConvField *>(uintptr_t(f->Next));
    }
    return 1;
}

KOVA_EXPORT int32_t PinCV_RelocateImage(uint8_t *Bytes, uint32_t Size, uint32_t ImageBase, uint32_t Root,
                                        uint32_t LoadWord, const char *Path, uint32_t *RootOffset) {
    Image im{Bytes, Size, ImageBase, LoadWord, uint32_t(Size / sizeof(KOVA_FSCV_ConvField) + 1), Path};
    uint32_t root = 0;
    if (!im.inside(Root, sizeof(KOVA_FSCV_ConvInitial), &root)) return im.refused(PINCV_SIG_INITIAL);
    if (!PinCV_SignatureCheck(Bytes + root, PINCV_SIG_INITIAL, "KOVA_FSCV_ConvInitial", Path)) return 0;
    if (!im.codePage(root + ROOT_LOCAL) || !im.codePage(root + ROOT_REMOTE))
        return im.refused(PINCV_SIG_INITIAL);
    uint32_t link = root + ROOT_FIRST;
    while (im.get(link) != 0) {
        uint32_t s = 0;
        if (!im.follow(link, sizeof(KOVA_FSCV_ConvSelect), PINCV_SIG_SELECT, "KOVA_FSCV_ConvSelect", &s))
            return 0;
        if (!fields(im, s + SELECT_FIELDS)) return 0;
        const uint32_t kind = im.get(s + SELECT_KIND);
        uint16_t length;
        std::memcpy(&length, Bytes + s + SELECT_LENGTH, 2);
        // Only the comparing kinds read their value, for Length bytes.
        const bool compares = kind != PINCV_SELECT_ALWAYS && kind != PINCV_SELECT_KEY;
        if (const uint32_t value = im.get(s + SELECT_VALUE); value != 0) {
            uint32_t off = 0;
            if (!im.inside(value, compares ? length : 0, &off)) return im.refused(PINCV_SIG_SELECT);
            im.put(s + SELECT_VALUE, LoadWord + off);
        } else if (compares && length != 0) {
            return im.refused(PINCV_SIG_SELECT); // a comparison with nothing to compare with
        }
        link = s + SELECT_NEXT;
    }
    *RootOffset = root;
    return 1;
}
