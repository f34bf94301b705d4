// Direct reads of one record (slots 20 to 23): by key or generic key, by record number and by relative byte
// address, for READ and READ UPDATE. A read under WRITELOCK leaves the handle holding the record for update
// until it is rewritten, deleted or released.
#include "damfs_int.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstring>

// A record that was found counts as success even with a warning: a duplicate key or a cut record
// leaves the hold in place under WRITELOCK. Only the other codes give it back.
uint32_t DamFS_ReadByKey(DamFS_Handle *handle, uint16_t keyLen, const void *key, uint32_t selector,
                         uint32_t lock, uint32_t bufferLength, void *buffer, uint32_t *length) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(Handle %p, KLen %d Key %p, Selector %d, Lock %s, BuffLen %d)",
                static_cast<void *>(handle), int(keyLen), key, int(selector), damfs::lockText(lock),
                int(bufferLength));
    const MasterBlock *m = damfs::masterOf(handle);
    damfs::requireOrg(m, DAMFS_ACCESSORG_KSDS, "FileInfo->AccessOrg == DAMFS_ACCESSORG_KSDS",
                      "File must be KSDS");
    // Comes before any use of the descriptor, which an earlier operation may have marked as lost.
    if (const uint32_t rc = damfs::refresh(handle); rc != 0) INFTR_RETURN_RC(rc);
    // With a key length of 8, a keyLen of 9 is refused, 8 searches for the complete key and 5 for
    // a partial one.
    if (keyLen > m->FileInfo.KeyLen) INFTR_RETURN_RC(DAMFS_EBADREQUEST);
    // A handle holds one record for update at a time; the earlier hold must end first.
    if (handle->State == DAMFS_STATE_READUPDATE) INFTR_RETURN_RC(DAMFS_EINVREQ);
    // Set before the read, so the failure branch below has to undo it.
    if (lock == JORV_WRITELOCK) handle->State = DAMFS_STATE_READUPDATE;
    const jorv_key_t search{keyLen != m->FileInfo.KeyLen ? JORV_KEY_PARTIAL : JORV_KEY_COMPLETE,
                            {JORV_FORM_WHOLE, const_cast<void *>(key), keyLen, keyLen, 0, nullptr}};
    // Under Isolation 5 the server is asked for no lock, whatever the caller wanted. The handle
    // still counts as READUPDATE for a WRITELOCK read, which is the state DamFS_Rewrite insists
    // on.
    const uint32_t sent = m->Isolation == 5 ? uint32_t(JORV_NOLOCK) : lock;
    // Selector 0 accepts only an equal key; any other value takes the general read, whose
    // FOUND_AFTER answers are good results too.
    const uint32_t read = selector == 0
                              ? DamFS_KeyReadEqual(handle, &search, sent, 0, bufferLength, buffer, length)
                              : DamFS_KeyRead(handle, &search, sent, 0, bufferLength, buffer, length);
    uint32_t rc = 0;
    switch (read) {
    case DAMFS_FOUND:
    case DAMFS_FOUND_AFTER:
        break;
    case DAMFS_FOUND_DUPLICATE:
    case DAMFS_FOUND_AFTER_DUPLICATE:
        rc = DAMFS_WDUPKEY;
        break;
    default:
        // Tests lock and not sent, because the state was set from lock: under Isolation 5 the two
        // differ.
        if (lock == JORV_WRITELOCK) DamFS_Unlock(handle);
        INFTR_RETURN_RC(read);
    }
    // A cut record outranks a duplicate key: with a buffer of 80 and a record of 100 the answer is
    // DAMFS_WLENGERR even if the key was a duplicate, and *length tells the caller 100.
    INFTR_RETURN_RC(bufferLength < *length ? DAMFS_WLENGERR : rc);
}

uint32_t DamFS_ReadGeneric(DamFS_Handle *handle, uint16_t keyLen, const void *key, uint32_t selector,
                           uint32_t lock, uint32_t bufferLength, void *buffer, uint32_t *length) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(Handle %p, KLen %d Key %p, Selector %d, Lock %s, BuffLen %d)",
                static_cast<void *>(handle), int(keyLen), key, int(selector), damfs::lockText(lock),
                int(bufferLength));
    // The generic read needs no code of its own, since DamFS_ReadByKey tells a partial key by its
    // length.
    INFTR_RETURN_RC(DamFS_ReadByKey(handle, keyLen, key, selector, lock, bufferLength, buffer, length));
}

// Selects the single number as a key range, reads the next record in it, and has the server return
// the record's number beside the data to confirm the match.
uint32_t DamFS_ReadByRRN(DamFS_Handle *handle, uint32_t rrn, uint32_t lock, uint32_t bufferLength,
                         void *buffer, uint32_t *length) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(Handle %d, RRN %d, Lock %s, BuffLen %d)", int(RegionWord(handle)),
                int(rrn), damfs::lockText(lock), int(bufferLength));
    const MasterBlock *m = damfs::masterOf(handle);
    damfs::requireOrg(m, DAMFS_ACCESSORG_RRDS, "FileInfo->AccessOrg == DAMFS_ACCESSORG_RRDS",
                      "File must be RRDS");
    if (const uint32_t rc = damfs::refresh(handle); rc != 0) INFTR_RETURN_RC(rc);
    if (handle->State == DAMFS_STATE_READUPDATE) INFTR_RETURN_RC(DAMFS_EINVREQ);
    // Record numbers start at 1, so 0 is refused before the server is asked.
    if (rrn == 0) {
        damfs::setReason(DAMFS_REASON_RRN_NOT_POSITIVE);
        INFTR_RETURN_RC(DAMFS_EILLOGIC);
    }
    const auto map = [&](jorv_status_t st) {
        return DamFS_InternalMapErrors(st, damfs::task(), __func__, __LINE__, m);
    };
    // Logs only I/O and illogic errors, so an ordinary answer such as a missing record stays
    // quiet. A lost server or descriptor marks the handle, and the next operation opens it anew.
    const auto failure = [&](jorv_status_t st, uint32_t rc, uint32_t msn) {
        if (rc == DAMFS_EIOERR || rc == DAMFS_EILLOGIC)
            SupER_Log(SUPER_CSMT, kova::msg::QMV025021E, msn, m->FileServer.get(), m->BaseName.get(),
                      m->IndexName.get(), rrn, st, damfs::statusText(st));
        if (st == JORV_COMMUNICATION_ERROR || st == JORV_OFD_INVALID) DamFS_InvalidateHandle(handle, st);
        return rc;
    };
    jorv_key_t key{JORV_KEY_COMPLETE, {JORV_FORM_WHOLE, &rrn, 4, 4, 0, nullptr}};
    if (const jorv_status_t st =
            damfs::timed(jorv_SelectSingleKeyRange, handle->Ofd, m->IndexName.get(), &key, 0);
        st != JORV_OK)
        INFTR_RETURN_RC(failure(st, map(st), 0x42));
    damfs::checkAbort();
    damfs::setTimeout(handle);
    uint32_t found = 0;
    // The number arrives in found and not in the caller's buffer, which gets the record without
    // that field.
    jorv_field_t field{m->IndexFieldSpec.get()[0].Name.get(), &found, 4, 4};
    jorv_record_t rec{JORV_FORM_LESS_FIELDS, buffer, bufferLength, bufferLength, 1, &field};
    const jorv_status_t st = damfs::timed(jorv_Read, handle->Ofd, JORV_NEXT, lock, &rec);
    // A cut record goes on, because its number must still be checked before the caller is told of
    // the length.
    if (const uint32_t rc = st == JORV_OK ? 0 : map(st); rc != 0 && rc != DAMFS_WLENGERR) {
        // The selection holds only the slot asked for: an empty slot ends it at once.
        if (rc == DAMFS_WENDFILE) INFTR_RETURN_RC(DAMFS_ENOTFND);
        INFTR_RETURN_RC(failure(st, rc, 0x43));
    }
    *length = rec.dataLength;
    // The state is not yet READUPDATE here, so the lock is released directly at the descriptor.
    if (found != rrn) {
        if (lock == JORV_WRITELOCK) damfs::timed(jorv_UnlockCurrent, handle->Ofd);
        INFTR_RETURN_RC(DAMFS_ENOTFND);
    }
    if (lock == JORV_WRITELOCK) handle->State = DAMFS_STATE_READUPDATE;
    if (bufferLength < rec.dataLength) INFTR_RETURN_RC(DAMFS_WLENGERR);
    std::memcpy(DamFS_CurrentKey(handle), &found, 4);
    INFTR_RETURN_RC(0);
}

// The caller's address has 4 bytes and the read wants the 8-byte number, so the server converts it
// first. A failed conversion is answered as DAMFS_EILLOGIC whatever its status.
uint32_t DamFS_ReadByRBA(DamFS_Handle *handle, uint32_t rba, uint32_t lock, uint32_t bufferLength,
                         void *buffer, uint32_t *length) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(Handle %d, RBA %d, Lock %s, BuffLen %d)", int(RegionWord(handle)),
                int(rba), damfs::lockText(lock), int(bufferLength));
    const MasterBlock *m = damfs::masterOf(handle);
    damfs::requireOrg(m, DAMFS_ACCESSORG_ESDS, "FileInfo->AccessOrg == DAMFS_ACCESSORG_ESDS",
                      "File must be ESDS");
    if (const uint32_t rc = damfs::refresh(handle); rc != 0) INFTR_RETURN_RC(rc);
    if (handle->State == DAMFS_STATE_READUPDATE) INFTR_RETURN_RC(DAMFS_EINVREQ);
    uint64_t esn = 0;
    if (const jorv_status_t st = damfs::timed(jorv_ConvertShortEsnToNormal, handle->Ofd, rba, &esn);
        st != JORV_OK) {
        damfs::failed(handle, st, __func__, __LINE__);
        INFTR_RETURN_RC(DAMFS_EILLOGIC);
    }
    const uint32_t rc = DamFS_RBAReadEqual(handle, esn, lock, 0, bufferLength, buffer, length);
    // A cut record passes on to the address check, and rc keeps its warning for the return below.
    if (rc != 0 && rc != DAMFS_WLENGERR) INFTR_RETURN_RC(rc);
    // The hold begins only once the record's address matches the one asked for, so a wrong record
    // is never held for update.
    if (std::memcmp(DamFS_CurrentKey(handle), &rba, 4) == 0) {
        if (lock == JORV_WRITELOCK) handle->State = DAMFS_STATE_READUPDATE;
        INFTR_RETURN_RC(rc);
    }
    // Another record was read: its lock is given back at once, as no later call would release it
    // for a handle that is not in READUPDATE.
    if (lock == JORV_WRITELOCK) damfs::timed(jorv_UnlockCurrent, handle->Ofd);
    INFTR_RETURN_RC(DAMFS_EILLOGIC);
}
