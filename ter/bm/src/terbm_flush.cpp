// The flush of a TIOA to its terminal: what a task's terminal commands left pending goes to the client
// terminal through the terminal shell (a converse flush keeps the client's reply as input, its AID and cursor
// taken off into the EIB), and the first flush in a unit of work registers the flush at syncpoint. Also the
// send of a caller's stream and the region's messages to the principal facility.
#include "ter/bm/src/terbm_cmd.h"

#include "base/functoken.h"
#include "base/procwords.h"
#include "com/tr/comtr.h"
#include "inf/ev/infev.h"
#include "reg/dc/regdc_rca.h"
#include "reg/te/regte.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta_tca.h"
#include "ter/sh/tersh_client.h"
#include "msg/msgids.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The reply buffer of a routed converse.
constexpr uint32_t ROUTED_REPLY = 12288;

// The symptom record of a failed exchange with the terminal shell, its text chosen by the shell's code.
void shellFailed(uint32_t rc) {
    // This text stands for codes not tested below. The function only records the failure; its
    // callers then return TERBM_ETRANSLATE.
    const char *text = "Received an unexpected return code";
    if (rc == TERSH_ENO_STORAGE)
        text = "Conversation with terminal failed";
    else if (rc == TERSH_EPRINTER)
        text = "Cannot converse with a printer";
    else if (rc == TERSH_ECOMMS)
        text = "An RPC communication failure has occurred";
    else if (rc == TERSH_EBUSY)
        text = "The shell is currently talking to another task";
    SupER_StoreSymptom("TerBM_FlushTIOA", KOVA_SERVICE_LEVEL, 6240, 0, 6240, TERBM_COMPONENT, rc, 0, text);
    SupER_FlushSymptom();
}

// Before anything is sent while the user state is not saved: the user's screen as the diagnostic facility
// kept it goes first, once (details null: the terminal is routed).
void restoreUserScreen(TerBM_TIOA *t, const void *details) {
    if (t->UserSaved != 0) return;
    // Set even when there is no kept screen to send, since the caller is about to write to the
    // terminal.
    t->UserScreenChanged = 1;
    if (t->UserScreenLength > 0 && t->UserScreen) {
        if (details != nullptr)
            TerSH_Send(details, t->UserScreen.get(), t->UserScreenLength, 0);
        else
            ComTR_APPCSend(t->UserScreen.get(), t->UserScreenLength);
        // Zeroing the length is what makes this happen once: the buffer stays, but the test above
        // fails on later calls.
        t->UserScreenLength = 0;
    }
}

// The monitored task's counts of one exchange with the principal facility or another one.
void countExchange(bool principal, uint32_t inputs, uint32_t charsIn, uint32_t charsOut) {
    TCA_Task *task = InfEV_MonitoredTask();
    if (task == nullptr) return;
    // One call counts one output, even with no characters. A converse that sends 50 bytes and
    // receives 10 adds one output, 50 characters out, one input and 10 characters in.
    InfEV_AddCount(task, principal ? INFEV_COUNT_PRIN_OUTPUTS : INFEV_COUNT_OTHER_OUTPUTS, 1);
    InfEV_AddCount(task, principal ? INFEV_COUNT_PRIN_CHARS_OUT : INFEV_COUNT_OTHER_CHARS_OUT, charsOut);
    if (inputs == 0) return;
    InfEV_AddCount(task, principal ? INFEV_COUNT_PRIN_INPUTS : INFEV_COUNT_OTHER_INPUTS, inputs);
    InfEV_AddCount(task, principal ? INFEV_COUNT_PRIN_CHARS_IN : INFEV_COUNT_OTHER_CHARS_IN, charsIn);
}

bool routed(bool principal, const TCA_Task *task, const RegTE_IEntry *entry) {
    // For the principal facility the task's own routing data decides; for another facility its
    // terminal entry does.
    if (principal) return task->TCA_ComSUBET.BackEnd != 0 && task->TCA_ComSUBET.Kind == 1;
    return entry->RoutedSurrogate != 0;
}

// A reply of the AID alone leaves no input; after CLEAR the terminal's screen image is gone too.
void shortReadOf(TerBM_TIOA *t, RegTE_IEntry *entry, const EIB *eib) {
    t->DataLength = 0;
    if (eib != nullptr && eib->EIBAID == '_' && entry->ScreenImage) {
        // The image is released before its pointer is cleared, and clearing it keeps later code
        // from using or freeing it again.
        StoRE_TaskSHFree(entry->ScreenImage.get());
        entry->ScreenImage = nullptr;
    }
}

// The exchange with a terminal that another region owns, through transaction routing. The routed output of
// a syncpoint went before it (routing's own pre-syncpoint step), so a final flush sends nothing.
uint32_t routedFlush(TCA_Task *task, RegTE_IEntry *entry, TerBM_TIOA *t, bool principal, bool converse,
                     bool upperCase, bool final, bool first, uint16_t output, bool *shortRead) {
    if (!converse) {
        // Nothing to send and not at syncpoint: the area is just reset to an empty output area,
        // ready for the next command.
        if (output == 0 && !final) {
            t->DataLength = 0;
            t->ProcessedLength = 0;
            t->State = TERBM_STATE_OUTPUT;
            return QMV_OK;
        }
        // The length to send was taken into output by the caller, so clearing DataLength here does
        // not lose it; the bytes in Data are still there for the send.
        t->DataLength = 0;
        t->State = TERBM_STATE_OUTPUT;
        if (!final && output != 0) {
            restoreUserScreen(t, nullptr);
            const uint32_t rc = ComTR_APPCSend(t->Data.get(), output);
            if (rc == QMV_ABEND) return rc;
            if (rc != QMV_OK)
                SUPER_ABEND_TASK("rc == QMV_OK", TERBM_COMPONENT, 6245,
                                 "Unexpected return code %lx from ComTR_APPCSend",
                                 static_cast<unsigned long>(rc));
        }
        countExchange(principal, 0, 0, output);
        t->ProcessedLength = 0;
        return QMV_OK;
    }
    // No exchange takes place while the task's first input is pending or ProcessedLength is not
    // zero. The area stays as it is and the caller gets QMV_OK.
    if (first || t->ProcessedLength != 0) return QMV_OK;
    t->DataLength = 0;
    t->State = TERBM_STATE_INPUT;
    void *reply = nullptr;
    if (StoTA_TaskPrivateAllocate(nullptr, ROUTED_REPLY, 0, 0, &reply, 0, TERBM_COMPONENT) != QMV_OK)
        return TerBM_StorageAbend("Unable to allocate internal storage");
    restoreUserScreen(t, nullptr);
    // On entry length is the room in the reply buffer, on return the length of the reply.
    uint32_t length = ROUTED_REPLY;
    if (ComTR_APPCConverse(t->Data.get(), output, reply, &length) != QMV_OK) {
        StoTA_Deallocate(reply);
        return QMV_ABEND;
    }
    // Caps the reported length at the buffer's size, so later steps cannot read past it: 13000
    // becomes 12288, and that is also what is counted.
    if (length > ROUTED_REPLY) length = ROUTED_REPLY;
    countExchange(principal, 1, length, output);
    uint8_t *p = static_cast<uint8_t *>(reply);
    uint16_t n = uint16_t(length);
    uint32_t rc = QMV_OK;
    // A set UCTranFlag suppresses the upper-casing only for an entry that is not a routed
    // surrogate.
    if (upperCase && n > 0 && (entry->RoutedSurrogate != 0 || entry->UCTranFlag == 0))
        rc = TerBM_Translate(&p, &n, 0, 0, 0, TerBM_Alloc, TerBM_Free, TerBM_ConvUpper,
                             reinterpret_cast<void *>(TERBM_UPPER_HANDLE), 0, nullptr);
    if (rc == QMV_OK) rc = TerBM_WriteTIOA(t, p, n, TERBM_REPLACE);
    // The translation may have put p on a block from TerBM_Alloc, which goes back through
    // TerBM_Free; the reply came from StoTA and goes back there. Comparing the two pointers keeps
    // each block with its own allocator.
    if (p != reply) TerBM_Free(p);
    StoTA_Deallocate(reply);
    if (rc == QMV_ABEND) return rc;
    if (rc != QMV_OK) return TERBM_ETRANSLATE;
    const EIB *eib = task->EIBPtr.get();
    if (eib == nullptr)
        SUPER_ABEND_TASK("(TCAPtr->TCA_EIB != NULL)", TERBM_COMPONENT, 6246, "TCA EIB pointer NULL");
    // These are the AIDs of PA1, PA2, PA3 and CLEAR, keys that send no data. The test against zero
    // is needed because strchr also finds the string's terminating NUL.
    if (std::strchr("%>,_", eib->EIBAID) != nullptr && eib->EIBAID != 0) {
        *shortRead = true;
        shortReadOf(t, entry, eib);
    }
    t->State = TERBM_STATE_INPUT;
    return QMV_OK;
}

uint32_t registerSyncSend(TCA_Task *task, TerBM_TIOA *t) {
    // One registration per unit of work is enough; TerBM_SyncSend clears the flag again. Without a
    // current transaction id there is nothing to register with.
    if (t->SyncSendRegistered != 0 || task->TCA_TasLU.CurrentTidValid == 0) return QMV_OK;
    const TasLU_Upcalls upcalls = {TASLU_UC_EMPTY,          0,
                                   TASLU_UC_TERBM_SYNCSEND, TASLU_UC_TERBM_SYNCSEND,
                                   TASLU_UC_TERBM_SYNCSEND, TASLU_UC_TERBM_SYNCSEND,
                                   TASLU_UC_EMPTY,          0};
    // The task's address travels as a single word and TerBM_SyncSend casts it back, so the two
    // must agree on what it points to.
    const uint32_t rc = TasLU_Register(&task->TCA_TasLU.CurrentTid, &upcalls, RegionWordChecked(task));
    if (rc == QMV_ABEND) return rc;
    if (rc != QMV_OK) {
        SupER_StoreAbend(SupER_StrToAb("A62H", 0));
        SupER_StoreSymptom("TerBM_FlushTIOA", KOVA_SERVICE_LEVEL, 6241, kova::msg::QMV062017E, 6241,
                           TERBM_COMPONENT, rc, SupER_StrToAb("A62H", 0),
                           "Could not register TerBM_SyncSend with TasLU");
        SupER_FlushSymptom();
        SupER_Log(SUPER_CSMT, kova::msg::QMV062017E, 6241, "A62H");
        return QMV_ABEND;
    }
    // Set only after success, so a failed registration is not taken for a completed one.
    t->SyncSendRegistered = 1;
    return QMV_OK;
}

} // namespace

// Sends the pending output of a facility, the principal one when facility is null. With converse
// set it also waits for the reply and leaves it in the area as input. The result is
// TERBM_ENOT_ATTACHED without a terminal entry, TERBM_ETRANSLATE when the exchange fails, and
// TERBM_WSHORT_READ when the reply was an AID alone.
KOVA_EXPORT uint32_t TerBM_FlushTIOA(void *facility, TerBM_TIOA *t, int32_t converse, int32_t upperCase,
                                     int32_t final) {
    if (t == nullptr) SUPER_ABEND_TASK("(TIOA != NULL)", TERBM_COMPONENT, 6242, "TIOA pointer NULL");
    TCA *tca = TasTA_TheTCA;
    TCA_Task *task = &tca->Task;
    void *prin = task->PrinFacility.get();
    // Naming the principal facility explicitly has the same effect as passing null.
    const bool principal = facility == nullptr || facility == prin;
    if (facility == nullptr) facility = prin;
    RegTE_IEntry *entry = TerBM_FacilityEntry(facility);
    if (entry == nullptr) return TERBM_ENOT_ATTACHED;
    // The flag must be read before the next line clears it. It is cleared whatever the kind of
    // start or flush, so only the first flush can find the starting input pending.
    const bool first = (task->StartKind == 0 || task->StartKind == 2) && t->FirstInputPending != 0;
    t->FirstInputPending = 0;
    // Must run before output is taken below, because it rewrites the stream and with it the
    // length. The environment variable switches it off for printers only.
    if (t->State == TERBM_STATE_OUTPUT && t->DataLength > 0 && entry->ProgramSymbols != 0 &&
        !(entry->IsPrinter != 0 && std::getenv("KOVA_NO_PRINTER_PARSING") != nullptr))
        TerBM_Normalise(entry, t);
    // An area in input state counts as zero bytes of output, so data read from the terminal is not
    // sent back to it.
    const uint16_t output = t->State == TERBM_STATE_OUTPUT ? t->DataLength : 0;
    const void *details = entry->TerminalDetails;
    bool shortRead = false;
    if (routed(principal, task, entry)) {
        const uint32_t rc = routedFlush(task, entry, t, principal, converse != 0, upperCase != 0, final != 0,
                                        first, output, &shortRead);
        if (rc != QMV_OK) return rc;
    } else if (converse != 0) {
        if (!first && t->ProcessedLength == 0) {
            t->DataLength = 0;
            t->State = TERBM_STATE_INPUT;
            restoreUserScreen(t, details);
            // reply goes in pointing at the outgoing stream and comes back pointing at the shell's
            // block, just as length changes from bytes sent to bytes received.
            void *reply = t->Data.get();
            uint16_t length = output;
            const uint32_t rc = TerSH_Converse(const_cast<void *>(details), &reply, &length);
            if (rc == QMV_ABEND) return QMV_ABEND;
            if (rc != QMV_OK) {
                // After a failure reply may still point into the TIOA's own buffer, which must not
                // be deallocated here.
                if (reply != t->Data.get() && reply != nullptr) StoTA_Deallocate(reply);
                shellFailed(rc);
                return TERBM_ETRANSLATE;
            }
            countExchange(principal, 1, length, output);
            uint8_t *p = static_cast<uint8_t *>(reply);
            uint16_t n = length;
            const uint32_t aid = TerBM_GetAID(&p, &n, entry->NumColumns, upperCase, task);
            // Parsed, p is 3 bytes into the reply's block (the reply, or the upper-cased one that replaced
            // it).
            void *owned = aid == QMV_OK ? p - 3 : reply;
            // The 3 bytes skipped are the AID and the two-byte cursor address. Data needs the
            // advanced p, whereas freeing needs the start of the block, kept in owned.
            if (aid == QMV_OK) {
                if (TerBM_WriteTIOA(t, p, n, TERBM_REPLACE) == QMV_ABEND) {
                    if (owned != reply) TerBM_Free(owned);
                    StoTA_Deallocate(reply);
                    return QMV_ABEND;
                }
            } else if (aid == TERBM_WSHORT_READ) {
                shortRead = true;
                shortReadOf(t, entry, task->EIBPtr.get());
            } else {
                t->DataLength = 0; // a reply that cannot be parsed is dropped
            }
            t->State = TERBM_STATE_INPUT;
            // owned differs from reply only when upper-casing made a second block; then both are
            // released, each by its own allocator.
            if (owned != reply) TerBM_Free(owned);
            const uint32_t freed = StoTA_Deallocate(reply);
            if (freed == QMV_ABEND) return QMV_ABEND;
            if (freed != QMV_OK)
                SUPER_ABEND_TASK("freed == QMV_OK", TERBM_COMPONENT, 6243, "Error %#x on StoTA free of %#x",
                                 unsigned(freed), unsigned(RegionWord(reply)));
        }
    } else if (output != 0 || final != 0) {
        // The area is emptied before the send, so a stream whose send fails is dropped and a later
        // flush does not repeat it.
        t->DataLength = 0;
        t->State = TERBM_STATE_OUTPUT;
        uint32_t rc = QMV_OK;
        // A final flush with nothing pending makes no call to the shell, but it still resets the
        // area and is counted as an output of no characters.
        if (output != 0) {
            restoreUserScreen(t, details);
            rc = TerSH_Send(details, t->Data.get(), output, final);
        }
        t->ProcessedLength = 0;
        if (rc == QMV_ABEND) return QMV_ABEND;
        if (rc != QMV_OK) {
            shellFailed(rc);
            return TERBM_ETRANSLATE;
        }
        countExchange(principal, 0, 0, output);
    } else {
        // Nothing pending: the area becomes an empty output area, which also discards any input it
        // still held.
        t->DataLength = 0;
        t->ProcessedLength = 0;
        t->State = TERBM_STATE_OUTPUT;
    }
    // Registration happens even if nothing was sent, since the command that called the flush may
    // now leave output that must go at syncpoint. A final flush comes from the syncpoint itself
    // and must not register again.
    if (principal && final == 0) {
        const uint32_t rc = registerSyncSend(task, t);
        if (rc != QMV_OK) return rc;
    }
    return shortRead ? TERBM_WSHORT_READ : QMV_OK;
}

KOVA_EXPORT void TerBM_SyncSend(Tid *, uint32_t arg) {
    auto *task = reinterpret_cast<TCA_Task *>(static_cast<uintptr_t>(arg));
    if (task == nullptr) return;
    // With FinalSyncpoint set the flush is skipped, yet the registration flag below is still
    // cleared.
    const bool flush = task->FinalSyncpoint == 0;
    TerBM_TIOA *t = nullptr;
    if (task->PrinFacility && TerBM_GetTIOA(task->PrinFacility.get(), &t) == QMV_OK && t != nullptr) {
        if (flush) TerBM_FlushTIOA(task->PrinFacility.get(), t, 0, 0, 1);
        // Cleared after the flush, so that the first flush of the next unit of work registers
        // anew.
        t->SyncSendRegistered = 0;
    }
}

KOVA_FUNCTOKEN_FIXED(terbmSyncSend, TASLU_UC_TERBM_SYNCSEND, TerBM_SyncSend);

namespace {
// Gets the facility's area for the caller and empties it; *t is usable only when the result is
// QMV_OK.
uint32_t flushPending(void *facility, TerBM_TIOA **t) {
    uint32_t rc = TerBM_GetTIOA(facility, t);
    if (rc != QMV_OK) return rc;
    rc = TerBM_FlushTIOA(facility, *t, 0, 0, 0);
    if (rc == TERBM_WSHORT_READ)
        SUPER_ABEND_TASK("rc != TERBM_WSHORT_READ", TERBM_COMPONENT, 6244,
                         "Unexpected return code TERBM_WSHORT_READ from TerBM_FlushTIOA");
    return rc;
}
} // namespace

KOVA_EXPORT uint32_t TerBM_Send(void *facility, const void *stream, uint16_t length, int32_t now) {
    TerBM_TIOA *t = nullptr;
    uint32_t rc = flushPending(facility, &t);
    if (rc != QMV_OK) return rc;
    // TERBM_REPLACE discards what the area holds, which is why the pending output was flushed
    // first.
    rc = TerBM_WriteTIOA(t, stream, length, TERBM_REPLACE);
    if (rc != QMV_OK) return rc;
    // TerBM_FlushTIOA sends only an area in output state; otherwise this stream would count as
    // zero bytes.
    t->State = TERBM_STATE_OUTPUT;
    // With now zero the stream stays pending until a later flush.
    if (now != 0) rc = flushPending(facility, &t);
    return rc;
}

KOVA_EXPORT uint32_t TerBM_SendMessage(const char *text) {
    TerBM_TIOA *t = nullptr;
    const uint32_t rc = flushPending(nullptr, &t);
    if (rc != QMV_OK) return rc;
    // Builds the message in the principal facility's area, where it waits for a later flush.
    return TerBM_ConstructMessage(text, nullptr);
}

KOVA_EXPORT uint32_t TerBM_BuildMessage(const char *text, void *facility, void *buffer, uint16_t *length,
                                        uint16_t capacity) {
    if (facility == nullptr) {
        const size_t n = std::strlen(text) + 2;
        // Without a facility the result is "1C" and the text, cut at capacity and without a
        // terminating NUL. "HELLO" gives n = 7: a capacity of 20 keeps "1CHELLO", a capacity of 4
        // keeps "1CHE".
        const size_t kept = n < capacity ? n : capacity;
        std::string s = "1C" + std::string(text);
        std::memcpy(buffer, s.data(), kept);
        *length = uint16_t(kept);
        return QMV_OK;
    }
    TerBM_TIOA *t = nullptr;
    // With a facility, its TIOA serves as the work area: the message is built there and then
    // copied out.
    uint32_t rc = TerBM_ConstructMessage(text, facility);
    if (rc == QMV_OK) rc = TerBM_GetTIOA(facility, &t);
    if (rc != QMV_OK || t == nullptr) return rc;
    const uint16_t kept = t->DataLength < capacity ? t->DataLength : capacity;
    std::memcpy(buffer, t->Data.get(), kept);
    *length = kept;
    // Emptying the area keeps the next flush from also sending the message that the caller now
    // holds.
    t->DataLength = 0;
    return QMV_OK;
}
