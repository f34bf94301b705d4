/*
 * Packs terminal details into the terminal shell's fixed-size wire form, and recognises the
 * sign-on and sign-off transactions by their ids.
 */
#include "com/tn/src/comtn_wire.h"
#include "com/tn/comtn.h"

#include "ter/sh/tersh.h"
#include "ter/sh/tersh_wire.h"

std::string ComTN_PackDetails(const ComTN_WireDetails &d) {
    TerSH_WireFields f{};
    // These pointers borrow from d's strings, which must stay unchanged until the pack call below.
    f.TranId = d.tranId.c_str();
    f.TermId = d.termId.c_str();
    f.NetName = d.netName.c_str();
    f.DeviceType = d.deviceType.c_str();
    f.NamePrefix = d.namePrefix.c_str();
    f.StringBinding = d.binding.c_str();
    f.ReqId = d.reqId.c_str();
    f.Protocol = d.install ? uint32_t(TERSH_WIRE_INSTALL_PROTOCOL) : 0u;
    f.Flags = (d.anyScreen ? uint32_t(TERSH_DETAILS_ANY_SCREEN) : 0u) |
              (d.signOnFirst ? uint32_t(TERSH_DETAILS_SIGNON_FIRST) : 0u);
    // The result has this fixed length and can hold NUL bytes, so its size() counts, not strlen.
    std::string w(TERSH_WIRE_SIZE, '\0');
    TerSH_PackDetails(&f, reinterpret_cast<uint8_t *>(w.data()));
    // An emulator shows no help of its own: the region shows it on the screen.
    w[TERSH_WIRE_CLIENT_WORD + 3] = 1;
    return w;
}

bool ComTN_IsSignOnTransaction(const std::string &tranId) {
    return tranId == "SGON" || tranId == "SGOF" || tranId == COMTN_SIGNOFF_TRANSACTION;
}
