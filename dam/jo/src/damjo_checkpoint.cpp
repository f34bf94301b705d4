// Checkpoints and restart: the START_CKPT, INDV_CKPT and END_CKPT records the log daemon writes into the
// master log, the restart that finds the latest complete checkpoint, gives each registered module its
// data and rebuilds the list of server logs and the server-id pool, and the hand-over of the master log
// to the daemon.
#include "dam/jo/src/damjo_rl.h"

#include "inf/tr/inftr.h"
#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_idpool.h"
#include "tas/lu/taslu.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

// Goes in front of a module's data in its INDV_CKPT record. The restart looks the first word up
// among the registered modules and, when found, passes on what follows these 8 bytes, so size and
// field order are part of the log format.
struct IndividualPrefix {
    uint32_t ModuleId;
    uint32_t Reserved;
};

// Writes one record with no reserve length to the log of the given task area and hands any nonzero
// status to damjo::fail. The position of the record comes back in at; mode chooses between a
// buffered and a forced write.
void writeMaster(DamJO_TCA *own, uint32_t count, const void *const *buffers, const uint32_t *lengths,
                 uint32_t type, uint32_t mode, DamJO_LSN *at) {
    const uint32_t rc = DamJO_WriteLog(own->LogHandle, count, buffers, lengths, type, 0, mode, at);
    if (rc != 0)
        damjo::fail(kova::msg::QMV024051E, 0x400, "U2451", own->LogName, damjo::status(rc),
                    "Unexpected ret code received when writing to log file %s", own->LogName);
}

// Callers use the returned reference without a check, so an id that has no entry in the
// registration table halts the region here.
const damjo::ModuleFunctions &functionsOf(uint32_t moduleId) {
    const damjo::ModuleFunctions *f = damjo::moduleFunctions(moduleId);
    if (f == nullptr)
        SUPER_HALT_REGION_U5701("(ModuleFunctions != NULL)", KOVA_COMP_JO, 0x401,
                                "DamJO registration table corrupted!");
    return *f;
}

} // namespace

// Runs on the task whose own control area holds the open master log. The order is START_CKPT, one
// INDV_CKPT per module, a forced END_CKPT, then the restart record and last the truncation. A stop
// at any point before the restart record is written leaves it naming the previous checkpoint,
// whose records have not been cut yet.
KOVA_EXPORT void DamJO_Checkpoint(uint32_t type) {
    DamJO_RCA *a = damjo::rca();
    DamJO_TCA *own = damjo::ownTca();
    INFTR_EVENT(KOVA_COMP_JO, 0x89, sizeof type, &type);
    SupPR_MutexLockFP(&a->RsnMutex);
    // The start number and the list of server ids are taken under one hold of RsnMutex, so the
    // START_CKPT record describes a single moment.
    a->CkptStartRsn = a->CurrentRsn;
    // The record is plain words: the RSN, the type, then one word per server log. With two servers
    // that is 4 words, 16 bytes, which is how DamJO_ProcessStartCkpt takes it apart.
    std::vector<uint32_t> start = {a->CkptStartRsn, type};
    for (DamJO_LogName *e = a->LogNameList; e != nullptr; e = e->Next)
        start.push_back(e->AppSrvId);
    // The two leading words are not ids, so 4 words must match a LogNameListCount of 2.
    if (start.size() - 2 != a->LogNameListCount)
        SUPER_HALT_REGION_U5701("(Counted == LogNameListCount)", KOVA_COMP_JO, 0x402,
                                "LogNameListCount is inconsistent with its list");
    // The vector is a private copy, so the mutex need not be held during the log writes and the
    // module callbacks.
    SupPR_MutexUnlockFP(&a->RsnMutex);

    DamJO_LSN startLsn = {0, 0}, at = {0, 0};
    const void *startBuffer[1] = {start.data()};
    const uint32_t startLength[1] = {uint32_t(start.size() * 4)};
    // startLsn is kept to the end: it becomes the position in the restart record and the point of
    // truncation.
    writeMaster(own, 1, startBuffer, startLength, DAMJO_REC_START_CKPT, DAMJO_LOG_BUFFER, &startLsn);
    bool complete = true;
    for (uint16_t i = 0; i < a->ModulesCount && i < DAMJO_MAX_MODULES; ++i) {
        const uint32_t id = a->ModuleInfo[i].ModuleId;
        void *data = nullptr;
        uint32_t length = 0;
        int32_t freeIt = 0;
        const uint32_t rc = functionsOf(id).checkpoint(&data, &length, type, &freeIt);
        if (rc != 0) {
            const std::string ids = std::to_string(id), rcs = std::to_string(rc);
            damjo::warn(kova::msg::QMV024058W, 0x403, ids.c_str(), rcs.c_str());
            // One module's failure does not stop the others, and END_CKPT is still written, but
            // the restart record and the tail stay as they were. The next restart then uses the
            // last checkpoint that was complete.
            complete = false;
            continue;
        }
        const IndividualPrefix prefix = {id, 0};
        const void *buffers[2] = {&prefix, data};
        const uint32_t lengths[2] = {sizeof prefix, length};
        // A module without data still gets a record of the bare 8-byte prefix, because restart
        // treats a registered module with no record as an error.
        writeMaster(own, length > 0 && data != nullptr ? 2 : 1, buffers, lengths, DAMJO_REC_INDV_CKPT,
                    DAMJO_LOG_BUFFER, &at);
        // The module's storage is given back only after the write has taken its contents, and only
        // if the callback asked for that through freeIt.
        if (length != 0 && data != nullptr && freeIt != 0 && StoTA_Deallocate(data) != QMV_OK)
            SUPER_HALT_REGION_U5701("(Freed)", KOVA_COMP_JO, 0x404, "StoTA failed to free memory");
    }
    // The one forced write of the sequence. It must come before the restart record, which would
    // otherwise name a checkpoint whose end might not be on disk.
    writeMaster(own, 0, nullptr, nullptr, DAMJO_REC_END_CKPT, DAMJO_LOG_FORCE, &at);
    if (complete) {
        DamJO_RestartRecord record = {};
        std::snprintf(record.RunId, sizeof record.RunId, "%.21s", a->RunId);
        record.Lsn = startLsn;
        const uint32_t rc = DamJO_LogWriteRestart(own->LogHandle, &record, sizeof record);
        if (rc != 0)
            damjo::fail(kova::msg::QMV024006E, 0x405, "U2406", own->LogName, damjo::status(rc),
                        "Unable to write restart record to file %s", own->LogName);
        // Cutting before the restart record is replaced would remove the records the old one still
        // names. A failed cut is only a warning, since restart begins at the LSN in the restart
        // record and not at the tail.
        const uint32_t cut = DamJO_LogTruncate(own->LogHandle, startLsn, DAMJO_TAIL_INCLUSIVE);
        if (cut != 0) damjo::warn(kova::msg::QMV024065W, 0x406, own->LogName, damjo::status(cut));
        SupPR_MutexLockFP(&a->RsnMutex);
        // RSNs may have been given out while the records were written. If the start was 100 and
        // the counter now stands at 140, CkptEndRsn becomes 140 and LastCkptRsn 100.
        a->CkptEndRsn = a->CurrentRsn;
        a->LastCkptRsn = a->CkptStartRsn;
        SupPR_MutexUnlockFP(&a->RsnMutex);
    }
    INFTR_EVENT(KOVA_COMP_JO, 0x90, sizeof type, &type);
}

// Restores the state held in a START_CKPT record: the checkpoint RSNs, the list of server logs
// and, through typeOut, the checkpoint type. A record too short for the RSN or the type gives 0
// for it.
KOVA_EXPORT uint32_t DamJO_ProcessStartCkpt(const void *buffer, uint32_t length, uint32_t *typeOut) {
    DamJO_RCA *a = damjo::rca();
    const auto *words = static_cast<const uint32_t *>(buffer);
    const uint32_t rsn = length >= 4 ? words[0] : 0;
    a->CkptStartRsn = a->CkptEndRsn = a->LastCkptRsn = rsn;
    damjo::handover()->RestoredCkptRsn = rsn;
    // The new run's numbers continue after the checkpoint's: a record written before the first checkpoint
    // of this run must not read as older than it.
    if (DamJO_IsNewerRsn(rsn, a->CurrentRsn)) a->CurrentRsn = rsn;
    *typeOut = length >= 8 ? words[1] : 0;
    // Ids begin at the third word: a 16-byte record yields words 2 and 3. A trailing piece shorter
    // than 4 bytes is ignored.
    for (uint32_t at = 8; at + 4 <= length; at += 4)
        if (DamJO_AddIdToList(words[at / 4]) != QMV_OK)
            SUPER_HALT_REGION_U5701("(Added)", KOVA_COMP_JO, 0x407,
                                    "Failed to add log name to list off the RCA!");
    return QMV_OK;
}

// Needs the modules registered beforehand, as it calls each one's restore function. One cursor
// makes a single pass over the master log: first the checkpoint, then whatever was written after
// it. The log is opened and closed here, so the daemon can open it for itself later.
KOVA_EXPORT uint32_t DamJO_ProcessCheckpoints(int32_t *warmStart) {
    DamJO_RCA *a = damjo::rca();
    const std::string name = damjo::masterLogName();
    DamJO_LogHandle master = damjo::openLog(name.c_str(), kova::msg::QMV024050E, 0x410, "U2450",
                                            "Unable to open the master log file %s");
    DamJO_RestartRecord restart = {};
    uint32_t length = 0;
    uint32_t rc = DamJO_LogReadRestart(master, &restart, sizeof restart, &length);
    if (rc != 0)
        damjo::fail(kova::msg::QMV024007E, 0x411, "U2407", name.c_str(), nullptr,
                    "Unable to read re-start record from '%s', Reason '%s'", name.c_str(), damjo::status(rc));
    // A restart record must exist even if no checkpoint was ever taken; a null LSN in it says so.
    if (length != sizeof restart)
        SUPER_HALT_REGION_U5701("(Length == sizeof(RestartRecord))", KOVA_COMP_JO, 0x412,
                                "Bad length restart record in log %s", name.c_str());
    INFTR_EVENT(KOVA_COMP_JO, 0x85, 0, nullptr);
    // Stays set when this function returns; DamJO_RestartEnded clears it after the replay.
    damjo::handover()->Replaying = 1;
    damjo::handover()->RestoredCkptRsn = 0;
    std::snprintf(a->RunId, sizeof a->RunId, "%.21s", restart.RunId);

    DamJO_CursorDescriptor cursor;
    uint32_t type = 0;
    const auto failRead = [&](uint32_t status, uint32_t msn) {
        damjo::fail(kova::msg::QMV024009E, msn, "U2409", damjo::status(status), name.c_str(),
                    "An unexpected ret code was received whilst reading cursor for log file %s",
                    name.c_str());
    };
    if (DamJO_LsnIsNull(restart.Lsn)) {
        // With no checkpoint to begin from, the cursor covers the log from its tail, so the last
        // loop sees every NEW_JRNL and CLOSED_JRNL record still there. The type stays 0, which
        // gives no warm start.
        DamJO_OpenCursor(master, name.c_str(), DAMJO_LSN_TAIL, DAMJO_LSN_LAST, &cursor);
        // No checkpoint: every module still gets its call, with no data.
        for (uint16_t i = 0; i < a->ModulesCount && i < DAMJO_MAX_MODULES; ++i) {
            a->ModuleInfo[i].CheckpointFlag = 1;
            functionsOf(a->ModuleInfo[i].ModuleId).restore(nullptr, 0, 0);
        }
    } else {
        DamJO_OpenCursor(master, name.c_str(), restart.Lsn, DAMJO_LSN_LAST, &cursor);
        rc = DamJO_ReadCursor(&cursor);
        if (rc != 0) failRead(rc, 0x413);
        if (cursor.RecordType != DAMJO_REC_START_CKPT)
            damjo::fail(kova::msg::QMV024011E, 0x414, "U2411", name.c_str(), nullptr,
                        "The restart record of %s does not name a checkpoint", name.c_str());
        DamJO_ProcessStartCkpt(cursor.Buffer, cursor.RecordLength, &type);
        // Leaves the cursor just behind END_CKPT, where the last loop carries on. Any type other
        // than INDV_CKPT halts the region, so no other record may be written to the master log
        // between START_CKPT and END_CKPT.
        for (;;) {
            rc = DamJO_ReadCursor(&cursor);
            if (rc == DAMJO_LOG_END_OF_CURSOR || (rc == 0 && cursor.RecordType == DAMJO_REC_END_CKPT)) break;
            if (rc != 0) failRead(rc, 0x415);
            if (cursor.RecordType != DAMJO_REC_INDV_CKPT || cursor.RecordLength < 4)
                SUPER_HALT_REGION_U5701("(RecordType == INDV_CKPT)", KOVA_COMP_JO, 0x416,
                                        "DamJO checkpoint is corrupted!");
            const auto *bytes = static_cast<const uint8_t *>(cursor.Buffer);
            uint32_t first = 0;
            std::memcpy(&first, bytes, 4);
            uint16_t index = 0;
            uint32_t skip = 8;
            // Tells the two prefix forms apart by looking the id up. For module 3 the present form
            // has first word 0x00000003 and data at byte 8. The earlier form has 0x0003 in the
            // high half, for example 0x00030000, which is not a registered id as a whole, so the
            // shifted value is tried and data starts at byte 4.
            if (!DamJO_IsRegistered(first, &index)) {
                skip = 4; // the earlier form: the id in the high half of the first word
                if (!DamJO_IsRegistered(first >> 16, &index))
                    SUPER_HALT_REGION_U5701("(Registered)", KOVA_COMP_JO, 0x417,
                                            "Owner of ckpt record not registered");
            }
            // The check in the loop guarantees only 4 bytes. Without this one, a 4-byte record of
            // the present form would make RecordLength - skip wrap to a huge length.
            if (cursor.RecordLength < skip)
                SUPER_HALT_REGION_U5701("(RecordLength >= prefix)", KOVA_COMP_JO, 0x418,
                                        "DamJO checkpoint is corrupted!");
            DamJO_ModuleInfo &m = a->ModuleInfo[index];
            // A second record for the same module would run its restore function twice.
            if (m.CheckpointFlag != 0)
                SUPER_HALT_REGION_U5701("(!CheckpointFlag)", KOVA_COMP_JO, 0x419,
                                        "Previous checkpoint record already found for module");
            m.CheckpointFlag = 1;
            functionsOf(m.ModuleId).restore(bytes + skip, cursor.RecordLength - skip, type);
        }
        // Catches a module that is registered now but was absent from the checkpoint, as well as a
        // log that ended before that module's record.
        for (uint16_t i = 0; i < a->ModulesCount && i < DAMJO_MAX_MODULES; ++i)
            if (a->ModuleInfo[i].CheckpointFlag == 0) {
                const std::string id = std::to_string(a->ModuleInfo[i].ModuleId);
                damjo::fail(kova::msg::QMV024019E, 0x41A, "U2419", id.c_str(), nullptr,
                            "Missing checkpoint data for module %s", id.c_str());
            }
    }
    *warmStart = type == 1 ? 1 : 0;
    // The rest of the log: the server logs registered and given up since.
    UniqIdPool pool = {};
    bool poolSeen = false;
    // Replays list changes in log order, so an id added and later closed ends up off the list.
    // Records of other types are passed over.
    for (;;) {
        rc = DamJO_ReadCursor(&cursor);
        if (rc == DAMJO_LOG_END_OF_CURSOR) break;
        if (rc != 0) failRead(rc, 0x41B);
        if (cursor.RecordType != DAMJO_REC_NEW_JRNL && cursor.RecordType != DAMJO_REC_CLOSED_JRNL) continue;
        if (cursor.RecordLength < 4) continue;
        const auto *bytes = static_cast<const uint8_t *>(cursor.Buffer);
        uint32_t id = 0;
        std::memcpy(&id, bytes, 4);
        const uint32_t imageLength = cursor.RecordLength - 4;
        if (cursor.RecordType == DAMJO_REC_NEW_JRNL) {
            DamJO_AddIdToList(id);
            // A full record is the 4-byte id and the 92-byte pool header. The short form needs 84
            // bytes because its five words start at 64 and take 20; they land at 68-87 of the pool
            // image, inside its 92 bytes.
            if (cursor.RecordLength == DAMJO_JRNL_RECORD_SIZE) {
                std::memcpy(&pool, bytes + 4, sizeof pool);
                poolSeen = true;
            } else if (cursor.RecordLength >= 84) {
                // The short form: only the pool's five state words, at 64-80 of the record.
                std::memcpy(reinterpret_cast<uint8_t *>(&pool) + 68, bytes + 64, 20);
                poolSeen = true;
            }
        } else {
            DamJO_DelIdFromList(id);
            if (imageLength >= sizeof pool) {
                std::memcpy(&pool, bytes + 4, sizeof pool);
                poolSeen = true;
            }
        }
    }
    // Each image overwrites the one before, so the pool gets the latest state. If no record
    // carried one, the pool is not touched.
    if (poolSeen) TasLU_RecoverUniqIdPoolState(&pool);
    DamJO_CloseCursor(&cursor);
    rc = DamJO_LogClose(master);
    if (rc != 0) damjo::warn(kova::msg::QMV024061W, 0x41C, name.c_str(), damjo::status(rc));
    INFTR_EVENT(KOVA_COMP_JO, 0x86, 0, nullptr);
    return QMV_OK;
}

KOVA_EXPORT void DamJO_RestartEnded(void) {
    DamJO_RCA *a = damjo::rca();
    if (a == nullptr) return;
    // The release order lets a process that reads 0 with acquire order also see everything this
    // one wrote before.
    __atomic_store_n(&damjo::handover()->Replaying, 0, __ATOMIC_RELEASE);
    // The replayed units of work are resolved: a checkpoint holds what they left. The daemon may not be
    // ready yet (a cold start ends here at once); it finds the request in its loop.
    SupPR_MutexLockFP(&a->LogMutex);
    a->CheckpointRequested = 1;
    SupPR_DoCondWakeup(&a->DaemonCondition, 0, 1);
    SupPR_MutexUnlockFP(&a->LogMutex);
}

// Blocks, with no time limit, until the daemon waits for work, and then tells it that the master
// log is free. The caller must have closed its own handle first, as DamJO_ProcessCheckpoints does.
KOVA_EXPORT void DamJO_ReleaseMasterLog(void) {
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV024080I, 0x420);
    DamJO_RCA *a = damjo::rca();
    SupPR_MutexLockFP(&a->LogMutex);
    // The mutex guards the daemon's flags, so it is dropped during each one-second sleep; holding
    // it would keep the daemon from ever reporting that it waits.
    while (a->DaemonWaiting == 0) {
        SupPR_MutexUnlockFP(&a->LogMutex);
        sleep(1);
        SupPR_MutexLockFP(&a->LogMutex);
    }
    // Set before the wake-up and under the mutex: ReplyCondition is shared with the requesters, so
    // a woken task has to look at this word to know whether the wake-up was meant for it.
    damjo::handover()->MasterReleased = 1;
    SupPR_DoCondWakeup(&a->ReplyCondition, 1, 1);
    SupPR_MutexUnlockFP(&a->LogMutex);
}
