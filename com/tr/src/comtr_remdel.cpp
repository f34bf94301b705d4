// What a region keeps of the copies of its terminals' definitions that it shipped to other systems, the
// remote delete that tells a system to drop its copy, and the remote reset it owes each partner before it
// routes or ships to it again.
#include "com/tr/comtr.h"

#include "com/dl/comdl.h"
#include "com/rs/comrs.h"
#include "com/su/comsu.h"
#include "com/tr/src/comtr_msg.h"
#include "platform/toolkit/ombrix.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc_hold.h"
#include "reg/te/regte.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t COMPONENT = 28;
// In bytes: 37 is the 12-byte head, four 6-character entries and the terminator. Each growth of 24
// adds four entries, so the second block has 61 bytes and holds eight.
constexpr uint32_t FIRST_SIZE = 37, GROWTH = 24, HEAD = 12, ENTRY = 6;
constexpr uint32_t SEND_FMH = 2;

// The block is allocated by size, with SysList running on past its declared single character. A
// list for "AB" and "ABCD" reads "AB  @", a state byte, "ABCD@", a state byte. State bytes must
// not be zero, because the list is measured and walked as one string.
struct SWEBlock {
    char Eyecatcher[8]; // "QMV28SWE", no terminator
    uint32_t BlockSize;
    char SysList[1]; // BlockSize - 12 bytes: 6-character entries and a terminator
};

SWEBlock *listOf(const RegTE_IEntry *e) {
    return static_cast<SWEBlock *>(e->ShippedTo.get());
}

// The 5-character key of SysId's entry: the id blank-padded to 4 and "@".
void keyOf(const char *SysId, char key[6]) {
    std::memset(key, ' ', 4);
    std::memcpy(key, SysId, strnlen(SysId, 4));
    key[4] = '@';
    key[5] = '\0';
}

// Compares 5 characters of each entry and leaves out the sixth, so a system is found whatever its
// state. The pointer returned leads into the block itself, and changing p[5] changes the list.
char *findEntry(SWEBlock *b, const char *SysId) {
    char key[6];
    keyOf(SysId, key);
    for (char *p = b->SysList; *p != '\0' && std::strlen(p) >= ENTRY; p += ENTRY)
        if (std::memcmp(p, key, 5) == 0) return p;
    return nullptr;
}

// Appends SysId as shipped, creating or enlarging the block when needed. Entry->ShippedTo may
// point to a new block afterwards, so pointers into the old list do not survive this call.
uint32_t add(const char *TermId, RegTE_IEntry *Entry, const char *SysId) {
    SWEBlock *old = listOf(Entry);
    char key[6];
    keyOf(SysId, key);
    // A system already listed keeps its state, even when a delete is due; COMTR_SWE_MARKSHIPPED is
    // what changes that.
    if (old != nullptr && findEntry(old, SysId) != nullptr) return QMV_OK;
    // Full when the text fills everything but the head and the terminator: a 37-byte block is full
    // at 24 characters, and a fifth system moves the list to a block of 61 bytes.
    if (old == nullptr || std::strlen(old->SysList) == old->BlockSize - HEAD - 1) {
        const uint32_t size = old == nullptr ? FIRST_SIZE : old->BlockSize + GROWTH;
        void *p = nullptr;
        // The old block is still attached and unchanged at this point, so a failed allocation
        // loses no entry.
        if (StoRE_RegionAllocate(size, "QMV28SWE", COMPONENT, &p) != QMV_OK) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV028036E, 1, TermId);
            return COMTR_RC_SWE_NO_STORAGE;
        }
        auto *b = static_cast<SWEBlock *>(p);
        std::memset(b, 0, size);
        std::memcpy(b->Eyecatcher, "QMV28SWE", 8);
        b->BlockSize = size;
        if (old != nullptr) {
            std::memcpy(b->SysList, old->SysList, std::strlen(old->SysList));
            StoRE_RegionDeallocate(old, 0);
        }
        Entry->ShippedTo = b;
        old = b;
    }
    // The six characters overwrite the old terminator and a new one follows. The test above left
    // room for them, as the list grows in whole entries.
    char *end = old->SysList + std::strlen(old->SysList);
    std::memcpy(end, key, 5);
    end[5] = COMTR_SWE_SHIPPED;
    end[6] = '\0';
    return QMV_OK;
}

// The task may converse for the delete: its own thread runs it, and no purge is under way.
bool mayConverse() {
    const TCA *tca = TasTA_MyTCA();
    return tca->Task.TCA_ForcePurge == 0 && tca->Task.PurgeRequested == 0 && tca->Task.TCA_Purge == 0 &&
           drav_ThreadSelf() == tca->TaskThread;
}

// ComTR_SWE for callers that hold nothing: it finds the terminal by key and holds its entry for
// the length of the call. For an unknown terminal it returns the lookup's code.
uint32_t swe(const char *TermId, const char *SysId, uint32_t Function) {
    uint32_t rc = 0;
    RegDC_Hold hold = RegDC_Hold::byKey(RegTE_Front, TermId, 1, &rc);
    if (!hold) return rc;
    return ComTR_SWE(TermId, hold.entry<RegTE_IEntry>(), SysId, Function, nullptr);
}

// The remote deletes of the systems in list, each system's entry settled by its result.
void sendAll(const char *TermId, const RegTE_IEntry &term, const char *list, bool held, RegTE_IEntry *entry) {
    // Walks a copy of the list, as settling removes entries from the real one and would shift
    // those still to come. The entry argument is used only when held is true; otherwise each
    // change looks the terminal up again.
    for (const char *p = list; std::strlen(p) >= ENTRY; p += ENTRY) {
        char sysId[5] = {};
        // Strips the padding, so "AB  @" gives the connection name "AB".
        for (int i = 0; i < 4 && p[i] != ' '; ++i)
            sysId[i] = p[i];
        RegCO_IEntry connection{};
        // A system without a connection cannot be told; its entry stays as it is and the others
        // still get their turn.
        if (RegCO_GetRun(sysId, &connection) != QMV_OK) continue;
        const bool sent = ComTR_SendRemDel(&connection, &term, 1) == 0;
        const auto settle = [&](uint32_t f) {
            if (held)
                ComTR_SWE(TermId, entry, sysId, f, nullptr);
            else
                swe(TermId, sysId, f);
        };
        if (!sent) {
            // A delete that failed stays on record as due, which is what relayInit looks for
            // before it next routes to that system.
            settle(COMTR_SWE_MARKDELETE);
            continue;
        }
        settle(COMTR_SWE_MARKSHIPPED);
        // For InstallKind 0 the entry goes altogether once the system has dropped its copy. For
        // other kinds it stays, marked as shipped.
        if (term.InstallKind == 0) settle(COMTR_SWE_REMOVE);
    }
}

// The remote delete's conversation on handle: allocated, the request sent and the reply awaited. 0, the
// request's build failure, or the conversation's failure, told unless quiet.
uint32_t exchange(RegCO_IEntry *connection, ComDL_Handle_t handle, ComDL_Attributes_t *a, const char *termId,
                  const char *applid, int32_t quiet) {
    uint32_t sub = 0;
    uint32_t rc = ComDL_Allocate(connection, handle, a, 0, 0, nullptr, &sub);
    if (rc == QMV_OK) {
        uint8_t request[COMRS_REQUEST_LENGTH + COMRS_ATTACH_LENGTH];
        uint16_t length = 0;
        rc = ComRS_Xform1("    ", termId, applid, 0, 1, COMRS_MSG_REMDEL, request, &length);
        if (rc != QMV_OK) return rc;
        rc = ComDL_SendData(handle, request, length, SEND_FMH, &sub);
    }
    // Catches a failed allocation as well as a failed send, as both leave their reason in sub. A
    // quiet caller gets the raw code and nothing is told.
    if (rc != QMV_OK) return quiet != 0 ? rc : ComTR_TORErrorHandling(rc, sub, connection->Key, "CRSR");
    void *reply = nullptr;
    uint32_t replyLength = 0, flags = 0;
    rc = ComSU_GetFMHMessage(handle, &reply, &replyLength, &flags);
    if (reply != nullptr) StoTA_Deallocate(reply);
    // The receive's failure was told where it failed.
    if (rc != QMV_OK) return COMTR_RC_CONVERSATION;
    // The reply's content does not matter; a partner that ends without one (its task abended or refused,
    // or it deallocated) did not take the delete.
    if (replyLength != 0) return QMV_OK;
    if (quiet == 0) SupER_Log(SUPER_CSMT, kova::msg::QMV028006E, 3, "CRSR", connection->Key);
    return COMTR_RC_PARTNER_GONE;
}

} // namespace

// Works on the given Entry without holding it, so keeping others away from it is up to the caller.
// A terminal without a list is no error: apart from COMTR_SWE_ADD, which creates one, each
// function then returns QMV_OK. Copy is used by COMTR_SWE_COPY alone and must not be null there;
// the caller frees what it receives.
KOVA_EXPORT uint32_t ComTR_SWE(const char *TermId, RegTE_IEntry *Entry, const char *SysId, uint32_t Function,
                               char **Copy) {
    SUPER_ASSERT(Function <= COMTR_SWE_MARKSHIPPED, COMPONENT, 202, "A57A", SUPER_HALT_TASK,
                 "Function not defined");
    if (Function == COMTR_SWE_ADD) return add(TermId, Entry, SysId);
    SWEBlock *b = listOf(Entry);
    if (Function == COMTR_SWE_COPY) {
        *Copy = nullptr;
        if (b == nullptr) return QMV_OK;
        void *p = nullptr;
        if (StoTA_TaskPrivateAllocate(nullptr, b->BlockSize, 1, 0, &p, 0, COMPONENT) != QMV_OK) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV028036E, 2, TermId);
            return COMTR_RC_SWE_NO_STORAGE;
        }
        std::memcpy(p, b->SysList, std::strlen(b->SysList));
        *Copy = static_cast<char *>(p);
        return QMV_OK;
    }
    if (b == nullptr) return QMV_OK;
    // No SysId means every system, for removing and for marking deletes. COMTR_SWE_MARKSHIPPED
    // needs a real one.
    const bool all = SysId == nullptr || SysId[0] == '\0';
    switch (Function) {
    case COMTR_SWE_REMOVE:
        if (all) {
            b->SysList[0] = '\0';
        } else if (char *e = findEntry(b, SysId)) {
            // Closes the gap, terminator included: with three entries, removing the second moves 7
            // bytes. The ranges may overlap, hence memmove.
            std::memmove(e, e + ENTRY, std::strlen(e + ENTRY) + 1);
        }
        break;
    case COMTR_SWE_MARKDELETE:
        for (char *p = b->SysList; std::strlen(p) >= ENTRY; p += ENTRY)
            if (all || p == findEntry(b, SysId)) p[5] = COMTR_SWE_DELETE_DUE;
        break;
    default:
        if (char *e = findEntry(b, SysId)) e[5] = COMTR_SWE_SHIPPED;
        break;
    }
    return QMV_OK;
}

// Runs the whole CRSR conversation and returns 0 only when the partner answered with data. The
// conversation is closed and its handle destroyed whatever the outcome. The terminal's list is
// left alone; callers settle it by the result.
KOVA_EXPORT uint32_t ComTR_SendRemDel(const RegCO_IEntry *Connection, const RegTE_IEntry *Terminal,
                                      int32_t Quiet) {
    char applid[9] = {};
    const bool own = Terminal->RemoteSysId[0] == '\0';
    const bool client = Terminal->IsClientTerminal != 0;
    // The name sent is the local LU name for the region's own terminals, and for client terminals
    // unless the variable is set. Its presence alone counts, not its value. Otherwise the
    // terminal's own RemoteNetName goes out.
    if (own || (client && std::getenv("KOVA_ISC_USE_CLIENT_APPLID") == nullptr))
        ComSU_GetLocalLUName(Connection, applid);
    else
        std::memcpy(applid, Terminal->RemoteNetName, strnlen(Terminal->RemoteNetName, 8));
    ComDL_Handle_t handle = 0;
    const uint32_t created = ComDL_CreateHandle(&handle);
    SUPER_ASSERT(created == QMV_OK, COMPONENT, 203, "A57A", SUPER_HALT_TASK,
                 "ComDL_CreateHandle has failed with code %#x", created);
    ComDL_Attributes_t a{};
    ComSU_SetSecurity(&a, Connection);
    a.SyncLevel = 2;
    std::memcpy(a.PartnerName, Connection->Key, strnlen(Connection->Key, 4));
    std::memcpy(a.TransId, "CRSR", 4);
    // A copy, because exchange needs a connection it may change while the caller's is const.
    RegCO_IEntry copy = *Connection;
    const uint32_t rc = exchange(&copy, handle, &a, Terminal->Key, applid, Quiet);
    ComSU_CloseConv(handle);
    ComDL_DestroyHandle(handle);
    return rc;
}

// Tells each listed system to drop its copy, in three steps: copy the list and the entry under a
// hold, converse without one, then look the terminal up again. It returns QMV_OK even when a
// system could not be told, as that is recorded in the list.
KOVA_EXPORT uint32_t ComTR_Remdel_Single(const char *termId) {
    RegTE_IEntry term{};
    char *list = nullptr;
    {
        uint32_t rc = 0;
        RegDC_Hold hold = RegDC_Hold::byKey(RegTE_Front, termId, 1, &rc);
        if (!hold) return QMV_OK;
        auto *e = hold.entry<RegTE_IEntry>();
        // Without conversations every system is marked as due instead, and the deletes are left to
        // later routing.
        if (!mayConverse()) return ComTR_SWE(termId, e, nullptr, COMTR_SWE_MARKDELETE, nullptr);
        if (ComTR_SWE(termId, e, nullptr, COMTR_SWE_COPY, &list) != QMV_OK || list == nullptr) return QMV_OK;
        term = *e;
    }
    // No entry lock is held while the systems are told.
    sendAll(termId, term, list, false, nullptr);
    StoTA_Deallocate(list);
    uint32_t rc = 0;
    // Looked up afresh, since the entry may have gone while the conversations ran.
    RegDC_Hold hold = RegDC_Hold::byKey(RegTE_Front, termId, 1, &rc);
    if (hold && term.InstallKind == 0) std::memset(hold.entry<RegTE_IEntry>()->RemoteNetName, 0, 9);
    return QMV_OK;
}

// For an entry that is being deleted: changes are made through the pointer given, not by a lookup
// of the key. The list is freed even when the task may not converse or a system could not be told,
// so nothing stays due afterwards.
KOVA_EXPORT void ComTR_RemdelDeleted(const char *TermId, RegTE_IEntry *Entry) {
    if (listOf(Entry) == nullptr) return;
    char *list = nullptr;
    if (mayConverse() && ComTR_SWE(TermId, Entry, nullptr, COMTR_SWE_COPY, &list) == QMV_OK &&
        list != nullptr) {
        sendAll(TermId, *Entry, list, true, Entry);
        StoTA_Deallocate(list);
    }
    StoRE_RegionDeallocate(listOf(Entry), 0);
    Entry->ShippedTo = nullptr;
}

// 1 means the reset has gone to the system, 0 that it is still owed. relayInit sets 1 before it
// sends and goes back to 0 when that fails. A system without a connection entry halts the task.
KOVA_EXPORT void ComTR_SetRemReset(const char *SysId, uint32_t Value) {
    uint32_t rc = 0;
    RegDC_Hold hold = RegDC_Hold::byKey(RegCO_Front, SysId, 1, &rc);
    SUPER_ASSERT(hold, COMPONENT, 200, "A57A", SUPER_HALT_TASK, "Unexpected RegCO failure RetCode %#x Key %s",
                 rc, SysId);
    hold.entry<RegCO_IEntry>()->RemoteResetDone = Value;
    // Ended by hand rather than left to the destructor, so that a failure to end the hold can be
    // checked.
    rc = hold.end();
    SUPER_ASSERT(rc == QMV_OK, COMPONENT, 201, "A57A", SUPER_HALT_TASK,
                 "Unexpected RegCO failure RetCode %#x Key %s", rc, SysId);
}
