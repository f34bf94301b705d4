// The bind string that carries a listener's bind handle to the process it starts, and the callback such a
// process records in its information block.
#include "kon/co/conco.h"
#include "kon/co/conco_listn.h"
#include "kon/co/src/conco_int.h"

#include "base/functoken.h"
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Turns a bind handle into printable text and back, so that a listener can pass it to a process it
// starts through an environment variable. Each byte is XORed with a running byte, which then
// becomes the encoded byte XOR its index, so writer and reader must step it identically. The
// callback registration is separate and works on the caller's own block in the listener table.
KOVA_EXPORT void ConCO_EncodeBindString(const ConCO_BindHandle *handle, const char *region, char *out,
                                        uint32_t size) {
    uint8_t plain[sizeof(ConCO_BindHandle)];
    std::memcpy(plain, handle, sizeof plain);
    char text[CONCO_BIND_HEX_DIGITS + 1];
    uint8_t r = CONCO_BIND_SEED;
    for (uint32_t i = 0; i < sizeof plain; ++i) {
        // With the seed 0xA5, 'Q' (0x51) gives f4 and the running byte becomes 0xF4; 'M' (0x4D)
        // then gives b9.
        const uint8_t s = plain[i] ^ r;
        r = s ^ uint8_t(i);
        std::snprintf(text + 2 * i, 3, "%.2x", s);
    }
    std::snprintf(out, size, "%s%s", text, region != nullptr ? region : "");
}

KOVA_EXPORT uint32_t ConCO_DecodeBindString(const char *text, ConCO_BindHandle *handle, const char **region) {
    if (text == nullptr || std::strlen(text) < CONCO_BIND_HEX_DIGITS) return CONCO_RC_BAD_BIND;
    uint8_t plain[sizeof(ConCO_BindHandle)];
    uint8_t r = CONCO_BIND_SEED;
    for (uint32_t i = 0; i < sizeof plain; ++i) {
        const char *pair = text + 2 * i;
        unsigned value = 0;
        // A pair such as "4g" stops the parse after one character, so comparing the end pointer
        // rejects it.
        if (std::from_chars(pair, pair + 2, value, 16).ptr != pair + 2) return CONCO_RC_BAD_BIND;
        const uint8_t s = uint8_t(value);
        plain[i] = s ^ r;
        r = s ^ uint8_t(i);
    }
    if (std::memcmp(plain, "QMV10BIH", 8) != 0) return CONCO_RC_BAD_BIND;
    // Copied only after the signature matches, so a failed decode leaves the caller's handle and
    // region pointer untouched.
    std::memcpy(handle, plain, sizeof plain);
    if (region != nullptr) *region = text + CONCO_BIND_HEX_DIGITS;
    return 0;
}

KOVA_EXPORT uint32_t ConCO_RegisterCallBack(void (*callback)(int32_t)) {
    ConCO_PIBTable *t = ConCO_ListenerTable();
    if (t == nullptr) return CONCO_RC_NO_PIB;
    // Held across both the lookup and the store, so the block cannot leave the chains in between.
    SupPR_MutexLockFP(&t->Mutex);
    ConCO_PIB *pib = ConCO_FindPIB(uint32_t(getpid()), CONCO_PIB_BY_PID, nullptr);
    if (pib != nullptr) pib->Callback = KovaFT_TokenOf(callback);
    SupPR_MutexUnlockFP(&t->Mutex);
    return pib != nullptr ? 0u : uint32_t(CONCO_RC_NO_PIB);
}

KOVA_EXPORT uint32_t ConCO_PutProcessBindHandle(void) {
    ConCO_BindHandle handle = {};
    std::memcpy(handle.Signature, "QMV10BIH", sizeof handle.Signature);
    handle.MemKey = ConCO_MemKey;
    handle.ProcessType = SUPPR_PROCESSTYPE_OL;
    handle.RCAAddress = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ConCO_RCAptr));
    handle.TaskSharedBase = ConCO_TaskSharedPoolBase;
    handle.ParentPid = static_cast<uint32_t>(getpid());
    // Leaves room for a region name of 15 characters and the terminator.
    char text[CONCO_BIND_HEX_DIGITS + 16];
    ConCO_EncodeBindString(&handle, SupPR_GetNames(SUPPR_NAME_REGION), text, sizeof text);
    return setenv("KOVA_OL_BINDSTRING", text, 1) == 0 ? 0u : uint32_t(CONCO_RC_CREATE_FAILED);
}
