// Permanent definitions, one entry at a time: insert (append), delete (move the tail up), get and amend
// (rewrite in place, the tail moved behind it), each under the edit protocol of the stanza files. The amend
// counter turns a second amend from a stale copy into REGDC_EAMEND_STALE instead of a lost update. A
// definition whose text cannot be built is never written.
#include "reg/dc/regdc.h"
#include "reg/dc/src/regdc_perm_int.h"
#include "reg/dc/src/regdc_stanza_int.h"
#include "sup/os/supos_filelock.h"
#include "msg/msgids.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace regdc;

namespace {

// Owns the text that RegDC_IEntryToEEntry allocates, so each early return below frees it. A null
// Ptr is fine, as free ignores it.
struct Text {
    char *Ptr = nullptr;
    ~Text() { std::free(Ptr); }
};

// Ends the edit and forgets its handles; the close's result.
uint32_t closeEdit(DefFile file, uint32_t mode, uint32_t Class, FILE **S, FILE **B) {
    // The handles go in by value, so the caller's S and B are cleared by hand, whatever the close
    // returns: a stale pointer would invite a second close of the same stream.
    uint32_t rc = RegDC_CloseEdit(file.StanzaType, mode, Class, *S, *B);
    *S = nullptr;
    *B = nullptr;
    return rc;
}

// Closes an edit that changed nothing: at the end of the file, so the close cuts nothing off.
void closeUnchanged(DefFile file, uint32_t Class, FILE **S, FILE **B, uint32_t *result) {
    // The caller's result is replaced only when the seek fails, and the close is then a cancel.
    // The close's own code is dropped.
    uint32_t mode = REGDC_CLOSEMODE_SUCCESS;
    if (std::fseek(*S, 0, SEEK_END) != 0) {
        *result = REGDC_EFILE;
        mode = REGDC_CLOSEMODE_CANCEL;
    }
    closeEdit(file, mode, Class, S, B);
}

// Keeps the locked code apart, so that a caller can tell a busy file from a broken one; any other
// failure becomes REGDC_EFILE. After a failure both handles are null and there is nothing to
// close.
uint32_t openEdit(DefFile file, uint32_t Class, FILE **S, FILE **B) {
    uint32_t rc = RegDC_OpenEdit(file.StanzaType, Class, S, B);
    if (rc == 0) return 0;
    *S = nullptr;
    *B = nullptr;
    return rc == REGDC_WSTANZA_LOCKED ? rc : REGDC_EFILE;
}

// Whether the text before pos in f ends with a blank line.
bool afterBlankLine(FILE *f, uint32_t pos) {
    if (pos == 0) return false;
    char window[256];
    // Looks back at most 256 bytes: for pos 300 it reads from 44, for pos 100 from 0.
    uint32_t from = pos > sizeof window ? pos - uint32_t(sizeof window) : 0;
    if (std::fseek(f, long(from), SEEK_SET) != 0) return false;
    size_t n = std::fread(window, 1, pos - from, f);
    if (n != pos - from || window[n - 1] != '\n') return false;
    // The last byte is known to be a newline, so the scan starts one before it and accepts only
    // white space up to the previous newline. With "x\n \n" it passes the blank and meets the
    // newline after x: true. With "x\n" it meets x: false.
    for (size_t i = n - 1; i-- > 0;) {
        if (window[i] == '\n') return true;
        if (std::strchr(" \t\r\v\f", window[i]) == nullptr) return false;
    }
    // The whole window was blank without a second newline. That is a blank line only if the window
    // began at the start of the file; otherwise the line's beginning lies further back and is
    // taken as not blank.
    return from == 0;
}

// The opening of a delete or amend of one definition: a null argument halts the region under msn with text;
// the key is checked and normalised into key (REGDC_KEY_MAX + 1 bytes). 0, or the key check's code.
uint32_t changedKey(uint32_t Class, const char *Key, const void *IEntry, const ConvTab *Table, uint32_t msn,
                    const char *text, char *key) {
    REGDC_CHECK(Key != nullptr && IEntry != nullptr && Table != nullptr, msn, "%s", text);
    return RegDC_ValidKey(Class, 0, 1, Key, key);
}

// The counter is returned by value, so the entry can be reused afterwards. The 0 stands for a
// table without an AmendCounter row, which RegDC_FindPermFields has by then reported through its
// own check.
uint16_t counterOf(void *entry, const ConvTab *table) {
    uint16_t *amend = nullptr;
    RegDC_FindPermFields(entry, table, &amend, nullptr, nullptr);
    return amend != nullptr ? *amend : 0;
}

} // namespace

// Finds the fields by keyword in the conversion table and hands out pointers into IEntry itself,
// so a write through them changes the entry. An output whose row is missing is left untouched:
// callers set theirs to null or 0 first. isUpdatable is filled only when PermPtr is asked for too.
KOVA_EXPORT void RegDC_FindPermFields(void *IEntry, const ConvTab *Table, uint16_t **AmendPtr,
                                      uint32_t **PermPtr, uint32_t *isUpdatable) {
    REGDC_CHECK(IEntry != nullptr && Table != nullptr && (AmendPtr != nullptr || PermPtr != nullptr), 500,
                "Invalid input - NULL pointer(s)");
    bool amendFound = false, permFound = false;
    char *entry = static_cast<char *>(IEntry);
    // A FieldOffset of 0 ends the table, so a field at the very start of an entry cannot have a
    // row here.
    for (const ConvTab *row = Table; row->FieldOffset != 0; ++row) {
        if (AmendPtr != nullptr && !amendFound && std::strcmp(row->Keyword, "AmendCounter") == 0) {
            *AmendPtr = reinterpret_cast<uint16_t *>(entry + row->FieldOffset);
            amendFound = true;
        } else if (PermPtr != nullptr && !permFound &&
                   (std::strcmp(row->Keyword, "Permanent") == 0 ||
                    std::strcmp(row->Keyword, "Modifiable") == 0)) {
            *PermPtr = reinterpret_cast<uint32_t *>(entry + row->FieldOffset);
            permFound = true;
            if (isUpdatable != nullptr) {
                uint32_t v;
                // The two keywords have opposite senses, told apart by their first letter:
                // Permanent 0 gives updatable 1 and Permanent 1 gives 0, while a Modifiable value
                // is passed on as it is.
                std::memcpy(&v, entry + row->FieldOffset, 4);
                *isUpdatable = row->Keyword[0] == 'P' ? (v == 0 ? 1 : 0) : v;
            }
        }
        if ((AmendPtr == nullptr || amendFound) && (PermPtr == nullptr || permFound)) break;
    }
    // One field of two is enough to pass, so a caller that asks for both must still test each
    // pointer for null, as amendDef does.
    REGDC_CHECK(amendFound || permFound, 501, "AmendCounter and/or Permanent field not found");
}

namespace regdc {

// Checks the key and builds the stanza text without touching a file. A text can come back together
// with an error code, so the caller frees it in either case.
uint32_t newEntryText(uint32_t Class, const char *Key, void *IEntry, ConvTab *Table, char *key, char **text) {
    *text = nullptr;
    uint32_t rc = RegDC_ValidKey(Class, 0, 1, Key, key);
    if (rc != 0) return rc;
    ConvGuard guard(Table);
    uint16_t *amend = nullptr;
    // A new definition starts at counter 0, set in the caller's own entry before the conversion so
    // that the text carries it.
    RegDC_FindPermFields(IEntry, Table, &amend, nullptr, nullptr);
    if (amend == nullptr) return REGDC_WSTANZA_FAILED;
    *amend = 0;
    rc = RegDC_IEntryToEEntry(key, IEntry, Table, text);
    if (*text == nullptr) return REGDC_EFILE;
    // A definition that does not convert is never written: the next start would halt on it.
    return rc != 0 ? REGDC_WSTANZA_FAILED : 0;
}

// When file.Perm is not set, success returns with the edit still open in S and B for the caller to
// commit; the other ways out leave both null.
uint32_t insertDef(DefFile file, uint32_t Class, const char *Key, void *IEntry, ConvTab *Table, FILE **S,
                   FILE **B) {
    REGDC_CHECK(Key != nullptr && IEntry != nullptr && Table != nullptr, 510,
                "Invalid input - NULL pointer(s)");
    char key[REGDC_KEY_MAX + 1] = {0};
    ConvGuard guard(Table);
    Text text;
    // The text is built before the file is opened, so a bad key or entry never starts an edit.
    uint32_t rc = newEntryText(Class, Key, IEntry, Table, key, &text.Ptr);
    if (rc != 0) return rc;
    if ((rc = openEdit(file, Class, S, B)) != 0) return rc;
    uint32_t start = 0, length = 0;
    // Only the presence of the key matters here, so no table or entry is passed to fill.
    // RegDC_ReadPerm answers REGDC_WSTANZA_FAILED when the key is absent, which is the case that
    // lets the insert go on.
    rc = RegDC_ReadPerm(*S, Class, nullptr, REGDC_PERMMODE_KEY, key, &start, nullptr, &length);
    if (rc == REGDC_ENO_DEFAULT && key[0] == '\0' && (!file.Perm || Class == REGDC_CLASS_SC))
        rc = REGDC_WSTANZA_FAILED;
    uint32_t result = 0, mode = REGDC_CLOSEMODE_SUCCESS;
    if (rc == 0) {
        result = REGDC_WSTANZA_DUPLICATE;
        if (file.Perm) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV034013W, 511, key, RegDC_ClassFileName(Class));
            closeUnchanged(file, Class, S, B, &result);
            // closeUnchanged may have turned the result into REGDC_EFILE, which then outranks the
            // duplicate.
            return result == REGDC_EFILE ? REGDC_EFILE : REGDC_WSTANZA_DUPLICATE;
        }
        closeEdit(file, REGDC_CLOSEMODE_CANCEL, Class, S, B);
        return result;
    }
    if (rc == REGDC_WSTANZA_FAILED) {
        size_t n = std::strlen(text.Ptr);
        if (std::fseek(*S, 0, SEEK_END) != 0) {
            result = REGDC_EFILE;
            mode = REGDC_CLOSEMODE_CANCEL;
        } else if (std::fwrite(text.Ptr, 1, n, *S) != n) {
            result = REGDC_WSTANZA_FAILED;
            mode = REGDC_CLOSEMODE_CANCEL;
        } else if (!file.Perm) {
            return 0; // the caller commits
        }
    } else {
        result = REGDC_WSTANZA_FAILED;
        mode = REGDC_CLOSEMODE_CANCEL;
    }
    // A failed close turns only a success into an error; an earlier error code is kept.
    if (closeEdit(file, mode, Class, S, B) != 0 && result == 0) result = REGDC_WSTANZA_FAILED;
    return result;
}

// IEntry is an output here: it receives the stored definition. When file.Perm is not set, both
// success and REGDC_WSTANZA_NOTFOUND return with the edit open, so the caller still has to close
// it.
uint32_t deleteDef(DefFile file, uint32_t Class, const char *Key, void *IEntry, ConvTab *Table, FILE **S,
                   FILE **B) {
    char key[REGDC_KEY_MAX + 1] = {0};
    uint32_t rc = changedKey(Class, Key, IEntry, Table, 520, "Invlaid input - NULL pointer(s)", key);
    if (rc != 0) return rc;
    ConvGuard guard(Table);
    if ((rc = openEdit(file, Class, S, B)) != 0) return rc;
    uint32_t start = 0, length = 0, result = 0;
    rc = RegDC_ReadPerm(*S, Class, Table, REGDC_PERMMODE_KEY, key, &start, IEntry, &length);
    if (rc != 0) {
        if (file.Perm) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV034087W, 521, key, RegDC_ClassFileName(Class));
            result = REGDC_WSTANZA_FAILED;
            closeUnchanged(file, Class, S, B, &result);
            return result;
        }
        // The edit stays open over the unchanged file; a Success commit leaves it so.
        if (std::fseek(*S, 0, SEEK_END) != 0) {
            closeEdit(file, REGDC_CLOSEMODE_CANCEL, Class, S, B);
            return REGDC_EFILE;
        }
        return REGDC_WSTANZA_NOTFOUND;
    }
    if (file.Perm) {
        uint32_t *perm = nullptr;
        RegDC_FindPermFields(IEntry, Table, nullptr, &perm, nullptr);
        uint32_t word = 0;
        if (perm != nullptr) std::memcpy(&word, perm, 4);
        if (word != 0) {
            result = REGDC_WSTANZA_PROTECTED;
            closeUnchanged(file, Class, S, B, &result);
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV034016W, 522, RegDC_ClassFileName(Class), key);
            return result;
        }
    }
    // The tail is read from the backup, and written over the definition. With start 400 and length
    // 120, the bytes from 520 on land at 400. The copy leaves the edit file positioned behind the
    // tail, where a successful close cuts it.
    rc = RegDC_CopyPerm(*B, start + length, *S, start);
    if (rc == REGDC_ECOPY_CLOSED) {
        // Both files are closed; the backup restores the file at its next open.
        *S = nullptr;
        *B = nullptr;
        return REGDC_EFILE;
    }
    uint32_t mode = REGDC_CLOSEMODE_SUCCESS;
    if (rc != 0) {
        result = REGDC_WSTANZA_FAILED;
        mode = REGDC_CLOSEMODE_CANCEL;
        if (file.Perm)
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV034011E, 523, RegDC_ClassFileName(Class), key, errno);
    } else if (!file.Perm) {
        return 0;
    }
    if (closeEdit(file, mode, Class, S, B) != 0) result = REGDC_WSTANZA_FAILED;
    return result;
}

// Makes no null check of its own for IEntry and Table; RegDC_GetPerm does that before it calls.
uint32_t getDef(DefFile file, uint32_t Class, const char *Key, void *IEntry, ConvTab *Table) {
    char key[REGDC_KEY_MAX + 1] = {0};
    uint32_t rc = RegDC_ValidKey(Class, 0, 1, Key, key);
    if (rc != 0) return rc;
    ConvGuard guard(Table);
    FILE *f = nullptr;
    if ((rc = RegDC_OpenRead(file.StanzaType, Class, &f)) != 0)
        return rc == REGDC_WSTANZA_LOCKED ? rc : REGDC_EFILE;
    uint32_t start = 0, length = 0;
    rc = RegDC_ReadPerm(f, Class, Table, REGDC_PERMMODE_KEY, key, &start, IEntry, &length);
    // The reader's codes are renamed in one chain, each at most once: its REGDC_WSTANZA_FAILED
    // means not found, while the same code given out below means a file or stanza error. Split
    // into separate tests in another order, an error could be reported as not found.
    if (rc == REGDC_WSTANZA_FAILED)
        rc = REGDC_WSTANZA_NOTFOUND;
    else if (rc == REGDC_ENO_DEFAULT)
        rc = REGDC_ENO_DEFAULT_GET;
    else if (rc == REGDC_EFILE || rc == REGDC_EFAULTY_STANZA)
        rc = REGDC_WSTANZA_FAILED;
    // A failed close outranks even a successful read, so IEntry may be filled although the call
    // reports a failure.
    if (RegDC_CloseRead(file.StanzaType, f) != 0) rc = REGDC_WSTANZA_FAILED;
    return rc;
}

// The amend counter in IEntry says which state of the file the caller started from. The new text
// carries that counter plus one and is written only if the file still holds the old value.
uint32_t amendDef(DefFile file, uint32_t Class, const char *Key, void *IEntry, ConvTab *Table, FILE **S,
                  FILE **B) {
    char key[REGDC_KEY_MAX + 1] = {0};
    uint32_t rc = changedKey(Class, Key, IEntry, Table, 530, "Invalid input - NULL pointer(s)", key);
    if (rc != 0) return rc;
    ConvGuard guard(Table);
    const char *cls = RegDC_ClassFileName(Class);
    uint16_t *amend = nullptr;
    uint32_t *perm = nullptr, updatable = 0;
    RegDC_FindPermFields(IEntry, Table, &amend, &perm, &updatable);
    const uint16_t mine = amend != nullptr ? *amend : 0;
    // Raised before the conversion, because the text must contain the new value: a copy holding 4
    // writes 5 and needs 4 in the file. After a success the caller's copy matches the file and can
    // be amended again. 65535 wraps to 0.
    if (amend != nullptr) *amend = uint16_t(mine + 1);
    Text text;
    rc = RegDC_IEntryToEEntry(key, IEntry, Table, &text.Ptr);
    if (text.Ptr == nullptr || rc != 0) {
        // Nothing is written, so the caller's copy keeps the counter the file has.
        if (amend != nullptr) *amend = mine;
        if (file.Perm) SupER_Log(SUPER_CONSOLE, kova::msg::QMV034010E, 531, cls, key);
        return text.Ptr == nullptr ? REGDC_EFILE : REGDC_WSTANZA_FAILED;
    }
    if ((rc = openEdit(file, Class, S, B)) != 0) return rc;
    const uint32_t size = RegDC_ClassEntrySize(Class);
    // The stored definition is read into a buffer of its own, since IEntry holds the caller's
    // changes, and they must survive until the counters have been compared.
    std::vector<char> scratch(RegDC_LargestEntrySize());
    uint32_t start = 0, length = 0, result = 0;
    rc = RegDC_ReadPerm(*S, Class, Table, REGDC_PERMMODE_KEY, key, &start, scratch.data(), &length);
    if (rc != 0) {
        if (rc == REGDC_WSTANZA_FAILED) {
            result = REGDC_WSTANZA_NOTFOUND;
            if (file.Perm) SupER_Log(SUPER_CONSOLE, kova::msg::QMV034087W, 532, key, cls);
        } else if (rc == REGDC_ENO_DEFAULT) {
            result = REGDC_ENO_DEFAULT_GET;
        } else if (rc == REGDC_EFAULTY_STANZA) {
            result = REGDC_WSTANZA_FAILED;
        } else {
            result = REGDC_EFILE;
        }
        // A copy of the result goes to the close, so that a failed seek there does not hide why
        // the read failed.
        uint32_t closing = result;
        closeUnchanged(file, Class, S, B, &closing);
        return result;
    }
    uint16_t stored = counterOf(scratch.data(), Table);
    uint32_t *storedPerm = nullptr, storedUpdatable = 0;
    RegDC_FindPermFields(scratch.data(), Table, nullptr, &storedPerm, &storedUpdatable);
    if (stored != mine) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034083E, 533, cls, Key, int(stored), int(mine));
        // With 6 in the file and 4 in the copy, another amend came first: the caller gets the
        // stored definition, counter included, and can apply its change again. With 2 in the file
        // and 4 in the copy, the file is behind the copy; that is a file error and IEntry is not
        // replaced.
        if (stored > mine) {
            std::memcpy(IEntry, scratch.data(), size);
            result = REGDC_EAMEND_STALE;
        } else {
            result = REGDC_EFILE;
        }
        closeEdit(file, REGDC_CLOSEMODE_CANCEL, Class, S, B);
        return result;
    }
    // Refused only when both the stored and the new definition forbid updates. A stored Permanent
    // 1 can thus be amended by a definition with Permanent 0, which is how the protection is
    // lifted.
    if (!storedUpdatable && !updatable) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034015W, 534, cls, key);
        closeEdit(file, REGDC_CLOSEMODE_CANCEL, Class, S, B);
        return REGDC_WSTANZA_PROTECTED;
    }
    // The reader's start lies behind the blank line in front of the stanza; the text's own leading empty
    // line is then not written again, or every amend would add one.
    const char *out = text.Ptr;
    if (out[0] == '\n' && afterBlankLine(*B, start)) ++out;
    size_t n = std::strlen(out);
    // errno is passed as an argument, so it is read before the log and the close can change it.
    auto writeFailed = [&](int error) {
        if (file.Perm) SupER_Log(SUPER_CONSOLE, kova::msg::QMV034011E, 535, cls, key, error);
        closeEdit(file, REGDC_CLOSEMODE_CANCEL, Class, S, B);
        return REGDC_EFILE;
    };
    // A longer text runs over the start of the tail in the edit file. That loses nothing, because
    // the tail is taken from the backup afterwards.
    if (std::fseek(*S, long(start), SEEK_SET) != 0 || std::fwrite(out, 1, n, *S) != n)
        return writeFailed(errno);
    uint32_t end = 0;
    int32_t error = 0;
    if (SupOS_Fgetpos(*S, &end, &error) != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034011E, 536, cls, key, error);
        closeEdit(file, REGDC_CLOSEMODE_CANCEL, Class, S, B);
        return REGDC_EFILE;
    }
    const uint32_t written = end - start;
    *RegDC_EntryStanzaLength(IEntry) = uint16_t(written);
    // With start 400, an old length of 120 and 150 bytes written, the tail moves from 520 in the
    // backup to 550 in the edit file. The old length finds the source and the new one the target;
    // swapping them would cut or repeat text.
    rc = RegDC_CopyPerm(*B, start + length, *S, start + written);
    if (rc == REGDC_ECOPY_CLOSED) {
        *S = nullptr;
        *B = nullptr;
        return REGDC_EFILE;
    }
    uint32_t mode = REGDC_CLOSEMODE_SUCCESS;
    if (rc != 0) {
        result = rc;
        mode = REGDC_CLOSEMODE_CANCEL;
    } else if (!file.Perm) {
        // The edit stays open for the caller to commit, as in insertDef and deleteDef.
        return 0;
    }
    if (closeEdit(file, mode, Class, S, B) != 0) result = REGDC_WSTANZA_FAILED;
    return result;
}

} // namespace regdc

// The handles live only for this call, so it relies on kPermFile having Perm set: insertDef then
// closes the edit itself. The same holds for the delete and the amend below.
KOVA_EXPORT uint32_t RegDC_InsertPerm(uint32_t Class, const char *Key, void *IEntry, ConvTab *Table) {
    FILE *s = nullptr, *b = nullptr;
    return insertDef(kPermFile, Class, Key, IEntry, Table, &s, &b);
}

KOVA_EXPORT uint32_t RegDC_DeletePerm(uint32_t Class, const char *Key, void *IEntry, ConvTab *Table) {
    FILE *s = nullptr, *b = nullptr;
    return deleteDef(kPermFile, Class, Key, IEntry, Table, &s, &b);
}

KOVA_EXPORT uint32_t RegDC_GetPerm(uint32_t Class, const char *Key, void *IEntry, ConvTab *Table) {
    REGDC_CHECK(Key != nullptr && IEntry != nullptr && Table != nullptr, 540,
                "Invlaid input - NULL pointer(s)");
    return getDef(kPermFile, Class, Key, IEntry, Table);
}

// After REGDC_EAMEND_STALE, IEntry holds the stored definition and no longer the caller's changes,
// which have to be made again before another try.
KOVA_EXPORT uint32_t RegDC_AmendPerm(uint32_t Class, const char *Key, void *IEntry, ConvTab *Table) {
    FILE *s = nullptr, *b = nullptr;
    return amendDef(kPermFile, Class, Key, IEntry, Table, &s, &b);
}
