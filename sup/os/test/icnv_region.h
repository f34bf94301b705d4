// Region for the conversion tests: region storage started for real, the code-set table built from the staged
// install tree's etc/ccsid.tbl (KOVAPATH, or the stage beside this test program), and helpers that open a
// conversion between two CCSIDs of kinds 1 to 3 for the host/PC engine and run it.
#pragma once

#include "sto/re/test/store_region.h"
#include "sup/os/supos_alloc.h"
#include "sup/os/supos_icnv.h"

#include <cerrno>
#include <climits>
#include <iconv.h>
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

// The arguments of one host/PC conversion.
struct Pair {
    int32_t rc = 0;
    int32_t sbcs = 0, dbcs = 0, descriptor = 0;
    uint32_t flags = 0;
};

// The tables of a conversion between two code-set nodes of kinds 1 to 3, as the converter selection picks
// them (no defaults).
inline Pair open(int32_t from, int32_t to) {
    Pair p;
    SupOS_ConvSelection s{};
    p.rc = SupOS_OpenConversion(from, to, 0, &s);
    p.sbcs = s.Tables[0];
    p.dbcs = s.DbcsTable;
    p.descriptor = s.Descriptor;
    p.flags = s.Flags;
    return p;
}

// The system's iconv of the whole input, or "<refused>".
inline std::string sysConvert(const char *to, const char *from, const std::string &in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) return "<no converter>";
    std::string out(in.size() * 4 + 8, '\0');
    char *src = const_cast<char *>(in.data()), *dst = out.data();
    size_t srcLeft = in.size(), dstLeft = out.size();
    size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    if (rc != size_t(-1)) rc = iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    iconv_close(cd);
    if (rc != 0) return "<refused>";
    out.resize(size_t(dst - out.data()));
    return out;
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

// A conversion through a converter handle, iconv style: what was produced and what is left.
struct Through {
    int32_t rc;
    int error; // errno after the call (0 when the call set none)
    std::string bytes;
    uint32_t sourceLeft, targetLeft;
};

inline Through through(SupOS_Icnv handle, const std::string &in, uint32_t targetLength) {
    std::string target(targetLength, '\x55');
    const char *src = in.data();
    char *tgt = target.data();
    uint32_t sourceLeft = uint32_t(in.size()), targetLeft = targetLength;
    errno = 0;
    Through t;
    t.rc = SupOS_SafeIcnvCode(handle, &src, &sourceLeft, &tgt, &targetLeft);
    t.error = errno;
    t.bytes = target.substr(0, targetLength - targetLeft);
    t.sourceLeft = sourceLeft;
    t.targetLeft = targetLeft;
    return t;
}

// A started region with its code-set table built.
class IcnvRegionTest : public storetest::RegionStorageTest {
  protected:
    void SetUp() override {
        useStage();
        storetest::RegionStorageTest::SetUp();
        // Room for the larger Unicode and GB18030 tables.
        storetest::attached(1);
        RegRE_IEntry def = storetest::smallDefinition();
        def.MaxRegionPool = 16u << 20;
        int32_t memKey = -1;
        StoRE_Initialise(&def, &memKey);
        started_ = true;
        SupOS_IcnvInit();
        ASSERT_NE(SupOS_IcnvControlBlock(), nullptr);
    }
};

} // namespace icnvtest
