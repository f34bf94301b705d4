// Statistics recording at region start: the region area's buffer size, the statistics file made empty, and
// the places of the region area and a task's context.
#include "inf/st/src/infst_int.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "platform/toolkit/ombrix.h"
#include "sup/er/super.h"
#include "sup/er/super_retry.h"
#include "sup/os/supos_security.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The section is the RCA field itself seen through a cast, so the sizes must match exactly; the
// context only has to fit into its field of the task control area.
static_assert(sizeof(InfST_Section) == sizeof(RCA::InfCS_RCA));
static_assert(sizeof(InfST_Context) <= sizeof(TCA_Task::InfST_Destination));

// The title of each record type 1-27.
constexpr uint32_t TITLES[INFST_TYPE_LAST] = {
    0x2CC0E000u, 0x2CC0F000u, 0x2CC10000u, 0x2CC11000u, 0x2CC12000u, 0x2CC13000u, 0x2CC14000u,
    0x2CC15000u, 0x2CC16000u, 0x2CC17000u, 0x2CC18000u, 0x2CC19000u, 0x2CC1A000u, 0x2CC1B000u,
    0x2CC04000u, 0x2CC07000u, 0x2CC09000u, 0x2CC06000u, 0x2CC05000u, 0x2CC08000u, 0x2CC0A000u,
    0x2CC03000u, 0x2CC01000u, 0x2CC02000u, 0x2CC0B000u, 0x2CC0C000u, 0x2CC0D000u,
};

} // namespace

// Types start at 1 and index the table one lower: 27 gives TITLES[26], while 0 and 28 give 0.
// Producer rows and time items take their titles from here too.
KOVA_EXPORT uint32_t InfST_TypeTitle(uint32_t t) {
    return t >= 1 && t <= INFST_TYPE_LAST ? TITLES[t - 1] : 0;
}

KOVA_EXPORT InfST_Section *InfST_StatisticsSection(void) {
    return reinterpret_cast<InfST_Section *>(ConCO_RCAptr->InfCS_RCA);
}

KOVA_EXPORT InfST_RegionArea *InfST_Region(void) {
    return &InfST_StatisticsSection()->Region;
}

// Seconds is written only on success; a return of -1 leaves the caller's value as it was.
KOVA_EXPORT int32_t InfST_Now(uint32_t *Seconds) {
    drav_Time now{};
    if (drav_GetTime(&now) != 0) return -1;
    // Before the region area exists the offset is 0. A negative offset works by unsigned
    // wraparound: a clock of 10000 with an offset of -3600 gives 6400.
    const int32_t offset = ConCO_RCAptr != nullptr ? InfST_StatisticsSection()->ClockOffset : 0;
    *Seconds = uint32_t(now.tv_sec) + uint32_t(offset);
    return 0;
}

KOVA_EXPORT InfST_Context *InfST_TaskContext(void) {
    if (TasTA_TheTCA == nullptr) return nullptr;
    return reinterpret_cast<InfST_Context *>(TasTA_TheTCA->Task.InfST_Destination);
}

// The region area must be in place, as its pointer is not tested here. A task's first buffer has
// this size until toBuffer raises it.
KOVA_EXPORT void InfST_Init(void) {
    InfST_Region()->BufferSize = INFST_BUFFER_STEP;
}

KOVA_EXPORT void InfST_InitFile(const char *Path, int32_t truncate) {
    int fd = -1;
    int err = SupER_RetryTransient([&] {
        // With truncate 0 existing records stay, and the call only proves that the file can be
        // opened or created.
        fd = SupOS_open(Path, O_WRONLY | O_CREAT | (truncate != 0 ? O_TRUNC : 0), 0600);
        return fd >= 0;
    });
    // A close that fails has released the descriptor on Linux: it is not tried again.
    if (err == 0 && ::close(fd) != 0 && errno != EINTR) err = errno;
    if (err == 0) return;
    char diagnosis[512];
    std::snprintf(diagnosis, sizeof diagnosis, "Failed to Open/Close the Statsfile (%s) RC(%#x) Status(%s)",
                  Path, unsigned(err), "");
    SupER_HaltWithMessage(__func__, __LINE__, kova::msg::QMV051004E, 30, "U5104", uint32_t(err), diagnosis,
                          nullptr);
}
