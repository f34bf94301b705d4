// What intersystem support writes into dumps, and its consistency check. The dump reads the transport and
// the directory as they are, taking no mutex; the check holds the anchor chain's mutex and one tree mutex at
// a time, or the directory's, and logs QMV030007E when a tag or a tree link is wrong.
#include "com/su/src/comsu_xpint.h"

#include "inf/du/infdu.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

#include <cstddef>
#include <cstring>

namespace {

thread_local uint32_t lastWritten = 0; // the last record's code, what an interrupted dump returns

uint32_t write(uint16_t id, const void *data, uint32_t length) {
    return lastWritten = InfDU_Write(id, data, length);
}

uint32_t dumpQueue(const ComSU_XPQueue_t &q, uint16_t entryId) {
    for (uint16_t i = q.Take; i < q.Put && i < COMSU_XP_QUEUE_SLOTS; ++i) {
        const ComSU_XPQueueEntry_t &e = q.Entries[i];
        if (write(entryId, &e, sizeof e) != 0) continue;
        if (e.Buffer) write(uint16_t(entryId + 1), e.Buffer.get(), e.Length);
    }
    return 0;
}

uint32_t walk(int32_t part) {
    uint32_t rc = 0;
    if (part == 0) {
        if ((rc = write(2724, nullptr, 0)) != 0) return rc;
        const ComSU_RCASection &s = ConCO_RCAptr->ComSU_RCA;
        if ((rc = write(2725, s.Eyecatcher,
                        uint32_t(sizeof(ComSU_RCASection) - offsetof(ComSU_RCASection, Eyecatcher)))) != 0)
            return rc;
        if ((rc = ComSU_DumpXP()) != 0) return rc;
        return ComSU_DumpXD();
    }
    if ((rc = write(2721, nullptr, 0)) != 0) return rc;
    TCA *tca = TasTA_MyTCA();
    if (tca == nullptr) return 0;
    if ((rc = write(2722, &tca->Task.TCA_ComSUBET, 32)) != 0) return rc;
    return write(2723, &tca->Perm.ComSU, sizeof tca->Perm.ComSU);
}

int32_t dumpICB(ComSU_TreeNode_t *node, void *argument) {
    ComSU_DumpICB(reinterpret_cast<ComSU_XPICB_t *>(node), argument);
    return 0;
}

struct Check {
    uint32_t Number = 0;
};

int32_t introICB(ComSU_TreeNode_t *node, void *argument) {
    return ComSU_IntroICB(reinterpret_cast<ComSU_XPICB_t *>(node), &static_cast<Check *>(argument)->Number);
}

} // namespace

KOVA_EXPORT uint32_t ComSU_Dump(int32_t Part) {
    lastWritten = 0;
    const uint32_t rc = SupER_GuardedDump(walk, Part);
    return rc == SUPER_DUMP_EXCEPTION ? lastWritten : rc;
}

KOVA_EXPORT uint32_t ComSU_DumpXP(void) {
    const ComSU_XData_t *x = comsu_xp::xdata();
    if (x == nullptr) return 0;
    uint32_t rc = write(2726, x, sizeof *x);
    if (rc != 0) return rc;
    for (ComSU_XPListenerAnchor_t *a = x->Anchors.get(); a != nullptr; a = a->Next) {
        if ((rc = write(2727, a, sizeof *a)) != 0) return rc;
        ComSU_TreeNode_t *found = nullptr;
        ComSU_FindPartialKeyInTreeCB(a->Root, nullptr, 0, dumpICB, &found, nullptr);
    }
    return 0;
}

KOVA_EXPORT uint32_t ComSU_DumpICB(ComSU_XPICB_t *ICB, void *) {
    if (write(2728, ICB, sizeof *ICB) != 0) return 0;
    dumpQueue(ICB->A, 2729);
    dumpQueue(ICB->B, 2731);
    return 0;
}

KOVA_EXPORT uint32_t ComSU_DumpXD(void) {
    const ComSU_XData_t *x = comsu_xp::xdata();
    if (x == nullptr) return 0;
    for (ComSU_XDEntry_t *e = x->XDHead.get(); e != nullptr; e = e->Next)
        if (const uint32_t rc = write(2734, e, sizeof *e)) return rc;
    return 0;
}

KOVA_EXPORT int32_t ComSU_IntroICB(ComSU_XPICB_t *ICB, uint32_t *Check) {
    if (ComSU_IntroTreeNode(&ICB->Node) != QMV_OK) {
        *Check = 1;
        return 1;
    }
    if (std::memcmp(ICB->Tag, "QMV30XPI", 8) != 0) {
        *Check = 2;
        return 1;
    }
    return 0;
}

KOVA_EXPORT uint32_t ComSU_XPIntro(uint32_t) {
    ComSU_XData_t *x = comsu_xp::xdata();
    if (x == nullptr) return 0;
    if (std::memcmp(x->Tag, "QMV30XGD", 8) != 0) {
        InfTR_TraceErrorExit(30, __func__, COMSU_ECHECK & 0xFFFFu, 3);
        return COMSU_ECHECK;
    }
    uint32_t failed = 0;
    SupPR_MutexLockFP(&x->AnchorMutex);
    for (ComSU_XPListenerAnchor_t *a = x->Anchors.get(); a != nullptr && failed == 0; a = a->Next) {
        SupPR_MutexLockFP(&a->TreeMutex);
        if (std::memcmp(a->Tag, "QMV30XLD", 8) != 0) {
            failed = 4;
        } else {
            Check check;
            ComSU_TreeNode_t *found = nullptr;
            if (ComSU_FindPartialKeyInTreeCB(a->Root, nullptr, 0, introICB, &found, &check) != 0)
                failed = check.Number;
        }
        SupPR_MutexUnlockFP(&a->TreeMutex);
    }
    SupPR_MutexUnlockFP(&x->AnchorMutex);
    if (failed == 0) return 0;
    InfTR_TraceErrorExit(30, __func__, COMSU_ECHECK & 0xFFFFu, failed);
    return COMSU_ECHECK;
}

KOVA_EXPORT uint32_t ComSU_XDIntro(uint32_t) {
    ComSU_XData_t *x = comsu_xp::xdata();
    if (x == nullptr) return 0;
    uint32_t rc = 0;
    SupPR_MutexLockFP(&x->XDMutex);
    for (ComSU_XDEntry_t *e = x->XDHead.get(); e != nullptr && rc == 0; e = e->Next)
        if (std::memcmp(e->Tag, "QMV30XDE", 8) != 0) rc = COMSU_ECHECK;
    SupPR_MutexUnlockFP(&x->XDMutex);
    if (rc != 0) InfTR_TraceErrorExit(30, __func__, COMSU_ECHECK & 0xFFFFu, 2);
    return rc;
}

KOVA_EXPORT uint32_t ComSU_Introspect(uint32_t Level) {
    uint32_t rc = ComSU_XPIntro(Level);
    if (rc == 0) rc = ComSU_XDIntro(Level);
    if (rc == 0) return 0;
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV030007E, 1605);
    return COMSU_ECHECK;
}
