// The conversation layer in the region: its section of the region control area with the handle pool, local
// SNA's region state when the region defines an SNA listener, the default SNA mode, the RPC conversations'
// region state; and the section's check.
#include "com/dl/comdl.h"
#include "com/dl/src/comdl_int.h"

#include "com/rl/comrl_section.h"
#include "com/sn/comsn.h"
#include "kon/co/conco.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum : uint32_t {
    COMPONENT = 43,
};

} // namespace

ComDL_RCA_t &ComDL_Section() {
    // The section has no storage of its own: it is a view of the bytes the region control area
    // sets aside for it. The assertion keeps a grown ComDL_RCA_t from running past them.
    static_assert(sizeof(ComDL_RCA_t) <= sizeof(RCA::ComDL_RCA), "the section fits its place in the RCA");
    return *reinterpret_cast<ComDL_RCA_t *>(ConCO_RCAptr->ComDL_RCA);
}

KOVA_EXPORT void ComDL_RegionInit(void) {
    ComDL_RCA_t &s = ComDL_Section();
    std::memcpy(s.Eyecatcher, "QMV43RCA", 8);
    const uint16_t maxServer = ConCO_RCAptr->Perm.RegionRecord->MaxServer;
    StoRE_QCPool *pool = nullptr;
    // The pool starts with ten cells for each server and grows by one for each: with MaxServer 3
    // that is 30 cells first, then 3 at a time.
    uint32_t rc = StoRE_QCInit(10u * maxServer, sizeof(ComDL_HCB_t), maxServer, "QMV43HCB", &pool);
    if (rc == QMV_OK) {
        s.HandlePool = pool;
        // Local SNA is started only once the pool exists, and its result goes into the same rc, so
        // the one test below halts the region for either failure.
        if (ComSN_QueryLocalSNA() == 1) rc = SupOS_SNARegionInit();
    }
    if (rc != QMV_OK)
        SUPER_HALT_REGION_U5701("rc == QMV_OK", COMPONENT, 11, "ComDL_HCBRegionInit Out of Storage rc %x",
                                unsigned(rc));
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV043006I, 12);
    s.Initialised = 1;
    std::memset(s.DefaultSNAMode, 0, sizeof s.DefaultSNAMode);
    if (const char *mode = std::getenv("KOVA_SNA_DEFAULT_MODE"); mode != nullptr) {
        // The precision cuts the value at ten characters, so ABCDEFGHIJKL is kept as ABCDEFGHIJ;
        // the service mode names are compared with the cut value.
        std::snprintf(s.DefaultSNAMode, sizeof s.DefaultSNAMode, "%.10s", mode);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV043015I, 28, s.DefaultSNAMode);
        if (std::strcmp(s.DefaultSNAMode, "CPSVCMG") == 0 || std::strcmp(s.DefaultSNAMode, "SNASVCMG") == 0)
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV043016W, 29, s.DefaultSNAMode);
    }
    if (const uint32_t rl = ComRL_RegionInit(); rl != QMV_OK)
        SUPER_HALT_REGION_U5701("(rc == QMV_OK)", COMPONENT, 1, "ComDL_HCBRegionInit mutex failure rc %x",
                                unsigned(rl));
}

KOVA_EXPORT void ComDL_RegionCleanUp(void) {
    ComDL_RCA_t &s = ComDL_Section();
    // The parts end in the reverse of the order ComDL_RegionInit starts them. The null test on the
    // pool lets this run where none was made.
    ComRL_RegionCleanUp();
    SupOS_SNARegionCleanup();
    if (auto *pool = static_cast<StoRE_QCPool *>(s.HandlePool.get()); pool != nullptr)
        StoRE_QCTerm(pool, nullptr, nullptr, 1);
    s.HandlePool = nullptr;
    s.Initialised = 0;
}

KOVA_EXPORT uint32_t ComDL_Introspect(uint32_t) {
    if (std::memcmp(ComDL_Section().Eyecatcher, "QMV43RCA", 8) == 0) return 0;
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV043005E, 14);
    return COMDL_ECHECK;
}
