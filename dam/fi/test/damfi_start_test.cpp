// File control's region start over definitions the store installed with file control's callbacks bound, as
// the main region process installs them: each file's mutex and open condition is on its chain once, and
// every chain still ends (a record made twice links its chain into a ring, which the next walk after a
// dead process never leaves).
#include "dam/fi/test/damfi_region.h"

#include "kon/co/conco_rca.h"

using namespace fctest;

namespace damfi_start_test {

class DamFIStart : public FileControl {};

// The records of chain i from its head, with a bound: empty when the walk did not end or a record's Prev
// does not name the record before it.
std::vector<const SupPR_Mutex *> chain(uint32_t i) {
    std::vector<const SupPR_Mutex *> out;
    const SupPR_Mutex *before = &ConCO_RCAptr->MutexChainHeads[i];
    for (const SupPR_Mutex *m = before->Next.get(); m != nullptr; before = m, m = m->Next.get()) {
        if (m->Prev.get() != before || out.size() > 100000) return {};
        out.push_back(m);
    }
    return out;
}

TEST_F(DamFIStart, EachFilesMutexAndOpenConditionIsOnItsChainOnceAndEveryChainEnds) {
    std::vector<const SupPR_Mutex *> all;
    for (uint32_t i = 0; i < SUPPR_MUTEX_CHAINS; ++i) {
        const std::vector<const SupPR_Mutex *> c = chain(i);
        EXPECT_FALSE(c.empty() && ConCO_RCAptr->MutexChainHeads[i].Next.get() != nullptr)
            << "chain " << i << " does not end where its links say";
        all.insert(all.end(), c.begin(), c.end());
    }
    for (const Def &d : definitions()) {
        const RegFI_IEntry *e = file(d.key);
        ASSERT_NE(e, nullptr) << d.key;
        EXPECT_EQ(std::count(all.begin(), all.end(), &e->FileMutex), 1) << d.key;
        EXPECT_EQ(std::count(all.begin(), all.end(), &e->OpenCond.Mutex), 1) << d.key;
    }
}

} // namespace damfi_start_test
