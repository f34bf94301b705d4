// The client-support area of the region control area: made at region start, its name generator seeded from
// the time, drawn by installs under its mutex, and written into system dumps.
#include "com/cl/comcl.h"

#include "inf/du/infdu.h"
#include "kon/co/conco.h"
#include "platform/toolkit/ombrix.h"
#include "sup/er/super.h"
#include "ter/sh/tersh.h"

#include <cstring>

namespace {

constexpr uint32_t COMPONENT = 42;
static_assert(sizeof(ComCL_SupportArea) <= sizeof(RCA::ComCL_RCA), "the area fits its place in the RCA");

// One character of the counter after c: A-Z, then 0-9, then A again (carry).
char next(char c, bool *carry) {
    *carry = false;
    if (c >= 'A' && c < 'Z') return char(c + 1);
    if (c == 'Z') return '0';
    if (c >= '0' && c < '9') return char(c + 1);
    *carry = true;
    return 'A';
}

uint32_t walk(int32_t) {
    return InfDU_Write(0xBC1, ComCL_Area(), sizeof(ComCL_SupportArea));
}

} // namespace

KOVA_EXPORT ComCL_SupportArea *ComCL_Area(void) {
    return reinterpret_cast<ComCL_SupportArea *>(ConCO_RCAptr->ComCL_RCA);
}

KOVA_EXPORT void ComCL_SeedNames(uint32_t TimeWord, char *Generator) {
    for (int i = 0; i < 3; ++i) {
        const uint32_t d = TimeWord % 36;
        TimeWord /= 36;
        Generator[i] = d < 26 ? char('A' + d) : char('0' + (d - 26));
    }
    Generator[3] = '\0';
}

KOVA_EXPORT void ComCL_Init(void) {
    if (ConCO_RCAptr->Perm.SizeofRCA != sizeof(RCA))
        SUPER_HALT_REGION_U5701("(ConCO_RCAptr->RCA_Perm.SizeofRCA == sizeof(*ConCO_RCAptr))", COMPONENT, 2,
                                "Mismatched RCA sizes");
    ComCL_SupportArea *a = ComCL_Area();
    std::memset(static_cast<void *>(a), 0, sizeof *a);
    drav_Time now{};
    drav_GetTime(&now);
    ComCL_SeedNames(uint32_t(now.tv_usec), a->NameGenerator);
    SupPR_MutexInit(&a->NameMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, ComCL_SupportArea::NameMutexSignature);
    SupPR_MutexInit(&a->SecondMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, ComCL_SupportArea::SecondMutexSignature);
}

KOVA_EXPORT uint32_t ComCL_GenerateName(const char *First, char *Name) {
    ComCL_SupportArea *a = ComCL_Area();
    // The old-style order advances the third character first.
    const bool thirdFirst = (TerSH_AutoinstallMode() & TERSH_AIMODE_OLD_NETNAMES) != 0;
    {
        SupPR_MutexHold hold(&a->NameMutex);
        std::memcpy(Name + 1, a->NameGenerator, 3);
        bool carry = true;
        for (int i = 0; i < 3 && carry; ++i) {
            char &c = a->NameGenerator[thirdFirst ? 2 - i : i];
            c = next(c, &carry);
        }
    }
    return std::strcmp(Name, First) == 0 ? COMCL_ENAMES_ROUND : 0;
}

KOVA_EXPORT uint32_t ComCL_Dump(int32_t Which) {
    if (Which == 1) return 0;
    if (const uint32_t rc = InfDU_Write(0xBC0, nullptr, 0)) return rc;
    return SupER_GuardedDump(walk, Which);
}
