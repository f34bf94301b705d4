// Region for the conversion tests: region storage started for real, the code-set table built from the staged
// install tree's etc/ccsid.tbl (KOVAPATH, or the stage beside this test program), and helpers that open a
// conversion between two CCSIDs the way the converter selection does for host and PC code sets.
#pragma once

#include "sto/re/test/store_region.h"
#include "sup/os/supos_icnv.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace icnvtest {

// KOVAPATH names the stage when CTest runs us; run by hand, the stage lies beside the tests directory.
inline void useStage() {
    if (std::getenv("KOVAPATH") != nullptr) return;
    char exe[PATH_MAX] = {};
    if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return;
    std::string path(exe);
    path = path.substr(0, path.rfind('/')); // .../tests
    path = path.substr(0, path.rfind('/')) + "/stage";
    setenv("KOVAPATH", path.c_str(), 1);
}

inline uint32_t kindBit(int32_t kind) { return kind == 1 ? 1u : kind == 2 ? 2u : 4u; }

// The arguments of one host/PC conversion.
struct Pair {
    int32_t rc = 0;
    int32_t sbcs = 0, dbcs = 0, descriptor = 0;
    uint32_t flags = 0;
};

// The tables of a conversion between two code-set nodes of kinds 1 to 3.
inline Pair open(int32_t from, int32_t to) {
    Pair p;
    SupOS_IcnvControl *control = SupOS_IcnvControlBlock();
    SupOS_IcnvNode *s = SupOS_IcnvFindNode(control->Root, from), *t = SupOS_IcnvFindNode(control->Root, to);
    if (s == nullptr || t == nullptr) {
        p.rc = -61;
        return p;
    }
    p.flags = kindBit(s->Kind) | (kindBit(t->Kind) << 4);
    p.descriptor = s->Kind == 1 ? t->Descriptor : s->Descriptor;
    if (s->SbcsCCSID == t->SbcsCCSID)
        p.sbcs = SUPOS_TABLE_COPY;
    else
        p.rc = SupOS_GetTable(int32_t(t->SbcsCCSID), int32_t(s->SbcsCCSID), &p.sbcs, s->Kind, 0);
    if (p.rc == 0 && s->DbcsCCSID != 0) {
        if (t->DbcsCCSID == 0)
            p.dbcs = SUPOS_TABLE_NODBCS;
        else if (t->DbcsCCSID == s->DbcsCCSID)
            p.dbcs = SUPOS_TABLE_COPY;
        else
            p.rc = SupOS_GetTable(int32_t(t->DbcsCCSID), int32_t(s->DbcsCCSID), &p.dbcs, s->Kind, 0);
    }
    return p;
}

// A conversion's outcome: the result, the bytes produced, and how far the pointers moved.
struct Out {
    int32_t rc;
    std::string bytes;
    uint32_t consumed, produced;
};

inline Out convert(const Pair &p, const std::string &in, uint32_t targetLength) {
    std::string target(targetLength, '\x55');
    const char *src = in.data();
    char *tgt = target.data();
    uint32_t length = targetLength;
    Out o;
    o.rc = SupOS_CodeConv(&src, uint32_t(in.size()), &tgt, &length, p.sbcs, p.dbcs, p.flags, p.descriptor);
    o.consumed = uint32_t(src - in.data());
    o.produced = uint32_t(tgt - target.data());
    o.bytes = target.substr(0, length);
    return o;
}

// A started region with its code-set table built.
class IcnvRegionTest : public storetest::RegionStorageTest {
  protected:
    void SetUp() override {
        useStage();
        storetest::RegionStorageTest::SetUp();
        start();
        SupOS_IcnvInit();
        ASSERT_NE(SupOS_IcnvControlBlock(), nullptr);
    }
};

} // namespace icnvtest
