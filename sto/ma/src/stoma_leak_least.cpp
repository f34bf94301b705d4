// A least body of the leak-debugging figure until the storage manager's own comes: the process heap and the
// open file descriptors are measured; the storage pools' figures read 0.
#include "sto/ma/stoma.h"

#include <atomic>
#include <dirent.h>
#include <malloc.h>

KOVA_EXPORT int32_t StoMA_GetLeakInfo(uint32_t type) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) KOVA_NOT_BUILT("StoMA_GetLeakInfo");
    if (type == STOMA_LEAK_HEAP) return int32_t(mallinfo2().uordblks);
    if (type != STOMA_LEAK_FDS) return 0;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr) return 0;
    int32_t n = 0;
    while (readdir(d) != nullptr)
        ++n;
    closedir(d);
    return n - 3; // ".", ".." and the directory's own descriptor
}
