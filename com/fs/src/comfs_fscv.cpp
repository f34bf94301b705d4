// A definition's loaded conversion template in dumps and in the region's self-check: the structures in
// chain order, the root first and each selection followed by its fields. Both walks stop after as many
// structures as the largest image holds, so a template overwritten in memory cannot hold them in a loop.
#include "com/fs/comfs.h"

#include "com/fs/src/comfs_wire.h"
#include "inf/du/infdu.h"
#include "pin/cv/pincv.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

using comfs::COMPONENT;

constexpr uint16_t DUMP_STRUCTURE = 2652, DUMP_FIELD = 2654;
constexpr uint32_t MOST_VISITS = PINCV_IMAGE_MAX / sizeof(KOVA_FSCV_ConvField) + 1;

template <typename T> const T *at(uint32_t word) {
    return reinterpret_cast<const T *>(uintptr_t(word));
}

// The template of an entry of definition class Class, or null when it has none to show. An unknown class
// abends the task.
const KOVA_FSCV_ConvInitial *templateOf(void *IEntry, int32_t Class) {
    const int32_t type = PinCV_TypeOfClass(Class);
    if (type < 0)
        SUPER_ABEND_TASK("Class is a class with conversion templates", COMPONENT, 4001,
                         "Don't know how to introspect this Reg Class");
    const PinCV_EntryWords w = PinCV_WordsOf(IEntry, type);
    if (*w.TemplateDefined == 0) return nullptr;
    return static_cast<const KOVA_FSCV_ConvInitial *>(w.Template->get());
}

// Visits the root, each selection and each of its fields in order while visit answers true.
template <typename Visit> void walk(const KOVA_FSCV_ConvInitial *root, Visit &&visit) {
    uint32_t visits = MOST_VISITS;
    if (!visit(root, PINCV_SIG_INITIAL, DUMP_STRUCTURE, uint32_t(sizeof *root))) return;
    for (const auto *s = at<KOVA_FSCV_ConvSelect>(root->FirstSelect); s != nullptr && visits-- > 0;
         s = at<KOVA_FSCV_ConvSelect>(s->Next)) {
        if (!visit(s, PINCV_SIG_SELECT, DUMP_STRUCTURE, uint32_t(sizeof *s))) return;
        for (const auto *f = at<KOVA_FSCV_ConvField>(s->FirstField); f != nullptr && visits-- > 0;
             f = at<KOVA_FSCV_ConvField>(f->Next))
            if (!visit(f, PINCV_SIG_FIELD, DUMP_FIELD, uint32_t(sizeof *f))) return;
    }
}

// The dump's walk takes its template from here: the guard calls a plain function.
thread_local const KOVA_FSCV_ConvInitial *dumped = nullptr;

uint32_t dumpWalk(int32_t) {
    uint32_t rc = QMV_OK;
    walk(dumped, [&](const void *p, const char *, uint16_t id, uint32_t length) {
        rc = InfDU_Write(id, p, length);
        return rc == QMV_OK;
    });
    return rc;
}

} // namespace

KOVA_EXPORT uint32_t ComFS_FSCVDump(const char *, void *IEntry, int32_t Class) {
    const KOVA_FSCV_ConvInitial *root = templateOf(IEntry, Class);
    if (root == nullptr) return QMV_OK;
    dumped = root;
    const uint32_t rc = SupER_GuardedDump(dumpWalk, 0);
    dumped = nullptr;
    return rc;
}

KOVA_EXPORT uint32_t ComFS_FSCVIntrospect(const char *, void *IEntry, int32_t, int32_t Class) {
    const KOVA_FSCV_ConvInitial *root = templateOf(IEntry, Class);
    if (root == nullptr) return QMV_OK;
    bool intact = true;
    walk(root, [&](const void *p, const char *signature, uint16_t, uint32_t) {
        intact = std::memcmp(p, signature, 8) == 0;
        return intact;
    });
    if (intact) return QMV_OK;
    SupER_Log(SUPER_CSMT, kova::msg::QMV027022E, 4002);
    return PINCV_EDAMAGED;
}
