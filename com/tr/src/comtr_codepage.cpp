// The converters of routed terminal messages, per process: slot A for the terminal-owning side's relay
// (transforms 1 and 4), slot B for the application-owning side's routed task (2 and 3). Each converts
// between this process's code set and the partner connection's RemoteCodePageTR; equal names need none.
#include "com/tr/comtr.h"

#include "com/su/comsu.h"
#include "com/tr/src/comtr_msg.h"
#include "reg/co/regco.h"
#include "sup/er/super.h"
#include "sup/os/supos_icnv.h"
#include "sup/os/supos_strings.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>
#include <initializer_list>

namespace {

using namespace comtr;

// The two descriptors are open together or both invalid; with equal code set names they stay
// invalid although Remote is filled.
struct Slot {
    char Remote[81];
    SupOS_Icnv LocalToRemote;
    SupOS_Icnv RemoteToLocal;
};
// The process runs one task at a time, whose transforms alone use this state.
struct CodePages {
    // One local name serves both slots; empty means that no set-up is in force.
    char Local[81];
    Slot A{"", SUPOS_ICNV_INVALID, SUPOS_ICNV_INVALID};
    Slot B{"", SUPOS_ICNV_INVALID, SUPOS_ICNV_INVALID};
} pages;

Slot &slotOf(uint16_t xform) {
    return xform == 1 || xform == 4 ? pages.A : pages.B;
}

} // namespace

KOVA_EXPORT uint32_t ComTR_XformInitIConv(const char *SysId, uint16_t XformNumber) {
    if (ComSU_ConvertA2EInit() != QMV_OK) return COMTR_RC_CONVERTER;
    const char *local = SupOS_LangInfo();
    Slot &slot = slotOf(XformNumber);
    RegCO_IEntry connection{};
    const uint32_t rc = RegCO_GetRun(SysId, &connection);
    SUPER_ASSERT(rc == QMV_OK, COMPONENT, 10, "A57A", SUPER_HALT_TASK, "Bad RegCO_GetRun for %s", SysId);
    const char *remote = connection.RemoteCodePageTR;
    // With both names unchanged a repeated call ends here and opens nothing.
    if (std::strcmp(pages.Local, local) == 0 && std::strcmp(slot.Remote, remote) == 0) return 0;
    if (slot.LocalToRemote != SUPOS_ICNV_INVALID || slot.RemoteToLocal != SUPOS_ICNV_INVALID) {
        SUPER_ASSERT(slot.LocalToRemote != SUPOS_ICNV_INVALID, COMPONENT, 11, "A57A", SUPER_HALT_TASK,
                     "Attempt to close an invalid l->r code page desc.");
        SUPER_ASSERT(slot.RemoteToLocal != SUPOS_ICNV_INVALID, COMPONENT, 12, "A57A", SUPER_HALT_TASK,
                     "Attempt to close an invalid r->l code page desc.");
        SupOS_IcnvClose(slot.LocalToRemote);
        SupOS_IcnvClose(slot.RemoteToLocal);
        slot.LocalToRemote = slot.RemoteToLocal = SUPOS_ICNV_INVALID;
    }
    // The names are cleared before the open and stored only after it succeeds, so a failed open is
    // tried again by the next call instead of passing the comparison above without converters.
    slot.Remote[0] = '\0';
    pages.Local[0] = '\0';
    if (std::strcmp(local, remote) != 0 &&
        SupOS_ExtdIConvInit(local, remote, &slot.LocalToRemote, &slot.RemoteToLocal) != 0) {
        // Both are reset whatever the failed call left in them, as the next set-up closes any
        // descriptor that is not invalid.
        slot.LocalToRemote = slot.RemoteToLocal = SUPOS_ICNV_INVALID;
        return COMTR_RC_CONVERTER;
    }
    SupOS_CopyText(pages.Local, sizeof pages.Local, local);
    SupOS_CopyText(slot.Remote, sizeof slot.Remote, remote);
    return 0;
}

// Transforms 1 and 3 convert outward, 2 and 4 inward. The result is SUPOS_ICNV_INVALID when the
// names are equal, so ComTR_XformXlatReq tells beforehand whether there is a converter to use.
KOVA_EXPORT SupOS_Icnv ComTR_XformGetIConv(uint16_t XformNumber) {
    switch (XformNumber) {
    case 1:
        return pages.A.LocalToRemote;
    case 2:
        return pages.B.RemoteToLocal;
    case 3:
        return pages.B.LocalToRemote;
    case 4:
        return pages.A.RemoteToLocal;
    default:
        SUPER_ABEND_TASK("(XformNumber >= 1 && XformNumber <= 4)", COMPONENT, 13, "Bad XformNumber %d",
                         int32_t(XformNumber));
        return SUPOS_ICNV_INVALID;
    }
}

// Points into the slot itself, so the text changes with the next set-up or end. A number other
// than 1 or 4 reads slot B, with no abend for a bad one.
KOVA_EXPORT const char *ComTR_XformGetRemCodePage(uint16_t XformNumber) {
    return slotOf(XformNumber).Remote;
}

KOVA_EXPORT const char *ComTR_XformLocalCodePage(void) {
    return pages.Local;
}

// Compares the stored names only; before a set-up both are empty and the answer is 0.
KOVA_EXPORT int32_t ComTR_XformXlatReq(uint16_t XformNumber) {
    return std::strcmp(pages.Local, ComTR_XformGetRemCodePage(XformNumber)) != 0 ? 1 : 0;
}

// Probes the converter with one byte: 0x50 is P in ASCII, which stays 0x50 towards an ASCII-based
// set but becomes 0xD7 in EBCDIC. A failed conversion, or one that does not yield exactly one
// byte, gives COMTR_RC_EXIT.
KOVA_EXPORT uint32_t ComTR_XformWhatCharSets(SupOS_Icnv Converter) {
    const char in = 0x50;
    char out = 0;
    uint16_t n = 0;
    if (SupOS_ExtdIConv(Converter, &in, 1, &out, 1, &n) != 0 || n != 1) return COMTR_RC_EXIT;
    return out == 0x50 ? COMTR_CHARSET_ASCII : COMTR_CHARSET_EBCDIC;
}

// Invalid descriptors are passed over and closed ones reset, so a second call does nothing and a
// later set-up opens new ones.
KOVA_EXPORT void ComTR_XformEndIConv(void) {
    for (Slot *slot : {&pages.A, &pages.B}) {
        if (slot->LocalToRemote != SUPOS_ICNV_INVALID) SupOS_IcnvClose(slot->LocalToRemote);
        if (slot->RemoteToLocal != SUPOS_ICNV_INVALID) SupOS_IcnvClose(slot->RemoteToLocal);
        *slot = Slot{"", SUPOS_ICNV_INVALID, SUPOS_ICNV_INVALID};
    }
    pages.Local[0] = '\0';
}

// Target always receives two bytes: those of Source in a routed task, zeros in another task or
// outside one.
KOVA_EXPORT void ComTR_XformGetCGC(const uint8_t *Source, uint8_t *Target) {
    const TCA *tca = TasTA_MyTCA();
    const ComSU_BET *bet = tca != nullptr ? &tca->Task.TCA_ComSUBET : nullptr;
    if (bet != nullptr && bet->BackEnd != 0 && bet->Kind == 1)
        std::memcpy(Target, Source, 2);
    else
        Target[0] = Target[1] = 0;
}
