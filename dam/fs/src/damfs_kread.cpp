// Reads at a position: the descriptor is set at or exactly at a key, a record number or a sequence number,
// the record there is read through record selection, and the answer says whether it is the record asked
// for and whether another record has its key. Also the text of a sequence number for messages.
#include "damfs_int.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

bool logged(uint32_t rc) {
    return rc == DAMFS_EIOERR || rc == DAMFS_EILLOGIC;
}

// Reads the next record by key after a positioning; the length code counts as found, the key goes to
// CurrentKey. Then whether another record has its key (never asked of a unique index).
uint32_t readByKey(DamFS_Handle *h, const MasterBlock *m, uint32_t lockMode, uint32_t keyOnly,
                   uint32_t bufferLength, void *recordBuffer, uint32_t *lengthOut, uint32_t *duplicate) {
    uint8_t *current = DamFS_CurrentKey(h);
    uint32_t rc = keyOnly != 0 ? DamFS_RecSelectKSDSKeyOnly(h, JORV_NEXT, lockMode, current)
                               : DamFS_RecSelectKSDS(h, JORV_NEXT, lockMode, bufferLength, current,
                                                     recordBuffer, lengthOut);
    if (rc == DAMFS_WLENGERR) rc = 0;
    if (rc != 0) return rc;
    *duplicate = 0;
    if (m->FileInfo.UniqueIndex != 0) return 0;
    if (const jorv_status_t st = damfs::timed(jorv_IsDuplicate, h->Ofd, duplicate); st != JORV_OK) {
        rc = damfs::failed(h, st, __func__, __LINE__);
        if (logged(rc)) damfs::logStatus(0x0640C045u, 140, m, st);
        return rc;
    }
    return 0;
}

uint32_t positionByKey(DamFS_Handle *h, const MasterBlock *m, const jorv_key_t *key, bool exact) {
    const jorv_status_t st = exact
                                 ? damfs::timed(jorv_SelectSingleKeyRange, h->Ofd, m->IndexName.get(), key, 0)
                                 : damfs::timed(jorv_SelectPosition, h->Ofd, m->IndexName.get(), 0, key);
    if (st == JORV_OK) return 0;
    const uint32_t rc = damfs::failed(h, st, __func__, __LINE__);
    if (logged(rc))
        DamFS_LogKeyMessage(0x0640E051u, m->FileServer.get(), m->BaseName.get(), m->IndexName.get(),
                            key->record.buffer, key->record.dataLength, st);
    return rc;
}

uint32_t keyRead(DamFS_Handle *h, const jorv_key_t *search, uint32_t lockMode, uint32_t keyOnly,
                 uint32_t bufferLength, void *recordBuffer, uint32_t *lengthOut, bool exact) {
    if (const uint32_t rc = damfs::refresh(h); rc != 0) return rc;
    const MasterBlock *m = damfs::masterOf(h);
    uint8_t area[damfs::kKeyArea];
    const jorv_key_t key = damfs::serverKey(m, search, area);
    if (const uint32_t rc = positionByKey(h, m, &key, exact); rc != 0) return rc;
    uint32_t duplicate = 0;
    if (const uint32_t rc =
            readByKey(h, m, lockMode, keyOnly, bufferLength, recordBuffer, lengthOut, &duplicate);
        rc != 0)
        return rc;
    uint32_t equal = 1;
    if (!exact) {
        const uint32_t length = m->StringKey != 0 ? h->CurrentKeyLen : m->FileInfo.KeyLen;
        const jorv_key_t read{JORV_KEY_COMPLETE,
                              {JORV_FORM_WHOLE, DamFS_CurrentKey(h), length, length, 0, nullptr}};
        if (const jorv_status_t st =
                damfs::timed(jorv_CompareKeyEqual, h->Ofd, m->IndexName.get(), &key, &read, &equal);
            st != JORV_OK)
            return damfs::failed(h, st, __func__, __LINE__);
    }
    if (equal != 0) return duplicate != 0 ? DAMFS_FOUND_DUPLICATE : DAMFS_FOUND;
    return duplicate != 0 ? DAMFS_FOUND_AFTER_DUPLICATE : DAMFS_FOUND_AFTER;
}

uint32_t rbaRead(DamFS_Handle *h, uint64_t esn, uint32_t lockMode, uint32_t keyOnly, uint32_t bufferLength,
                 void *recordBuffer, uint32_t *lengthOut, bool exact) {
    if (const uint32_t rc = damfs::refresh(h); rc != 0) return rc;
    const MasterBlock *m = damfs::masterOf(h);
    jorv_key_t key{JORV_KEY_COMPLETE, {JORV_FORM_WHOLE, &esn, 8, 8, 0, nullptr}};
    const jorv_status_t st =
        exact ? damfs::timed(jorv_SelectSingleKeyRange, h->Ofd, m->IndexName.get(), &key, 0)
              : damfs::timed(jorv_SelectPosition, h->Ofd, m->IndexName.get(), 0, &key);
    if (st != JORV_OK) {
        const uint32_t rc = damfs::failed(h, st, __func__, __LINE__);
        if (logged(rc)) {
            char text[17];
            DamFS_RBAToHex(esn, text, sizeof text);
            SupER_Log(SUPER_CSMT, kova::msg::QMV025022E, 141, m->FileServer.get(), m->BaseName.get(),
                      m->IndexName.get(), text, st, damfs::statusText(st));
        }
        return rc;
    }
    uint8_t *current = DamFS_CurrentKey(h);
    uint32_t rc = keyOnly != 0 ? DamFS_RecSelectESDSKeyOnly(h, JORV_NEXT, lockMode, current)
                               : DamFS_RecSelectESDS(h, JORV_NEXT, lockMode, bufferLength, current,
                                                     recordBuffer, lengthOut);
    if (keyOnly != 0 && rc == DAMFS_WLENGERR) rc = 0;
    if (exact && rc == DAMFS_WENDFILE) {
        damfs::setReason(DAMFS_REASON_NO_RECORD_AT_RBA);
        return DAMFS_EILLOGIC;
    }
    return rc;
}

} // namespace

uint32_t DamFS_KeyRead(DamFS_Handle *handle, const jorv_key_t *key, uint32_t lockMode, uint32_t keyOnly,
                       uint32_t bufferLength, void *recordBuffer, uint32_t *lengthOut) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%#x, %u, %u, %u)", RegionWord(handle), lockMode, keyOnly, bufferLength);
    INFTR_RETURN_RC(keyRead(handle, key, lockMode, keyOnly, bufferLength, recordBuffer, lengthOut, false));
}

uint32_t DamFS_KeyReadEqual(DamFS_Handle *handle, const jorv_key_t *key, uint32_t lockMode, uint32_t keyOnly,
                            uint32_t bufferLength, void *recordBuffer, uint32_t *lengthOut) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%#x, %u, %u, %u)", RegionWord(handle), lockMode, keyOnly, bufferLength);
    INFTR_RETURN_RC(keyRead(handle, key, lockMode, keyOnly, bufferLength, recordBuffer, lengthOut, true));
}

uint32_t DamFS_RRNRead(DamFS_Handle *handle, uint32_t rrn, uint32_t lockMode, uint32_t keyOnly,
                       uint32_t bufferLength, void *recordBuffer, uint32_t *lengthOut) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%#x, %u, %u, %u, %u)", RegionWord(handle), rrn, lockMode, keyOnly,
                bufferLength);
    if (const uint32_t rc = damfs::refresh(handle); rc != 0) INFTR_RETURN_RC(rc);
    const MasterBlock *m = damfs::masterOf(handle);
    const auto logRrn = [&](jorv_status_t st) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV025021E, 142, m->FileServer.get(), m->BaseName.get(),
                  m->IndexName.get(), rrn, st, damfs::statusText(st));
    };
    jorv_key_t key{JORV_KEY_COMPLETE, {JORV_FORM_WHOLE, &rrn, 4, 4, 0, nullptr}};
    if (const jorv_status_t st = damfs::timed(jorv_SelectPosition, handle->Ofd, m->IndexName.get(), 0, &key);
        st != JORV_OK) {
        const uint32_t rc = damfs::failed(handle, st, __func__, __LINE__);
        if (logged(rc)) logRrn(st);
        INFTR_RETURN_RC(rc);
    }
    uint32_t found = 0;
    jorv_field_t field{m->IndexFieldSpec.get()[0].Name.get(), &found, 4, 4};
    jorv_record_t rec{JORV_FORM_FIELDS_ONLY, nullptr, 0, 0, 1, &field};
    if (keyOnly == 0) {
        if (recordBuffer == nullptr)
            SUPER_ABEND_TASK(
                "RecordBuffer!=NULL", DAMFS_COMPONENT, 143,
                "A record buffer wasn't passed to DamFS_RRNRead although all the key and data was "
                "requested");
        rec = jorv_record_t{JORV_FORM_LESS_FIELDS, recordBuffer, bufferLength, bufferLength, 1, &field};
    }
    damfs::checkAbort();
    damfs::setTimeout(handle);
    if (const jorv_status_t st = damfs::timed(jorv_Read, handle->Ofd, JORV_NEXT, lockMode, &rec);
        st != JORV_OK) {
        const uint32_t rc = damfs::failed(handle, st, __func__, __LINE__);
        if (rc != DAMFS_WLENGERR) {
            if (logged(rc)) logRrn(st);
            INFTR_RETURN_RC(rc);
        }
    }
    if (lengthOut != nullptr) *lengthOut = rec.dataLength;
    if (found != rrn) INFTR_RETURN_RC(DAMFS_FOUND_AFTER);
    std::memcpy(DamFS_CurrentKey(handle), &found, 4);
    INFTR_RETURN_RC(DAMFS_FOUND);
}

uint32_t DamFS_RBARead(DamFS_Handle *handle, uint64_t esn, uint32_t lockMode, uint32_t keyOnly,
                       uint32_t bufferLength, void *recordBuffer, uint32_t *lengthOut) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%#x, %u, %u, %u)", RegionWord(handle), lockMode, keyOnly, bufferLength);
    INFTR_RETURN_RC(rbaRead(handle, esn, lockMode, keyOnly, bufferLength, recordBuffer, lengthOut, false));
}

uint32_t DamFS_RBAReadEqual(DamFS_Handle *handle, uint64_t esn, uint32_t lockMode, uint32_t keyOnly,
                            uint32_t bufferLength, void *recordBuffer, uint32_t *lengthOut) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%#x, %u, %u, %u)", RegionWord(handle), lockMode, keyOnly, bufferLength);
    INFTR_RETURN_RC(rbaRead(handle, esn, lockMode, keyOnly, bufferLength, recordBuffer, lengthOut, true));
}

void DamFS_RBAToHex(uint64_t esn, char *text, uint32_t length) {
    damfs::hex(&esn, 8, text, length);
}
