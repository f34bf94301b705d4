// Pools: FEPI ADD POOL and DELETE POOL, the members that bring a pool's connections (one per node and
// target, each with its session buffer and its connection in the LU0 runtime), the members' removal once
// no connection of the pool uses them, and the discards of pools and targets.
#include "com/lu/comlu.h"
#include "com/lu/src/comlu_spi.h"

#include "com/lu/comlu_rca.h"
#include "com/lu/comlu_tmn.h"
#include "kon/co/conco_rca.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "platform/lurt/lurt.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum : uint32_t {
    EVENT_DISCARD_FAILED = 513,
    EVENT_MEMBER_FAILED = 519,
    EVENT_MEMBER_LEFT_FAILED = 520,
    CALL_SITE_POOL = 1,
};
constexpr char NO_NAME[8] = {};

// Lets a caller leave out the node or the target, by a null pointer or by NO_NAME; otherwise 8
// bytes must be readable.
bool named(const char *name) {
    return name != nullptr && std::memcmp(name, NO_NAME, 8) != 0;
}
// Converted through a signed type, so 0xFFFFFFFF is shown as -1.
std::string decimal(uint32_t rc) {
    return std::to_string(int32_t(rc));
}
// Member blocks are taken from this segment and must be given back to it.
ComLU_SegmentHeader *memberSegment() {
    return ConCO_RCAptr->TasFE_RCA.Section.PoolMemberSegment.get();
}

// The record is copied to out and stays locked until it is written back, deleted or unlocked. Its
// member lists are not copied: they point to the shared blocks, so a change made through them
// takes effect without a write of the record.
bool lockPool(const char *pool, FEPIPool *out) {
    char key[8];
    std::memcpy(key, pool, 8);
    uint32_t len = sizeof *out;
    return ComLU_FaaTmnGetRecord(FEPI_TABLE_POOL, 0, key, out, &len, FAATMN_MODE_UPDATE, FAATMN_GT_EQUAL,
                                 -1) == 0;
}

// Names are fixed fields of 8 bytes without a terminator, hence memcmp. An empty list gives false.
bool inList(const FEPIPoolMember *m, const char *name) {
    for (; m != nullptr; m = m->Next.get())
        if (std::memcmp(m->Name, name, 8) == 0) return true;
    return false;
}

std::vector<FEPIConnection> connectionsBy(uint32_t keyNumber, const char *name) {
    return ComLU_ConnectionsBy(keyNumber, name);
}

uint32_t installConn(TCA *tca, const char *pool, const char *node, const char *target, int32_t acq,
                     int32_t serv) {
    FEPITarget t;
    FEPIPool p;
    // Both records are read as plain copies: the target gives the application name, the pool the
    // property set. Nothing has been allocated yet, so these returns need no cleanup.
    if (ComLU_GetByKey0(FEPI_TABLE_TARGET, target, 8, &t, sizeof t) != 0) return FEPI_RC_NO_TARGET;
    if (ComLU_GetByKey0(FEPI_TABLE_POOL, pool, 8, &p, sizeof p) != 0) return FEPI_RC_NO_POOL;
    FEPIConnection c{};
    std::memcpy(c.NodeName, node, 8);
    std::memcpy(c.TargetName, target, 8);
    std::memcpy(c.PoolName, pool, 8);
    std::memcpy(c.Convid, "        ", 8);
    std::memcpy(c.ApplName, t.ApplName, 8);
    std::memcpy(c.ApiData, "        ", 8);
    c.TaskId = -1;
    c.ServStatus = serv;
    // The connection starts released even when it is wanted acquired; the acquire is a separate
    // request at the end, once the record and the runtime's connection exist.
    c.AcqStatus = FEPI_RELEASED;
    c.RequiredState = FEPI_REQUIRED_NONE;
    c.ConvStatus = FEPI_NOCONV;
    void *buffer = nullptr;
    // The session buffer has the size of the pool's MaxFLength, so connections of different pools
    // can have buffers of different sizes.
    if (StoRE_RegionAllocate(uint32_t(p.PropertySet.MaxFLength), "QMV109SB", 109, &buffer) != QMV_OK ||
        buffer == nullptr)
        return 14;
    c.SessionBuffer = buffer;
    // Until the record is stored nothing else refers to the buffer, so a failed write has to give
    // it back here.
    if (ComLU_FaaTmnPutRecord(FEPI_TABLE_CONNECTION, &c, sizeof c) != 0) {
        StoRE_RegionDeallocate(buffer, 0);
        return 175;
    }
    const FEPIPropertySet &ps = p.PropertySet;
    // The runtime knows the connection by node and application name, not by target name. Stsn and
    // UnsolData are passed as plain yes or no: true when the four-byte field is not blank.
    const uint32_t rc = ComLU_LU0AddConnection(tca, node, c.ApplName, ps.Contention, ps.InitialData,
                                               std::memcmp(ps.Stsn, "    ", 4) != 0,
                                               std::memcmp(ps.UnsolData, "    ", 4) != 0, ps.UnsolDataCk);
    if (rc != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV109047W, 1, decimal(rc).c_str());
        return rc;
    }
    // The code of the acquire request becomes the result, so a refused acquire counts as a failed
    // installation.
    if (acq == FEPI_ACQUIRED) return ComLU_AcquireConn(tca, node, target);
    return 0;
}

// A member's outcome on CSZL: added or left, or failed (with an event record naming pool and member).
struct MemberMsgs {
    uint32_t TargetOk, NodeOk, TargetFailed, NodeFailed, FailedEvent;
};
void logMember(TCA *tca, uint32_t rc, const MemberMsgs &m, const char *pool, const char *name, bool target) {
    const std::string n = ComLU_Name8(name), pn = ComLU_Name8(pool);
    // A success is only logged; a failure also writes an event record, with the name in either the
    // target or the node position.
    if (rc == 0) {
        SupER_Log(SUPER_CSZL, target ? m.TargetOk : m.NodeOk, 1, n.c_str(), pn.c_str());
        return;
    }
    SupER_Log(SUPER_CSZL, target ? m.TargetFailed : m.NodeFailed, 1, n.c_str(), pn.c_str(),
              decimal(rc).c_str());
    ComLU_TDQRecord(tca, m.FailedEvent, rc, 0, 0, pool, target ? name : nullptr, target ? nullptr : name,
                    nullptr);
}

// Adds member name to the pool's target list (target) or node list, and its connections.
uint32_t addMember(TCA *tca, const char *pool, const char *name, bool target, int32_t acq, int32_t serv) {
    // Works in two stages: under the pool's lock it checks the member and links it into the list,
    // then, with the record written back, it installs one connection for each member of the
    // opposite list.
    uint32_t rc = 0;
    FEPIPool p;
    std::vector<std::string> others;
    // Checked before the pool is locked, so neither this failure nor a missing pool leaves a lock
    // behind.
    if (target ? ComLU_TargetExists(name) == 0 : ComLU_NodeExists(name) == 0) {
        rc = target ? FEPI_RC_NO_TARGET : FEPI_RC_NO_NODE;
    } else if (!lockPool(pool, &p)) {
        rc = FEPI_RC_NO_POOL;
    } else {
        // Mine is the list that gets the new member, theirs the list it has to be connected with.
        FEPIPoolMember *mine = (target ? p.TargetList : p.NodeList).get();
        FEPIPoolMember *theirs = (target ? p.NodeList : p.TargetList).get();
        // A pool takes one target: if it holds T1, adding T1 again gives 174 and adding T2 gives
        // 180. A node may be in one pool only: 173 if it is already in this one, 179 if it is
        // installed elsewhere.
        if (target && mine != nullptr)
            rc = inList(mine, name) ? 174 : 180;
        else if (!target && ComLU_NodeInstalled(name) != 0)
            rc = inList(mine, name) ? 173 : 179;
        // Checks each pair before anything is changed and notes the opposite names, so that the
        // connections can be installed after the lock is gone. A node and target that are already
        // connected stop the addition with 175.
        for (FEPIPoolMember *m = theirs; rc == 0 && m != nullptr; m = m->Next.get()) {
            if (target ? ComLU_ConnExists(m->Name, name) != 0 : ComLU_ConnExists(name, m->Name) != 0)
                rc = 175;
            others.emplace_back(m->Name, 8);
        }
        FEPIPoolMember *block = nullptr;
        if (rc == 0) {
            // Taken only after the checks have passed, so a refused member has no block to return.
            block = static_cast<FEPIPoolMember *>(ComLU_FaaTmnAllocBlock(memberSegment()));
            if (block == nullptr) {
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV109046W, 1);
                rc = FEPI_RC_STORE_FAILED;
            }
        }
        if (rc != 0) {
            // Nothing was changed, so the lock is dropped without writing the record.
            ComLU_FaaTmnUnlockRecord(FEPI_TABLE_POOL, 0, pool);
        } else {
            std::memcpy(block->Name, name, 8);
            block->DeleteFlag = 0;
            // The new block goes in front and only the local copy of the record points to it. If
            // the write fails, the stored list still starts at the old head and the block can be
            // freed.
            block->Next = mine;
            (target ? p.TargetList : p.NodeList) = block;
            rc = ComLU_PutBack(FEPI_TABLE_POOL, &p, sizeof p, CALL_SITE_POOL);
            if (rc != 0) ComLU_FaaTmnFreeBlock(memberSegment(), block);
        }
        // Comes after the write because installConn reads the pool record anew by its key.
        if (rc == 0)
            for (const std::string &o : others) {
                const uint32_t one = target ? installConn(tca, pool, o.data(), name, acq, serv)
                                            : installConn(tca, pool, name, o.data(), acq, serv);
                // One failure does not stop the others, and the last one is reported: results of
                // 0, 14 and 0 give 14. The member stays in the list in that case.
                if (one != 0) rc = one;
            }
    }
    logMember(tca, rc,
              {kova::msg::QMV109018I, kova::msg::QMV109020I, kova::msg::QMV109019E, kova::msg::QMV109021E,
               EVENT_MEMBER_FAILED},
              pool, name, target);
    return rc;
}

void setDeleteFlag(const char *pool, const char *name, bool target) {
    FEPIPool p;
    if (!lockPool(pool, &p)) return;
    // The flag is set in the shared block itself; the write that follows ends the update, also
    // when the name was not found.
    for (FEPIPoolMember *m = (target ? p.TargetList : p.NodeList).get(); m != nullptr; m = m->Next.get())
        if (std::memcmp(m->Name, name, 8) == 0) {
            m->DeleteFlag = 1;
            break;
        }
    ComLU_PutBack(FEPI_TABLE_POOL, &p, sizeof p, CALL_SITE_POOL);
}

// A missing pool or member gives 0, the same as a member that is not flagged, so the caller
// deletes nothing.
uint32_t deleteFlag(const char *pool, const char *name, bool target) {
    FEPIPool p;
    if (ComLU_GetByKey0(FEPI_TABLE_POOL, pool, 8, &p, sizeof p) != 0) return 0;
    for (FEPIPoolMember *m = (target ? p.TargetList : p.NodeList).get(); m != nullptr; m = m->Next.get())
        if (std::memcmp(m->Name, name, 8) == 0) return m->DeleteFlag;
    return 0;
}

void deleteMember(TCA *tca, const char *pool, const char *name, bool target) {
    uint32_t rc = 0;
    FEPIPool p;
    if (!lockPool(pool, &p)) {
        rc = FEPI_RC_NO_POOL;
    } else {
        // Walks the links rather than the blocks, so the head and later members are unlinked in
        // the same way. With A, B, C and B leaving, the Next of A is set to C; with A leaving, the
        // list head in p is changed, which needs the write below.
        RegionPtr<FEPIPoolMember> *link = target ? &p.TargetList : &p.NodeList;
        for (; link->get() != nullptr; link = &link->get()->Next)
            if (std::memcmp(link->get()->Name, name, 8) == 0) {
                // Its Next must be read before the block is freed.
                FEPIPoolMember *gone = link->get();
                *link = gone->Next.get();
                ComLU_FaaTmnFreeBlock(memberSegment(), gone);
                break;
            }
        rc = ComLU_PutBack(FEPI_TABLE_POOL, &p, sizeof p, CALL_SITE_POOL);
    }
    logMember(tca, rc,
              {kova::msg::QMV109039I, kova::msg::QMV109037I, kova::msg::QMV109040E, kova::msg::QMV109038E,
               EVENT_MEMBER_LEFT_FAILED},
              pool, name, target);
}

// Discards the pool's connections of a target (key 0) or a node (key 3).
uint32_t discardPoolConns(TCA *tca, const char *pool, const char *name, bool target) {
    if (target ? ComLU_TargetExists(name) == 0 : ComLU_NodeExists(name) == 0)
        return target ? FEPI_RC_NO_TARGET : FEPI_RC_NO_NODE;
    uint32_t rc = 0;
    // The key finds the connections of this name in all pools; those of other pools are passed
    // over. A failure does not end the loop, and the last one is returned.
    for (const FEPIConnection &c :
         connectionsBy(target ? FEPI_CONN_KEY_TARGET_NODE : FEPI_CONN_KEY_NODE_TARGET, name)) {
        if (std::memcmp(c.PoolName, pool, 8) != 0) continue;
        if (const uint32_t one = ComLU_DiscardConn(tca, c.NodeName, c.TargetName); one != 0) rc = one;
    }
    return rc;
}

} // namespace

// Returns copies read without an update lock, so callers may discard or change the connections
// while they loop over the result. The name must be the first 8 bytes of the chosen key.
std::vector<FEPIConnection> ComLU_ConnectionsBy(uint32_t keyNumber, const char *name) {
    std::vector<FEPIConnection> all;
    char key[24] = {};
    std::memcpy(key, name, 8);
    FEPIConnection c;
    for (;;) {
        // Set again for each read, because the call gets it by address.
        uint32_t len = sizeof c;
        // Each read asks for the next key greater than the buffer's, and the call leaves the key
        // it found there, which moves the walk on. With N1/T1, N1/T2 and N2/T1 in the table, a
        // walk for N1 returns two records and ends at the third, whose first 8 bytes differ.
        if (ComLU_FaaTmnGetRecord(FEPI_TABLE_CONNECTION, keyNumber, key, &c, &len, FAATMN_MODE_COPY,
                                  FAATMN_GT_GREATER, 0) != 0 ||
            std::memcmp(key, name, 8) != 0)
            return all;
        all.push_back(c);
    }
}

// Reports one of three outcomes, and a failure goes first. A discard that was pending before and
// still is logs nothing, so repeated requests give one pending message. Name goes into the
// message; pool, target and node go only into the event record.
void ComLU_LogDiscard(TCA *tca, const ComLU_DiscardMsgs &msgs, uint32_t rc, bool deleted, bool wasPending,
                      const char *name, const char *pool, const char *target, const char *node) {
    const std::string n = ComLU_Name8(name);
    if (rc != 0) {
        SupER_Log(SUPER_CSZL, msgs.Failed, 1, n.c_str(), decimal(rc).c_str());
        ComLU_TDQRecord(tca, EVENT_DISCARD_FAILED, rc, 0, 0, pool, target, node, nullptr);
    } else if (deleted) {
        SupER_Log(SUPER_CSZL, msgs.Deleted, 1, n.c_str());
    } else if (!wasPending) {
        SupER_Log(SUPER_CSZL, msgs.Pending, 1, n.c_str());
    }
}

void ComLU_AddMembers(TCA *tca, const char *pool, const ComLU_Names &targets, const ComLU_Names &nodes,
                      int32_t acq, int32_t serv) {
    // Targets go first. In an empty pool, one target and two nodes give no connection for the
    // target, then one for each node: two in all. Each result is noted singly, so a refused member
    // does not stop the rest.
    for (int32_t i = 0; i < targets.Count; ++i)
        ComLU_NoteItem(addMember(tca, pool, targets.First + 8 * i, true, acq, serv));
    for (int32_t i = 0; i < nodes.Count; ++i)
        ComLU_NoteItem(addMember(tca, pool, nodes.First + 8 * i, false, acq, serv));
}

// Can be called at any time, since a member leaves only if it is flagged and no connection of this
// pool still uses it. Node or target may be left out.
void ComLU_CheckForPoolNodeTargetDelete(TCA *tca, const char *pool, const char *node, const char *target) {
    ComLU_SpiHold hold(tca);
    // Connections of the same node or target in other pools do not keep the member here.
    auto unused = [&](uint32_t key, const char *name) {
        for (const FEPIConnection &c : connectionsBy(key, name))
            if (std::memcmp(c.PoolName, pool, 8) == 0) return false;
        return true;
    };
    if (named(target) && deleteFlag(pool, target, true) == 1 && unused(FEPI_CONN_KEY_TARGET_NODE, target))
        deleteMember(tca, pool, target, true);
    if (named(node) && deleteFlag(pool, node, false) == 1 && unused(FEPI_CONN_KEY_NODE_TARGET, node))
        deleteMember(tca, pool, node, false);
}

uint32_t ComLU_DiscardPool(TCA *tca, const char *pool) {
    ComLU_SpiHold hold(tca);
    // Done before the pool is locked, and its result is not used; a missing pool is found by
    // lockPool.
    ComLU_SetPoolServStatus(tca, pool, FEPI_OUTSERVICE);
    uint32_t rc = 0;
    uint32_t oldRequired = FEPI_REQUIRED_NONE;
    bool deleted = false;
    FEPIPool p;
    if (!lockPool(pool, &p)) {
        rc = FEPI_RC_NO_POOL;
    } else {
        oldRequired = p.RequiredState;
        p.RequiredState = FEPI_REQUIRED_DISCARD;
        // The wanted discard is stored, and the update ended, before the connections are
        // discarded. Here the pool is not kept locked during that loop, unlike the target in
        // ComLU_DiscardTarget.
        rc = ComLU_PutBack(FEPI_TABLE_POOL, &p, sizeof p, CALL_SITE_POOL);
        for (const FEPIConnection &c : connectionsBy(FEPI_CONN_KEY_POOL, pool))
            ComLU_DiscardConn(tca, c.NodeName, c.TargetName);
        // Locked and read again, so the wait queue and the member lists used below are the current
        // ones. If connections are still unreleased, the record stays with its discard pending.
        if (ComLU_NonReleasedConnections(FEPI_CONN_KEY_POOL, pool) == 0 && lockPool(pool, &p)) {
            char key[8];
            std::memcpy(key, pool, 8);
            // The record goes first, and under the wait-queue lock: tasks still in the wait chain were told
            // (36) and take their blocks out themselves, and the last of them to leave after the deletion
            // gives the sentinel back. A record that stays keeps its chain and member lists.
            ComLU_LockWaitQueue(tca);
            const uint32_t del = ComLU_FaaTmnDeleteRecord(FEPI_TABLE_POOL, 0, key, -1);
            auto *sentinel = static_cast<FEPIWaitingTask *>(p.WaitQueue.get());
            // A sentinel with a Next still has tasks behind it and must stay for them.
            if (del == 0 && sentinel != nullptr && sentinel->Next.get() == nullptr)
                ComLU_FaaTmnFreeBlock(ConCO_RCAptr->TasFE_RCA.Section.WaitQueueSegment.get(), sentinel);
            ComLU_UnlockWaitQueue(tca);
            if (del != 0) {
                // The record remains, so its lock has to be dropped. The console shows the store's
                // own code in hexadecimal, while the caller gets FEPI_RC_STORE_FAILED.
                ComLU_FaaTmnUnlockRecord(FEPI_TABLE_POOL, 0, key);
                char code[16];
                std::snprintf(code, sizeof code, "0x%X", del);
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV109043W, 1, code);
                rc = FEPI_RC_STORE_FAILED;
            } else {
                // The list heads come from the local copy, which outlives the deleted record. The
                // next pointer is taken before each block is freed.
                for (RegionPtr<FEPIPoolMember> list : {p.NodeList, p.TargetList})
                    for (FEPIPoolMember *m = list.get(); m != nullptr;) {
                        FEPIPoolMember *next = m->Next.get();
                        ComLU_FaaTmnFreeBlock(memberSegment(), m);
                        m = next;
                    }
                deleted = true;
            }
        }
    }
    ComLU_LogDiscard(tca, {kova::msg::QMV109031I, kova::msg::QMV109032I, kova::msg::QMV109033E}, rc, deleted,
                     oldRequired == FEPI_REQUIRED_DISCARD, pool, pool, nullptr, nullptr);
    return rc;
}

uint32_t ComLU_DiscardTarget(TCA *tca, const char *target) {
    ComLU_SpiHold hold(tca);
    // Must precede the locking read below, in the same order as in ComLU_DiscardNode.
    ComLU_SetTargetServStatus(tca, target, FEPI_OUTSERVICE);
    uint32_t rc = 0;
    uint32_t oldRequired = FEPI_REQUIRED_NONE;
    bool deleted = false;
    char key[8];
    std::memcpy(key, target, 8);
    FEPITarget u;
    uint32_t len = sizeof u;
    if (ComLU_FaaTmnGetRecord(FEPI_TABLE_TARGET, 0, key, &u, &len, FAATMN_MODE_UPDATE, FAATMN_GT_EQUAL, -1) !=
        0) {
        // Unlike a missing node, a missing target is also logged as a failed discard, since
        // control runs on to ComLU_LogDiscard.
        rc = FEPI_RC_NO_TARGET;
    } else {
        oldRequired = u.RequiredState;
        u.RequiredState = FEPI_REQUIRED_DISCARD;
        for (const FEPIConnection &c : connectionsBy(FEPI_CONN_KEY_TARGET_NODE, target))
            ComLU_DiscardConn(tca, c.NodeName, c.TargetName);
        // Follows the discards, so that pools whose connections to the target are gone can drop it
        // at once.
        ComLU_RemoveTargetFromPools(tca, target);
        // A target has no acquire status to wait for, so its connections alone decide. If some are
        // unreleased, the record is written back with FEPI_REQUIRED_DISCARD.
        if (ComLU_NonReleasedConnections(FEPI_CONN_KEY_TARGET_NODE, target) == 0) {
            if (ComLU_FaaTmnDeleteRecord(FEPI_TABLE_TARGET, 0, key, -1) == 0) {
                deleted = true;
            } else {
                ComLU_FaaTmnUnlockRecord(FEPI_TABLE_TARGET, 0, key);
                rc = FEPI_RC_STORE_FAILED;
            }
        } else {
            rc = ComLU_PutBack(FEPI_TABLE_TARGET, &u, sizeof u, CALL_SITE_POOL);
        }
    }
    ComLU_LogDiscard(tca, {kova::msg::QMV109006I, kova::msg::QMV109007I, kova::msg::QMV109008E}, rc, deleted,
                     oldRequired == FEPI_REQUIRED_DISCARD, target, nullptr, target, nullptr);
    return rc;
}

void ComLU_RemoveTargetFromPools(TCA *tca, const char *target) {
    ComLU_SpiHold hold(tca);
    // Collects the names before anything changes, because flagging and removing members locks and
    // rewrites the pool records that the walk reads.
    std::vector<std::string> pools;
    FEPIPool p;
    for (uint32_t rc = ComLU_FEPISpiGetFirstPool(tca, &p); rc == 0; rc = ComLU_FEPISpiGetNextPool(tca, &p))
        if (inList(p.TargetList.get(), target)) pools.emplace_back(p.PoolName, 8);
    for (const std::string &pool : pools) {
        setDeleteFlag(pool.data(), target, true);
        ComLU_CheckForPoolNodeTargetDelete(tca, pool.data(), nullptr, target);
    }
}

// Nodes are taken first; if that fails, the targets are not looked at. On false the callers end
// the command before any member is touched.
bool ComLU_TakeMembers(TCA *tca, PincaOptions *o, uint32_t nodeNumBit, uint32_t targetNumBit,
                       ComLU_Names *nodes, ComLU_Names *targets) {
    return ComLU_TakeNames(tca, o, nodeNumBit, o->Values.NODENUM.Full, false, o->Values.NODELIST.Ptr,
                           ComLU_CheckNodeNum, nodes) &&
           ComLU_TakeNames(tca, o, targetNumBit, o->Values.TARGETNUM.Full, false, o->Values.TARGETLIST.Ptr,
                           ComLU_CheckTargetNum, targets);
}

KOVA_EXPORT uint32_t ComLU_FEPISpiAddPool(PincaOptions *o) {
    TCA *tca = TasTA_MyTCA();
    ComLU_SetResp(0, 0);
    char *pool = o->Values.POOL.Str;
    ComLU_PadString(pool, 9);
    if (ComLU_FEPIInstalled(tca, o) == 0) return ComLU_CommandResult();
    ComLU_SpiHold hold(tca);
    // The command goes on after this: each member is still tried, and addMember refuses an
    // existing one with FEPI_RC_NO_POOL when the pool cannot be locked.
    if (ComLU_PoolExists(pool) == 0) ComLU_SetResp(KOVA_RESP_INVREQ, FEPI_RC_NO_POOL);
    // These hold unless ComLU_TakeStatus replaces them, so new connections are normally acquired
    // and in service.
    int32_t acq = FEPI_ACQUIRED, serv = FEPI_INSERVICE;
    ComLU_TakeStatus(tca, o, KOVA_BIT_FEPI_ADD_POOL_ACQSTATUS, KOVA_BIT_FEPI_ADD_POOL_SERVSTATUS, &acq,
                     &serv);
    ComLU_Names nodes, targets;
    if (!ComLU_TakeMembers(tca, o, KOVA_BIT_FEPI_ADD_POOL_NODENUM, KOVA_BIT_FEPI_ADD_POOL_TARGETNUM, &nodes,
                           &targets))
        return ComLU_CommandResult();
    ComLU_AddMembers(tca, pool, targets, nodes, acq, serv);
    ComLU_NoteItems(nodes.Count + targets.Count);
    return ComLU_CommandResult();
}

KOVA_EXPORT uint32_t ComLU_FEPISpiDeletePool(PincaOptions *o) {
    TCA *tca = TasTA_MyTCA();
    ComLU_SetResp(0, 0);
    char *pool = o->Values.POOL.Str;
    ComLU_PadString(pool, 9);
    if (ComLU_FEPIInstalled(tca, o) == 0) return ComLU_CommandResult();
    ComLU_SpiHold hold(tca);
    if (ComLU_PoolExists(pool) == 0) ComLU_SetResp(KOVA_RESP_INVREQ, FEPI_RC_NO_POOL);
    ComLU_Names nodes, targets;
    if (!ComLU_TakeMembers(tca, o, KOVA_BIT_FEPI_DELETE_POOL_NODENUM, KOVA_BIT_FEPI_DELETE_POOL_TARGETNUM,
                           &nodes, &targets))
        return ComLU_CommandResult();
    // One index runs over both lists, targets first. With 2 targets and 3 nodes, 0 and 1 are
    // targets, 2 is the first node at offset 0, and 4 is the last node at offset 16.
    for (int32_t i = 0; i < targets.Count + nodes.Count; ++i) {
        const bool target = i < targets.Count;
        const char *name = target ? targets.First + 8 * i : nodes.First + 8 * (i - targets.Count);
        const uint32_t rc = discardPoolConns(tca, pool, name, target);
        // A member whose connections could not all be discarded is not flagged and stays in the
        // pool; the loop goes on with the next name.
        if (rc != 0) {
            const std::string n = ComLU_Name8(name), pn = ComLU_Name8(pool);
            SupER_Log(SUPER_CSZL, target ? kova::msg::QMV109040E : kova::msg::QMV109038E, 1, n.c_str(),
                      pn.c_str(), decimal(rc).c_str());
            ComLU_TDQRecord(tca, EVENT_MEMBER_LEFT_FAILED, rc, 0, 0, pool, target ? name : nullptr,
                            target ? nullptr : name, nullptr);
            ComLU_NoteItem(rc);
            continue;
        }
        // The flag has to be set before the check, which ignores members without it. If a
        // connection is still there, the member stays flagged and a later check can remove it.
        setDeleteFlag(pool, name, target);
        ComLU_CheckForPoolNodeTargetDelete(tca, pool, target ? nullptr : name, target ? name : nullptr);
    }
    ComLU_NoteItems(nodes.Count + targets.Count);
    return ComLU_CommandResult();
}
