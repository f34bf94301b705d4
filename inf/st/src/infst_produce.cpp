// A production run: under the region's production mutex, a header, per selected category its section
// records and the records its producers write, and a trailer, appended to the statistics file; or the
// producers' records alone in the task's buffer.
#include "inf/st/src/infst_int.h"

#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "sup/er/super_retry.h"
#include "sup/os/supos_security.h"
#include "msg/msgids.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A record of the production itself: no name, at most one time item.
uint32_t ownRecord(uint32_t type, uint32_t timeItem) {
    InfST_Record r{};
    r.Title = InfST_TypeTitle(type);
    InfST_Context *c = InfST_TaskContext();
    // InfST_Write stamps the context's RecordId into the record, so it has to be set before the
    // write. It stays set afterwards, which is why runProducer puts the row's id back.
    c->RecordId = type << 16;
    if (timeItem != 0) {
        uint32_t now = 0;
        r.ItemCount = 1;
        // When the clock cannot be read the record still carries one item, with the no-time id and
        // value 0, so its length does not change.
        if (InfST_Now(&now) == 0)
            r.Items[0] = {timeItem << 16, InfST_TypeTitle(timeItem), now};
        else
            r.Items[0] = {INFST_ITEM_NO_TIME << 16, InfST_TypeTitle(INFST_ITEM_NO_TIME), 0};
    }
    return InfST_Write(&r);
}

// Kinds 0 to 5 index the list, so its order is part of the interface; a larger kind gets the
// header of a plain request.
uint32_t headerType(uint32_t kind) {
    static const uint32_t TYPES[] = {INFST_TYPE_REQUESTED_RESET, INFST_TYPE_REQUESTED,
                                     INFST_TYPE_END_OF_DAY,      INFST_TYPE_INTERVAL,
                                     INFST_TYPE_UNSOLICITED,     INFST_TYPE_SHUTDOWN};
    return kind < 6 ? TYPES[kind] : INFST_TYPE_REQUESTED;
}

// One producer of a row: its section record for a file, then the producer under the row's record id.
uint32_t runProducer(const infst::ProducerRow &row, uint32_t token, uint32_t section, uint32_t format,
                     const char *key, uint32_t outputType, bool file) {
    const infst::Producer producer = infst::producerOf(token);
    // An empty slot counts as success and returns before the section record, so a category without
    // a producer in this format leaves no bare heading in the file.
    if (producer == nullptr) return QMV_OK;
    if (file) {
        const uint32_t rc = ownRecord(section, 0);
        if (rc != QMV_OK) return rc == QMV_ABEND ? rc : INFST_EWRITE;
    }
    // This must follow ownRecord, which left the section's type in RecordId; in the other order
    // the producer's records would be filed under the section type.
    InfST_TaskContext()->RecordId = row.RecordId;
    return producer(row.Title, format, key, outputType);
}

uint32_t runRows(uint32_t categories, uint32_t format, const char *key, uint32_t outputType, bool file) {
    const infst::ProducerRow *rows = infst::producerTable();
    for (uint32_t c = 0; c < INFST_CATEGORIES && rows != nullptr; ++c) {
        // Bit c selects row c: Categories 0x5 runs rows 0 and 2. Bits beyond the last category are
        // ignored.
        if ((categories & (1u << c)) == 0) continue;
        const infst::ProducerRow &row = rows[c];
        uint32_t rc = QMV_OK;
        if (format == INFST_FORMAT_SUMMARY || format == INFST_FORMAT_ALL_DETAILS) {
            // All details means the summary first and then the details, each under its own section
            // record and with its own format value. One detail runs without a summary, and an
            // unknown format runs nothing.
            rc = runProducer(row, row.Summary, INFST_TYPE_SECTION_SUMMARY, INFST_FORMAT_SUMMARY, key,
                             outputType, file);
            if (rc == QMV_OK && format == INFST_FORMAT_ALL_DETAILS)
                rc = runProducer(row, row.AllDetails, INFST_TYPE_SECTION_ALL, INFST_FORMAT_ALL_DETAILS, key,
                                 outputType, file);
        } else if (format == INFST_FORMAT_ONE_DETAIL) {
            rc = runProducer(row, row.OneDetail, INFST_TYPE_SECTION_ONE, INFST_FORMAT_ONE_DETAIL, key,
                             outputType, file);
        }
        if (rc != QMV_OK) return rc;
    }
    return QMV_OK;
}

// Closes the production's file: QMV_OK, or QMV_ABEND (AKCS) when transient errors outlasted the retries.
uint32_t closeFile(InfST_Context &c) {
    const int fd = c.Fd;
    // The context gives up the descriptor before the close, so no path out of here leaves it
    // holding a number that may already belong to another file.
    c.Fd = -1;
    // A close that fails has released the descriptor on Linux: retrying would close another one.
    if (::close(fd) == 0 || errno == EINTR) return QMV_OK;
    const int err = errno;
    // A close can be the first call to report that earlier writes failed, for example on a full
    // disk. These two errors are returned as a stored abend code; others go to the task abend
    // below.
    if (err == EIO || err == ENOSPC) {
        SupER_StoreAbend(SupER_StrToAb("AKCS", 0));
        return QMV_ABEND;
    }
    SUPER_ABEND_TASK("(OS_Ret == 0)", infst::COMPONENT, 20, "close failed: '%d'", err);
    return QMV_ABEND;
}

uint32_t produceToFile(InfST_Context &c, uint32_t categories, uint32_t format, const char *key,
                       uint32_t outputType, uint32_t kind) {
    const char *path = infst::running->Path;
    int fd = -1;
    const int err = SupER_RetryTransient([&] {
        // Append mode puts each production behind the earlier ones; emptying the file is left to
        // InfST_InitFile.
        fd = SupOS_open(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
        return fd >= 0;
    });
    // The retry helper gives -1 when transient errors persisted, and otherwise 0 or the error
    // number of a lasting failure, which is logged and returned as INFST_EOPEN.
    if (err == -1) {
        SupER_StoreAbend(SupER_StrToAb("AKCS", 0));
        return QMV_ABEND;
    }
    if (err != 0) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV051005E, 21, path);
        return INFST_EOPEN;
    }
    // Both fields must be set before the header: InfST_Write sends records to Fd and adds their
    // bytes to UsedLength, which here counts this production only.
    c.Fd = fd;
    c.UsedLength = 0;
    const uint32_t type = headerType(kind);
    if (uint32_t rc = ownRecord(type, INFST_ITEM_START_TIME); rc != QMV_OK) {
        closeFile(c);
        return rc == QMV_ABEND ? rc : INFST_EWRITE;
    }
    // A failing producer ends the production without a trailer. The file is closed, and the
    // producer's code is returned rather than the result of the close.
    if (uint32_t rc = runRows(categories, format, key, outputType, true); rc != QMV_OK) {
        closeFile(c);
        return rc;
    }
    if (uint32_t rc = ownRecord(INFST_TYPE_TRAILER, INFST_ITEM_END_TIME); rc != QMV_OK) {
        closeFile(c);
        return rc == QMV_ABEND ? rc : INFST_EWRITE;
    }
    return closeFile(c);
}

uint32_t produceToBuffer(InfST_Context &c, uint32_t categories, uint32_t format, const char *key,
                         uint32_t outputType) {
    // The buffer belongs to the task and is kept between productions, so a later run reuses it at
    // whatever size it has grown to.
    if (!c.Buffer) {
        void *buffer = nullptr;
        const uint32_t size = InfST_Region()->BufferSize;
        if (StoTA_TaskPrivateAllocate(nullptr, size, 0, 0, &buffer, 0, infst::COMPONENT) != QMV_OK) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV051001E, 22);
            return INFST_ENOSTORAGE;
        }
        c.Buffer = buffer;
        c.BufferSize = size;
    }
    // The first four bytes hold the number of records, which toBuffer increases, and the records
    // start at offset 4. Resetting these two values discards the previous run's contents.
    std::memset(c.Buffer.get(), 0, sizeof(uint32_t));
    c.UsedLength = sizeof(uint32_t);
    const uint32_t rc = runRows(categories, format, key, outputType, false);
    // The address is handed over only after the rows have run, because growing the buffer may move
    // it. It is set even if a producer failed, but not when the first allocation did.
    infst::running->Buffer = c.Buffer.get();
    return rc;
}

} // namespace

namespace infst {

// It is non-null only while InfST_ProduceStats holds the production mutex; InfST_Write takes the
// destination's kind and path from it.
InfST_Destination *running = nullptr;

} // namespace infst

KOVA_EXPORT uint32_t InfST_ProduceStats(uint32_t Categories, uint32_t Format, const char *Key,
                                        uint32_t OutputType, uint32_t Kind, InfST_Destination *Dest) {
    InfST_Context *c = InfST_TaskContext();
    if (Dest == nullptr || c == nullptr)
        SUPER_ABEND_TASK("Dest != NULL", infst::COMPONENT, 23, "No statistics destination or task");
    InfST_RegionArea *region = InfST_Region();
    // The mutex lies in the region area, so productions of different processes take turns; it must
    // be initialised before the hold below.
    SupPR_MutexInitOnce(&region->ProductionMutex, SUPPR_MUTEXTYPE_NONCRUCIAL,
                        InfST_RegionArea::ProductionMutexSignature);
    SupPR_MutexHold held(&region->ProductionMutex);
    // The production ends on every way out, a producer's abend included, before the mutex goes.
    struct Ended {
        InfST_Context *c;
        ~Ended() {
            infst::running = nullptr;
            c->Destination = 0;
        }
    } ended{c};
    // This has to precede the production calls, since produceToFile reads the path from it and
    // InfST_Write chooses the output by its kind.
    infst::running = Dest;
    c->Destination = RegionWord(Dest);
    uint32_t rc = QMV_ABEND;
    if (Dest->Kind == INFST_DEST_FILE)
        rc = produceToFile(*c, Categories, Format, Key, OutputType, Kind);
    else if (Dest->Kind == INFST_DEST_BUFFER)
        rc = produceToBuffer(*c, Categories, Format, Key, OutputType);
    else
        SUPER_ABEND_TASK("Dest->Kind is INFST_DEST_FILE or INFST_DEST_BUFFER", infst::COMPONENT, 24,
                         "Invalid destination for statistics");
    return rc;
}
