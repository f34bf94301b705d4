// Converting shipped data by a loaded template: the local code set is the template's, the remote one the
// partner's announced code set when a converter pair to it opens, else the template's; the process keeps
// its last pair of converters for the next request. The user conversion program runs first when the
// template asks for it; then the selections pick the field lists that apply to the key and to the data,
// and each field is converted in place within the area's length.
#include "com/fs/comfs.h"

#include "com/fs/comfs_conv.h"
#include "com/fs/comfs_tca.h"
#include "com/fs/src/comfs_wire.h"
#include "com/su/comsu.h"
#include "pin/cv/pincv.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "sup/os/supos_icnv.h"
#include "tas/pr/taspr.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

using comfs::COMPONENT;

constexpr uint32_t PROGRAM_NOT_RUN = 0x07A00001u, PROGRAM_ABENDED = 0x07800002u;
// The tokens of the cached pair in the per-process area (TCAPerm); the converters are this process's own.
constexpr uint32_t TOKEN_TO_REMOTE = 1, TOKEN_TO_LOCAL = 2;

SupOS_Icnv toRemote = SUPOS_ICNV_INVALID, toLocal = SUPOS_ICNV_INVALID;

ComFS_TemplateConverters &cached() {
    return TasTA_TheTCA->Perm.ComSU.Templates;
}

void closePair() {
    if (toRemote != SUPOS_ICNV_INVALID) SupOS_IcnvClose(toRemote);
    if (toLocal != SUPOS_ICNV_INVALID) SupOS_IcnvClose(toLocal);
    toRemote = toLocal = SUPOS_ICNV_INVALID;
    ComFS_TemplateConverters &c = cached();
    c.Local[0] = c.Remote[0] = '\0';
    c.ToRemote = c.ToLocal = 0;
}

bool cachedFor(const char *local, const char *remote) {
    const ComFS_TemplateConverters &c = cached();
    return c.ToRemote != 0 && std::strcmp(c.Local, local) == 0 && std::strcmp(c.Remote, remote) == 0;
}

// Opens the pair between local and remote in place of the cached one: false, with the cache left as it
// was, when either cannot be opened.
bool openPair(const char *local, const char *remote) {
    const SupOS_Icnv out = SupOS_IcnvOpen(remote, local);
    if (out == SUPOS_ICNV_INVALID) return false;
    const SupOS_Icnv in = SupOS_IcnvOpen(local, remote);
    if (in == SUPOS_ICNV_INVALID) {
        SupOS_IcnvClose(out);
        return false;
    }
    closePair();
    toRemote = out;
    toLocal = in;
    ComFS_TemplateConverters &c = cached();
    std::snprintf(c.Local, sizeof c.Local, "%s", local);
    std::snprintf(c.Remote, sizeof c.Remote, "%s", remote);
    c.ToRemote = TOKEN_TO_REMOTE;
    c.ToLocal = TOKEN_TO_LOCAL;
    return true;
}

const char *text(uint32_t word) {
    return word != 0 ? reinterpret_cast<const char *>(uintptr_t(word)) : "";
}

// A template's code page as a code-set name: a short code's, else the string itself cut to 79 characters.
void codeSet(uint32_t word, char (&out)[80]) {
    if (ComFS_ShortCodeToCodePage(text(word), out) == 0) std::snprintf(out, sizeof out, "%s", text(word));
}

template <typename T> const T *at(uint32_t word) {
    return reinterpret_cast<const T *>(uintptr_t(word));
}

struct Conversion {
    uint32_t direction;
    int32_t type;
    const char *name;
    const KOVA_FSCV_ConvInitial *t;
    char local[80], remote[80];
    bool same, pair;
    int32_t partnerPlatform;
    char *buffer;
    uint16_t bufferLength;

    uint32_t noPair() const {
        const TCA *tca = TasTA_TheTCA;
        SupER_Log(SUPER_CSMT, kova::msg::QMV027017E, 4020, PinCV_LongName(type), name, local,
                  text(t->LocalCodePage), tca->Task.TCA_ComSUBET.SysId,
                  tca->Task.TCA_ComFS.Area.PartnerCodePage, remote, text(t->RemoteCodePage));
        return COMFS_ECONVERT;
    }
    uint32_t failed(const char *from, const char *to) const {
        SupER_Log(SUPER_CSMT, kova::msg::QMV027018E, 4021, from, to);
        return COMFS_ECONVERT;
    }

    // The fields of a selection that applies, on the area of n bytes.
    uint32_t fields(const KOVA_FSCV_ConvSelect *s, uint8_t *area, uint16_t n) {
        for (const auto *f = at<KOVA_FSCV_ConvField>(s->FirstField); f != nullptr;
             f = at<KOVA_FSCV_ConvField>(f->Next)) {
            if (f->Offset > n) continue;
            switch (f->Type) {
            case PINCV_FIELD_CHARACTER:
            case PINCV_FIELD_PURE_DBCS: {
                if (same) break;
                if (!pair) return noPair();
                const uint16_t k = std::min<uint16_t>(uint16_t(n - f->Offset), f->Length);
                if (k == 0) break;
                const char *in = reinterpret_cast<const char *>(area + f->Offset);
                uint16_t out = 0;
                const SupOS_Icnv cd = direction == 0 ? toRemote : toLocal;
                uint32_t rc;
                if (f->Type == PINCV_FIELD_CHARACTER)
                    rc = SupOS_ExtdIConv(cd, in, k, buffer, bufferLength, &out);
                else if (direction == 1)
                    rc = SupOS_IConvPureDBCSIn(cd, in, k, buffer, bufferLength, &out);
                else
                    rc = SupOS_IConvPureDBCSOut(cd, in, k, buffer, bufferLength, &out);
                if (rc != 0) return direction == 0 ? failed(local, remote) : failed(remote, local);
                // A shorter result is padded with zero bytes, a longer one cut at the field.
                const uint16_t kept = std::min(out, k);
                std::memcpy(area + f->Offset, buffer, kept);
                std::memset(area + f->Offset + kept, 0, k - kept);
                break;
            }
            case PINCV_FIELD_NONE_2:
            case PINCV_FIELD_NONE_3:
                break;
            case PINCV_FIELD_HALFWORD:
            case PINCV_FIELD_FULLWORD: {
                const uint32_t width = f->Type == PINCV_FIELD_HALFWORD ? 2 : 4;
                if (uint32_t(f->Offset) + f->Length > n || uint32_t(f->Offset) + width > n) break;
                if (partnerPlatform == COMFS_PLATFORM_VORSK)
                    SupOS_ByteSwap(area + f->Offset, f->Type == PINCV_FIELD_HALFWORD ? 1 : 0);
                break;
            }
            default:
                SupER_Log(SUPER_CSMT, kova::msg::QMV027006E, 4022, name, int(type));
                return COMFS_ETEMPLATE;
            }
        }
        return QMV_OK;
    }

    // Whether a comparing selection matches the data: a character value is compared in the data's code set.
    uint32_t matches(const KOVA_FSCV_ConvSelect *s, const uint8_t *data, bool *match) {
        const uint8_t *value = at<uint8_t>(s->Value);
        uint16_t valueLength = s->Length;
        if (s->Kind == PINCV_SELECT_CHARACTERS && direction == 1 && !same && s->Length != 0) {
            if (!pair) return noPair();
            uint16_t out = 0;
            const uint32_t rc = SupOS_ExtdIConv(toRemote, reinterpret_cast<const char *>(value), s->Length,
                                                buffer, bufferLength, &out);
            if (rc == SUPOS_EXTD_EFAILED) return failed(local, remote);
            value = reinterpret_cast<const uint8_t *>(buffer);
            valueLength = out;
        }
        *match = valueLength >= s->Length && std::memcmp(data + s->Offset, value, s->Length) == 0;
        return QMV_OK;
    }

    uint32_t selections(uint8_t *data, uint16_t dataLength, uint8_t *key, uint16_t keyLength) {
        bool keyPending = keyLength != 0, dataPending = dataLength != 0;
        for (const auto *s = at<KOVA_FSCV_ConvSelect>(t->FirstSelect); s != nullptr;
             s = at<KOVA_FSCV_ConvSelect>(s->Next)) {
            if (!keyPending && !dataPending) break;
            if (s->Kind == PINCV_SELECT_KEY) {
                const bool applies = keyPending;
                keyPending = false;
                if (applies)
                    if (const uint32_t rc = fields(s, key, keyLength)) return rc;
                continue;
            }
            if (!dataPending) continue;
            bool applies = s->Kind == PINCV_SELECT_ALWAYS;
            if (!applies) {
                if (uint32_t(s->Offset) + s->Length > dataLength) continue;
                if (const uint32_t rc = matches(s, data, &applies)) return rc;
            }
            if (!applies) continue;
            dataPending = false;
            if (const uint32_t rc = fields(s, data, dataLength)) return rc;
        }
        return QMV_OK;
    }

    // The user conversion program on the data and key, before the selections.
    uint32_t user(void *data, uint16_t dataLength, void *key, uint16_t keyLength) {
        if (ComSU_ProgIsLocal(COMFS_USER_CONVERSION_PROGRAM) != QMV_OK) return QMV_ABEND;
        void *block = nullptr;
        if (StoTA_TaskPrivateAllocate("QMV27CVU", sizeof(ComFS_ConvUserBlock), 0, 0, &block, 0, COMPONENT) !=
            QMV_OK) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV027015E, 4023, uint32_t(sizeof(ComFS_ConvUserBlock)));
            return COMFS_ENO_STORAGE;
        }
        auto *b = static_cast<ComFS_ConvUserBlock *>(block);
        b->Direction = direction;
        const size_t nameLength = strnlen(name, sizeof b->ResourceName);
        std::memset(b->ResourceName, ' ', sizeof b->ResourceName);
        std::memcpy(b->ResourceName, name, nameLength);
        b->ResourceNameLength = uint16_t(nameLength);
        b->ResourceType = type;
        b->Data = data != nullptr ? RegionWordChecked(data) : 0;
        b->DataLength = dataLength;
        b->Key = key != nullptr ? RegionWordChecked(key) : 0;
        b->KeyLength = keyLength;
        // The converters are this process's objects, of no use to a program.
        b->ToRemote = b->ToLocal = 0;
        std::snprintf(b->LocalCodePage, sizeof b->LocalCodePage, "%s", local);
        std::snprintf(b->RemoteCodePage, sizeof b->RemoteCodePage, "%s", remote);
        b->NativeIntegers = partnerPlatform != COMFS_PLATFORM_VORSK ? 1 : 0;
        b->FirstSelect = t->FirstSelect;
        const uint32_t rc = TasPR_IRun(COMFS_USER_CONVERSION_PROGRAM, b, int16_t(sizeof *b),
                                       int16_t(sizeof *b), nullptr, nullptr, 1, 0, nullptr, 0);
        const uint32_t freed = StoTA_Deallocate(block);
        if (freed != QMV_OK)
            SUPER_ABEND_TASK("(StoTARet == QMV_OK)", COMPONENT, 4024,
                             "Task private deallocation failure, RC=%x, Address=%#x", unsigned(freed),
                             unsigned(RegionWord(block)));
        if (rc == QMV_OK) return QMV_OK;
        if (rc == PROGRAM_NOT_RUN) return COMFS_ENO_STORAGE;
        if (rc == QMV_ABEND || rc == PROGRAM_ABENDED) return QMV_ABEND;
        return COMFS_EUSER_CONVERT;
    }
};

} // namespace

KOVA_EXPORT void ComFS_CloseTemplateConverters(void) {
    if (TasTA_TheTCA != nullptr) closePair();
}

KOVA_EXPORT uint32_t ComFS_DoConversion(uint32_t Direction, int32_t ResourceType, const char *ResourceName,
                                        void *Data, uint16_t DataLength, void *Key, uint16_t KeyLength,
                                        const KOVA_FSCV_ConvInitial *Template, uint16_t BufferLength,
                                        void *Buffer) {
    if (Data == nullptr) DataLength = 0;
    if (Key == nullptr) KeyLength = 0;
    Conversion c{Direction,   ResourceType, ResourceName, Template, {},
                 {},          false,        false,        0,        static_cast<char *>(Buffer),
                 BufferLength};
    ComFS_TaskArea &area = TasTA_TheTCA->Task.TCA_ComFS.Area;
    c.partnerPlatform = area.PartnerPlatform;
    codeSet(Template->LocalCodePage, c.local);
    std::memcpy(area.DataCodePage, c.local, sizeof area.DataCodePage);
    area.DataPlatform = COMFS_PLATFORM_INTEL;
    // The partner's code set when a pair to it can be had, else the template's remote one.
    const char *partner = area.PartnerCodePage;
    if (partner[0] != '\0' &&
        (std::strcmp(partner, c.local) == 0 || cachedFor(c.local, partner) || openPair(c.local, partner)))
        std::snprintf(c.remote, sizeof c.remote, "%s", partner);
    if (c.remote[0] == '\0') codeSet(Template->RemoteCodePage, c.remote);
    c.same = std::strcmp(c.local, c.remote) == 0;
    if (!c.same) {
        c.pair = cachedFor(c.local, c.remote);
        if (!c.pair) {
            closePair();
            c.pair = openPair(c.local, c.remote);
        }
    }
    if (DataLength == 0 && KeyLength == 0) return QMV_OK;
    if (Template->UserConversion != 0)
        if (const uint32_t rc = c.user(Data, DataLength, Key, KeyLength)) return rc;
    return c.selections(static_cast<uint8_t *>(Data), DataLength, static_cast<uint8_t *>(Key), KeyLength);
}
