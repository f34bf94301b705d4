// The checks every file command shares: LENGTH and KEYLENGTH against the open file, a record identifier
// made of one repeated byte, the whole of a program area before the backend writes or reads it, and the
// mapping of the switch's return codes to EIBRESP.
#include "dam/fi/src/damfi_int.h"

#include "sup/er/super.h"

#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

using damfi::has;

namespace {

// This process's id for the probes, without a system call each time; a forked child takes its own.
std::atomic<pid_t> ownPid{0};

pid_t probePid() {
    pid_t pid = ownPid.load(std::memory_order_relaxed);
    if (pid == 0) {
        static const int registered = pthread_atfork(nullptr, nullptr, [] { ownPid.store(getpid()); });
        (void)registered;
        pid = getpid();
        ownPid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

// Whether [first, last] lies between this frame and the top of the calling thread's stack: the callers'
// frames, mapped and writable, so no probe is needed. A task on a stack of its own is probed.
__attribute__((noinline)) bool onOwnStack(uintptr_t first, uintptr_t last) {
    thread_local uintptr_t bottom = 0, top = 0;
    if (top == 0) {
        pthread_attr_t attr;
        void *base = nullptr;
        size_t size = 0;
        top = 1;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            if (pthread_attr_getstack(&attr, &base, &size) == 0 && base != nullptr) {
                bottom = reinterpret_cast<uintptr_t>(base);
                top = bottom + size;
            }
            pthread_attr_destroy(&attr);
        }
    }
    const uintptr_t frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return frame >= bottom && frame < top && first >= frame && last < top;
}

} // namespace

KOVA_EXPORT uint32_t DamFI_LengthValidate(PincaOptions *Opts, RegFI_IEntry *IEntry, TCA_Task *Task) {
    if (has(Opts, DAMFI_OPT_SET)) return QMV_OK;
    const DamFS_FileInfo &fi = damfi::info(IEntry);
    const bool length = has(Opts, DAMFI_OPT_LENGTH);
    if (fi.RecordFormat == DAMFS_RECORD_FORMAT_FIXED) {
        // A fixed record with another length is read or written all the same; the command ends LENGERR.
        if (length && Opts->Values.LENGTH.Half != int32_t(fi.MaxRecordLength))
            damfi::setResp(Task, DAMFI_RESP_LENGERR);
        return QMV_OK;
    }
    const bool write = Opts->Function == KOVA_FN_WRITE;
    if (!length && (write || has(Opts, DAMFI_OPT_INTO))) {
        damfi::setResp(Task, DAMFI_RESP_LENGERR);
        return QMV_CONDITION;
    }
    return QMV_OK;
}

KOVA_EXPORT uint32_t DamFI_KeyLenValidate(PincaOptions *Opts, RegFI_IEntry *IEntry, TCA_Task *Task) {
    if (!has(Opts, DAMFI_OPT_KEYLENGTH)) return QMV_OK;
    const int16_t keyLength = Opts->Values.KEYLENGTH.Half;
    const uint16_t fileKey = damfi::info(IEntry).KeyLen;
    const bool generic = has(Opts, DAMFI_OPT_GENERIC);
    if (generic && has(Opts, DAMFI_OPT_EQUAL) && keyLength == 0) {
        damfi::setResp(Task, DAMFI_RESP_NOTFND);
        return QMV_CONDITION;
    }
    if ((!generic && uint16_t(keyLength) != fileKey) ||
        (generic && (keyLength < 0 || keyLength >= fileKey))) {
        damfi::setResp(Task, DAMFI_RESP_INVREQ);
        return QMV_CONDITION;
    }
    return QMV_OK;
}

KOVA_EXPORT int32_t DamFI_CheckRid(const void *Buffer, uint8_t Value, int16_t Length) {
    const unsigned char *b = static_cast<const unsigned char *>(Buffer);
    for (int32_t i = 0; i < Length; ++i)
        if (b[i] != Value) return 0;
    return 1;
}

KOVA_EXPORT int32_t DamFI_AreaUsable(const void *Area, uint32_t Length, int32_t Write) {
    if (Length == 0) return 1;
    if (Area == nullptr) return 0;
    // The kernel copies through the page tables, so a bad page answers EFAULT instead of a fault in region
    // code; a write puts each probed byte back as it was read.
    constexpr uint32_t kPage = 4096, kBatch = 64;
    const uintptr_t first = reinterpret_cast<uintptr_t>(Area);
    const uintptr_t last = first + Length - 1;
    if (last < first) return 0;
    if (onOwnStack(first, last)) return 1;
    uintptr_t at = first;
    while (true) {
        iovec local[kBatch], remote[kBatch];
        uint8_t bytes[kBatch];
        uint32_t n = 0;
        for (; n < kBatch; ++n) {
            local[n] = {&bytes[n], 1};
            remote[n] = {reinterpret_cast<void *>(at), 1};
            if (at == last) {
                ++n;
                break;
            }
            const uintptr_t next = (at | (kPage - 1)) + 1;
            at = next > last || next < at ? last : next;
        }
        const pid_t self = probePid();
        if (process_vm_readv(self, local, n, remote, n, 0) != ssize_t(n)) return 0;
        if (Write && process_vm_writev(self, local, n, remote, n, 0) != ssize_t(n)) return 0;
        if (reinterpret_cast<uintptr_t>(remote[n - 1].iov_base) == last) return 1;
    }
}

KOVA_EXPORT uint32_t DamFI_FSErrorToResp(uint32_t Code, TCA_Task *Task) {
    struct Row {
        uint32_t code, resp;
    };
    static constexpr Row kRows[] = {
        {0x0C800001u, DAMFI_RESP_DUPKEY},  {0x0C800005u, DAMFI_RESP_ENDFILE},
        {0x0CA00002u, DAMFI_RESP_NOTFND},  {0x0CA00003u, DAMFI_RESP_ILLOGIC},
        {0x0CA00004u, DAMFI_RESP_IOERR},   {0x0CA00005u, DAMFI_RESP_ILLOGIC},
        {0x0CA00006u, DAMFI_RESP_INVREQ},  {0x0CA00007u, DAMFI_RESP_INVREQ},
        {0x0CA00009u, DAMFI_RESP_NOSPACE}, {0x0CA0000Au, DAMFI_RESP_DUPREC},
        {0x0CA0000Cu, DAMFI_RESP_LENGERR}, {0x0CA0000Du, DAMFI_RESP_ILLOGIC},
        {0x0CA0000Fu, DAMFI_RESP_IOERR},   {0x0CC00003u, DAMFI_RESP_LENGERR},
    };
    if (Code == 0x0CC00001u) { // the data store resolved a deadlock by rolling the work back
        damfi::setResp(Task, 0);
        return damfi::abend("AKCS");
    }
    uint32_t r = DAMFI_RESP_ILLOGIC;
    for (const Row &row : kRows)
        if (row.code == Code) r = row.resp;
    damfi::setResp(Task, r);
    return QMV_CONDITION;
}
