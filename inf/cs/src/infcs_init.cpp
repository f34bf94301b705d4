// Statistics control at region start and shutdown: the settings (defaults at a cold start, the warm-start
// record at an auto start), the statistics file made absolute and emptied at a cold start, the first CAUT;
// the shutdown statistics; and the unsolicited statistics of a definition being deleted.
#include "inf/cs/src/infcs_int.h"

#include "base/procwords.h"
#include "inf/st/infst.h"
#include "kon/co/conco.h"
#include "kon/co/conco_rca.h"
#include "kon/ti/conti.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/os/supos_backup.h"
#include "sup/pr/suppr_names.h"
#include "msg/msgids.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

using namespace infcs;

constexpr char DEFAULT_FILE[] = "statsfile"; // under the data directory when StatFile is empty

// A relative StatFile is put under the region's data directory, cut to 255 bytes on a character boundary.
void makeStatFileAbsolute() {
    RegRE_IEntry *def = nullptr;
    uint32_t rc = RegRE_GetPtrRun(reinterpret_cast<void **>(&def), 1);
    if (rc == QMV_OK && def->StatFile[0] != '/') {
        std::string path = std::string(SupPR_GetNames(SUPPR_NAME_REGION_DATA)) + "/" +
                           (def->StatFile[0] != '\0' ? def->StatFile : DEFAULT_FILE);
        size_t n = std::min(path.size(), sizeof def->StatFile - 1);
        while (n > 0 && n < path.size() && (uint8_t(path[n]) & 0xC0) == 0x80)
            --n;
        std::memcpy(def->StatFile, path.data(), n);
        def->StatFile[n] = '\0';
    }
    const uint32_t released = rc == QMV_OK ? RegRE_DeltaRun(nullptr, 2) : rc;
    if (rc == QMV_OK) rc = released;
    SUPER_ASSERT(rc == QMV_OK, COMPONENT, 1, "A57A", SUPER_HALT_TASK,
                 "Region Record Acquistion/Save Failed RC(%#x)", unsigned(rc));
}

// A test pins the statistics clock's time of day at region start with KOVA_STATS_CLOCK=hh:mm:ss.
void pinClock() {
    InfST_Section *s = InfST_StatisticsSection();
    s->ClockOffset = 0;
    const char *pin = std::getenv("KOVA_STATS_CLOCK");
    unsigned h = 0, m = 0, sec = 0;
    if (pin == nullptr || std::sscanf(pin, "%2u:%2u:%2u", &h, &m, &sec) != 3 || h > 23 || m > 59 || sec > 59)
        return;
    s->ClockOffset = int32_t(h * 3600 + m * 60 + sec) - int32_t(timeOfDay());
}

// Copies of the statistics file that cold starts keep beside it.
constexpr size_t STATS_BACKUPS_KEPT = 10;

// The previous run's statistics, copied to a backup of their own before a cold start empties the file:
// false, with a console message, when they could not be (the file then keeps them).
bool backUpStatistics() {
    std::string backup;
    const int err = SupOS_BackUpFile(statFile(), STATS_BACKUPS_KEPT, &backup);
    if (err == 0 || err == ENOENT) return true;
    const size_t slash = backup.rfind('/');
    if (!backup.empty())
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV053016E, 10,
                  backup.c_str() + (slash == std::string::npos ? 0 : slash + 1), std::strerror(err));
    return false;
}

// The settings of a cold start.
void coldStart(InfCS_Control &c) {
    std::memset(static_cast<void *>(&c), 0, sizeof c);
    c.Recording = ConCO_RCAptr->Perm.RegionRecord->StatsRecord != 0 ? 1 : 0;
    c.Interval = {3, 0, 0};
    save(c);
    InfST_InitFile(statFile(), backUpStatistics() ? 1 : 0);
}

// Whether a time of the record is one SET STATISTICS could have stored.
bool valid(const InfCS_Time &t, int32_t isInterval) {
    if (t.Hours > 24 || t.Minutes > 59 || t.Seconds > 59) return false;
    const InfCS_Group g{INFCS_GIVEN_HOURS | INFCS_GIVEN_MINUTES | INFCS_GIVEN_SECONDS,
                        {},
                        int32_t(t.Hours),
                        int32_t(t.Minutes),
                        int32_t(t.Seconds)};
    InfCS_Time out{};
    return InfCS_ScanOptions(&g, isInterval, &out) == 1;
}

bool warmStart(InfCS_Control &c) {
    InfCS_Control image{};
    uint16_t length = sizeof image;
    // A record of the right length whose settings SET could not have made is as damaged as a short one.
    if (ConCO_RestRead(RESTART_MODULE, &image, &length) != QMV_OK || length != sizeof image ||
        image.Recording > 1 || !valid(image.Interval, 1) || !valid(image.EndOfDay, 0) ||
        !valid(image.LastReset, 0)) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV053012E, 2);
        return false;
    }
    std::memcpy(static_cast<void *>(&c), &image, sizeof c);
    std::memset(static_cast<void *>(&c.Mutex), 0, sizeof c.Mutex);
    return true;
}

} // namespace

namespace infcs {

InfCS_Control &area(uint32_t msn) {
    InfCS_Control *c = InfCS_Area();
    if (c == nullptr)
        SUPER_ABEND_TASK("(InfCS_Area() != NULL)", COMPONENT, msn, "Statistics control is not started");
    return *c;
}

uint32_t timeOfDay() {
    uint32_t now = 0;
    InfST_Now(&now);
    const std::time_t t = std::time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    return uint32_t(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) % DAY;
}

const char *statFile() {
    return ConCO_RCAptr->Perm.RegionRecord->StatFile;
}

uint32_t requestCAUT(uint32_t delay) {
    const uint32_t rc = ConTI_RequestRun("CAUT", nullptr, nullptr, 0, 0, delay, 2, nullptr);
    if (rc != QMV_OK) SupER_Log(SUPER_CONSOLE, kova::msg::QMV053007W, 3);
    return rc;
}

void save(const InfCS_Control &c) {
    const uint32_t rc = ConCO_RestWrite(RESTART_MODULE, &c, sizeof c);
    if (rc == QMV_OK) return;
    char diagnosis[64];
    std::snprintf(diagnosis, sizeof diagnosis, "Failed to save the InfCS warmstart data RC(%#x)",
                  unsigned(rc));
    SupER_HaltWithMessage(__func__, __LINE__, kova::msg::QMV053010E, 4, "U5310", rc, diagnosis, nullptr);
}

uint32_t produceAll(uint32_t outputType, uint32_t kind) {
    InfST_Destination d{INFST_DEST_FILE, statFile(), nullptr};
    return InfST_ProduceStats(INFST_ALL_CATEGORIES, INFST_FORMAT_ALL_DETAILS, nullptr, outputType, kind, &d);
}

} // namespace infcs

KOVA_EXPORT InfCS_Control *InfCS_Area(void) {
    if (ConCO_RCAptr == nullptr) return nullptr;
    return static_cast<InfCS_Control *>(InfST_StatisticsSection()->Control.get());
}

KOVA_EXPORT void InfCS_Init(void) {
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(InfCS_Control), "QMV53RCA", COMPONENT, &block) != QMV_OK)
        SUPER_HALT_REGION_U5701("(rc == 0)", COMPONENT, 5, "No region storage for statistics control");
    InfST_StatisticsSection()->Control = block;
    InfCS_Control &c = *static_cast<InfCS_Control *>(block);
    pinClock();
    makeStatFileAbsolute();
    if (ConCO_RCAptr->Perm.RegionRecord->StartType != 1 || !warmStart(c)) coldStart(c);
    SupPR_MutexInit(&c.Mutex, SUPPR_MUTEXTYPE_CRUCIAL, InfCS_Control::MutexSignature);
    c.Skip = 0;
    const uint32_t now = timeOfDay();
    c.LastReset = c.LastRun = timeOf(now);
    uint32_t next = 0, isEod = 0;
    const uint32_t delay = InfCS_NextRun(now, seconds(c.EndOfDay), seconds(c.Interval), &next, &isEod);
    c.Next = timeOf(next);
    c.NextIsEndOfDay = isEod;
    if (requestCAUT(delay) != QMV_OK) return;
    SupER_Log(SUPER_CONSOLE, c.Recording ? kova::msg::QMV053002I : kova::msg::QMV053003I, 7,
              int(c.Interval.Hours), int(c.Interval.Minutes), int(c.Interval.Seconds), int(c.EndOfDay.Hours),
              int(c.EndOfDay.Minutes), int(c.EndOfDay.Seconds));
}

KOVA_EXPORT void InfCS_Term(void) {
    if (InfCS_Area() == nullptr || ConCO_RCAptr->Perm.StartupComplete == 0) return;
    if (produceAll(INFST_OUTPUTTYPE_INTERVAL, INFST_KIND_SHUTDOWN) != QMV_OK)
        SupER_Log(SUPER_CSMT, kova::msg::QMV053008E, 8);
}

KOVA_EXPORT void InfCS_CollectUnsol(uint32_t Category, const char *Key) {
    const InfCS_Control *c = InfCS_Area();
    // Read without the mutex: a production that starts as recording is switched off is harmless.
    if (c == nullptr || c->Recording == 0 || InfST_TaskContext() == nullptr) return;
    InfST_Destination d{INFST_DEST_FILE, statFile(), nullptr};
    if (InfST_ProduceStats(Category, INFST_FORMAT_ONE_DETAIL, Key, INFST_OUTPUTTYPE_INTERVAL,
                           INFST_KIND_UNSOLICITED, &d) != QMV_OK)
        SupER_Log(SUPER_CSMT, kova::msg::QMV053006E, 9);
}
