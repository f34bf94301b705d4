// Loading a definition's conversion template: under the template mutex and the entry's lock, the ".cnv"
// file under the region's database directory is read in two reads (header, image) into task-shared
// storage, checked and relocated there, and attached to the entry. A failure leaves nothing allocated and
// the entry as it was, so the next conversion tries again.
#include "pin/cv/pincv.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "reg/dc/regdc.h"
#include "pin/cv/src/pincv_int.h"
#include "sto/re/store.h"
#include "sup/os/supos_locale.h"
#include "sup/os/supos_security.h"
#include "sup/pr/suppr_names.h"
#include "msg/msgids.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using pincv::COMPONENT;

constexpr const char *CLASS_DIRECTORY[] = {"FD", "TDD", "TSD", "TD", "TD", "PD"};

// The text of a system error, or "" when there is none.
struct ErrorText {
    explicit ErrorText(int error) {
        if (error == 0 || SupOS_GetErrorString(error, text, sizeof text) != 0) text[0] = '\0';
    }
    char text[256];
};

// Reads exactly length bytes: false on a short read (errno 0) or an error.
bool readFully(int fd, void *to, uint32_t length) {
    auto *p = static_cast<uint8_t *>(to);
    while (length > 0) {
        const ssize_t n = read(fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = 0;
            return false;
        }
        p += n;
        length -= uint32_t(n);
    }
    return true;
}

// A template another user could have written or planted is not used.
int openTemplate(const char *path, struct stat *st) {
    const int fd = SupOS_open(path, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return -1;
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode) || st->st_uid != geteuid() ||
        (st->st_mode & S_IWOTH) != 0) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

// Reads, checks and relocates the file at path into a new block of task-shared storage: the root, or null
// after its message (nothing left allocated).
KOVA_FSCV_ConvInitial *load(const char *path, const char *name, int32_t type) {
    struct stat st;
    const int fd = openTemplate(path, &st);
    if (fd < 0) {
        const ErrorText e(errno);
        pincv::log(kova::msg::QMV002092E, 5001, path, e.text);
        return nullptr;
    }
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    PinCV_FileHeader h;
    if (!readFully(fd, &h, sizeof h)) {
        const ErrorText e(errno);
        pincv::log(kova::msg::QMV002093E, 5002, path, e.text);
        return nullptr;
    }
    if (h.Format != 0) {
        pincv::log(kova::msg::QMV002094E, 5003);
        return nullptr;
    }
    if (h.ResourceType != uint32_t(type)) {
        pincv::log(kova::msg::QMV002095E, 5004);
        return nullptr;
    }
    if (std::memcmp(h.ResourceName, name, strnlen(name, sizeof h.ResourceName)) != 0) {
        char header[9] = {};
        std::memcpy(header, h.ResourceName, 8);
        pincv::log(kova::msg::QMV002096E, 5005, path, header, name);
        return nullptr;
    }
    // An image the file cannot hold is a short read, found before any storage is taken for it.
    if (uint64_t(st.st_size) < sizeof h + uint64_t(h.ImageSize)) {
        pincv::log(kova::msg::QMV002093E, 5006, path, "");
        return nullptr;
    }
    // The block begins with a copy of the root, wherever the file put it, so that the root the entry holds
    // is the block that is freed; the image follows it.
    void *block = nullptr;
    if (h.ImageSize == 0 || h.ImageSize > PINCV_IMAGE_MAX ||
        StoRE_TaskSharedAllocate(sizeof(KOVA_FSCV_ConvInitial) + h.ImageSize, nullptr, &block, 0,
                                 COMPONENT) != QMV_OK) {
        pincv::log(kova::msg::QMV002089E, 5007);
        return nullptr;
    }
    auto *root = static_cast<KOVA_FSCV_ConvInitial *>(block);
    uint8_t *image = static_cast<uint8_t *>(block) + sizeof *root;
    uint32_t rootOffset = 0;
    bool ok = readFully(fd, image, h.ImageSize);
    if (!ok) {
        const ErrorText e(errno);
        pincv::log(kova::msg::QMV002093E, 5008, path, e.text);
    } else {
        ok = PinCV_RelocateImage(image, h.ImageSize, h.ImageBase, h.Root, RegionWordChecked(image), path,
                                 &rootOffset) != 0;
    }
    if (!ok) {
        (void)StoRE_TaskSHFree(block);
        return nullptr;
    }
    std::memcpy(static_cast<void *>(root), image + rootOffset, sizeof *root);
    return root;
}

SupPR_Mutex *templateMutex(const char *name) {
    SupPR_Mutex *m = &ConCO_RCAptr->ComLQ_TemplateMutex;
    SupPR_MutexInitOnce(m, SUPPR_MUTEXTYPE_NONCRUCIAL, name);
    return m;
}

} // namespace

SupPR_Mutex *PinCV_TemplateMutex(const char *Name) {
    return templateMutex(Name);
}

KOVA_EXPORT int32_t PinCV_TemplatePath(const char *RegionDir, int32_t ResType, const char *Name, char *Path) {
    const char *dir = CLASS_DIRECTORY[ResType];
    const size_t whole = std::strlen(RegionDir) + std::strlen("/database/") + std::strlen(dir) + 1 +
                         std::strlen(Name) + std::strlen(".cnv");
    if (whole > PINCV_PATH_MAX) return 0;
    const char *blank = std::strchr(Name, ' ');
    const int nameLength = int(blank != nullptr ? size_t(blank - Name) : std::strlen(Name));
    std::snprintf(Path, PINCV_PATH_MAX + 1, "%s/database/%s/%.*s.cnv", RegionDir, dir, nameLength, Name);
    return 1;
}

KOVA_EXPORT uint32_t PinCV_GetTemplate(const char *ResName, int32_t ResType, void **ppConvInitial) {
    INFTR_ENTRY(COMPONENT, "(%s %d)", ResName != nullptr ? ResName : "", ResType);
    if (ResName == nullptr) SUPER_ABEND_TASK("ResName != NULL", COMPONENT, 5020, "ResName is NULL");
    if (ppConvInitial == nullptr)
        SUPER_ABEND_TASK("ppConvInitial != NULL", COMPONENT, 5021, "ppConvInitial is NULL");
    const PinCV_ClassAccess *access = PinCV_AccessOf(ResType);
    if (access == nullptr)
        SUPER_ABEND_TASK("ResType is a known resource type", COMPONENT, 5022, "Unknown resource type");
    *ppConvInitial = nullptr;
    const SupPR_MutexHold hold(templateMutex(PinCV_MutexNames::LoaderSignature));
    void *entry = nullptr;
    if (access->GetPtrRun(ResName, &entry, REGDC_DELTAMODE_CANCEL) != QMV_OK || entry == nullptr) {
        pincv::log(kova::msg::QMV002090E, 5023, ResName, PinCV_ShortName(ResType));
        INFTR_RETURN_RC(PINCV_ELOAD);
    }
    const PinCV_EntryWords w = PinCV_WordsOf(entry, ResType);
    uint32_t rc = QMV_OK;
    // Another task may have loaded it while this one waited for the mutex.
    if (*w.TemplateDefined != 0 && !*w.Template) {
        char path[PINCV_PATH_MAX + 1];
        const char *regionDir = SupPR_GetNames(1);
        KOVA_FSCV_ConvInitial *root = nullptr;
        if (!PinCV_TemplatePath(regionDir != nullptr ? regionDir : "", ResType, ResName, path))
            pincv::log(kova::msg::QMV002091E, 5024, ResName);
        else
            root = load(path, ResName, ResType);
        if (root != nullptr) {
            if (ResType == PINCV_TSD) root->UseCount = 1;
            *w.Template = root;
        } else {
            rc = PINCV_ELOAD;
        }
    }
    *ppConvInitial = w.Template->get();
    (void)access->DeltaIEntry(entry, nullptr, REGDC_DELTAMODE_QUICK);
    INFTR_RETURN_RC(rc);
}
