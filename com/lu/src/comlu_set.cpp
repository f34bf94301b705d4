// FEPI SET CONNECTION, NODE, POOL and TARGET: the commands' frame (name lists of 1 to 256, the status
// checks, every named resource visited even after a failure, 119 when one of several failed) and the
// per-resource workers, which log their failures to CSZL with an event record of type 514; and the pools'
// and targets' service status and user data.
#include "com/lu/comlu.h"
#include "com/lu/src/comlu_spi.h"

#include "com/lu/comlu_tmn.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

enum : uint32_t {
    EVENT_SET_FAILED = 514,
    RC_BAD_SERVSTATUS = 110,
    // Marks an absent status option. The workers compare with it before they act, so it must
    // differ from every status that the checks can deliver.
    NOT_GIVEN = 1,
    CALL_SITE_SET = 1,
};
// Passed in the place of a target's name when a pool as a whole is out of service.
constexpr char ANY_TARGET[8] = {};
// The user data the options record holds: the decoding hands this many bytes of the program's 64.
constexpr uint32_t USERDATA_GIVEN = sizeof(PincaValues::USERDATA.Raw);

bool has(const PincaOptions *o, uint32_t bit) {
    return ComLU_Has(o, bit);
}
std::string name8(const char *n) {
    return ComLU_Name8(n);
}
// The cast prints codes above 0x7FFFFFFF as negative numbers: 0xFFFFFFFF becomes -1.
std::string decimal(uint32_t rc) {
    return std::to_string(int32_t(rc));
}

// A command's names: its list when the count option is given (checked 1-256), else its single name.
struct Names {
    // Points to Count names of 8 bytes each, without separators, in storage that belongs to the
    // caller. Name i starts at First + 8 * i.
    const char *First = nullptr;
    int32_t Count = 1;
};
bool takeNames(TCA *tca, PincaOptions *o, uint32_t numBit, int32_t num, void *list, uint32_t nameBit,
               char *single9, void (*check)(TCA *, int32_t, int32_t *), Names *out) {
    // The count option wins over the single name when both are given.
    if (has(o, numBit)) {
        int32_t n = 0;
        check(tca, num, &n);
        // The check reports a bad count through the command's response, not through a return
        // value, so the response must have been cleared before.
        if (ComLU_Resp() != 0) return false;
        out->Count = n;
        out->First = ComLU_ListOrBlanks(list);
        return true;
    }
    // The single name is made 8 characters long, as the record keys need. Without the name option
    // it becomes blanks, and the worker then looks for a resource of that name.
    if (has(o, nameBit))
        ComLU_PadString(single9, 9);
    else
        std::memcpy(single9, "        ", 9);
    out->First = single9;
    return true;
}

// The statuses asked for, checked in order; NOT_GIVEN for an option absent.
bool takeStatus(TCA *tca, PincaOptions *o, int32_t acqBit, uint32_t servBit, int32_t *acq, int32_t *serv) {
    *acq = *serv = NOT_GIVEN;
    // acqBit is -1 for SET POOL and SET TARGET, which have no ACQSTATUS; the sign is tested before
    // the value is used as a bit number.
    if (acqBit >= 0 && has(o, uint32_t(acqBit))) ComLU_CheckAcqStatus(tca, o->Values.ACQSTATUS.Full, acq);
    // A failed ACQSTATUS check skips this one, so its response is the one the program sees.
    if (ComLU_Resp() == 0 && has(o, servBit)) ComLU_CheckServStatus(tca, o->Values.SERVSTATUS.Full, serv);
    return ComLU_Resp() == 0;
}

void noteResult(uint32_t rc) {
    ComLU_NoteItem(rc);
}
void severalFailed(int32_t count) {
    ComLU_NoteItems(count);
}

// Reads the record for update, applies change to a local copy and puts it back, so no other task
// can store the record in between. Every failure of the get is returned as missing, also the one
// for a record that this thread already holds: callers must not have it locked.
template <class Record>
uint32_t updateRecord(uint32_t table, const char *name, uint32_t missing,
                      void (*change)(Record &, const void *), const void *arg) {
    // The get writes the key it found back into its argument, so it is given a copy and not the
    // caller's name.
    char key[8];
    std::memcpy(key, name, 8);
    Record u;
    uint32_t len = sizeof u;
    // A time-out of -1 waits for the record lock without limit.
    if (ComLU_FaaTmnGetRecord(table, 0, key, &u, &len, FAATMN_MODE_UPDATE, FAATMN_GT_EQUAL, -1) != 0)
        return missing;
    change(u, arg);
    return ComLU_PutBack(table, &u, sizeof u, CALL_SITE_SET);
}

template <class Record> void copyUserData(Record &u, const void *data) {
    // Bytes beyond those given become zero, so nothing of longer, earlier user data remains.
    std::memset(u.UserData, 0, sizeof u.UserData);
    std::memcpy(u.UserData, data, USERDATA_GIVEN);
}
// Has the unused second parameter because updateRecord calls each change with one.
template <class Record> void zeroRetryCount(Record &u, const void *) {
    u.RetryCount = 0;
}

// Changes the connection (target, node) under its record lock: 0, 118 when there is none, or the put's
// reason.
template <class Change> uint32_t updateConn(const char *node, const char *target, Change &&change) {
    char key[16];
    // The target comes first in the key, the reverse of the parameters.
    std::memcpy(key, target, 8);
    std::memcpy(key + 8, node, 8);
    FEPIConnection u;
    uint32_t len = sizeof u;
    if (ComLU_FaaTmnGetRecord(FEPI_TABLE_CONNECTION, 0, key, &u, &len, FAATMN_MODE_UPDATE, FAATMN_GT_EQUAL,
                              -1) != 0)
        return FEPI_RC_NO_CONNECTION;
    change(u);
    return ComLU_PutBack(FEPI_TABLE_CONNECTION, &u, sizeof u, CALL_SITE_SET);
}

// The record of name locked, its ServStatus set (going out while its connections have conversations) and
// put back: 0, notFound, or the put's reason; u holds what was stored.
template <class Record>
uint32_t putServStatus(uint32_t table, uint32_t connKey, const char *name, int32_t servStatus,
                       uint32_t notFound, Record &u) {
    char key[8];
    std::memcpy(key, name, 8);
    uint32_t len = sizeof u;
    if (ComLU_FaaTmnGetRecord(table, 0, key, &u, &len, FAATMN_MODE_UPDATE, FAATMN_GT_EQUAL, -1) != 0)
        return notFound;
    // The conversations are counted while the record is locked. FEPI_OUTSERVICE with two active
    // conversations is stored as FEPI_GOINGOUT, with none as asked; other statuses are stored
    // unchanged.
    u.ServStatus = servStatus == FEPI_OUTSERVICE && ComLU_ActiveConversations(connKey, name) > 0
                       ? int32_t(FEPI_GOINGOUT)
                       : servStatus;
    return ComLU_PutBack(table, &u, sizeof u, CALL_SITE_SET);
}

template <class Record> uint32_t requiredState(uint32_t table, const char *name, uint32_t keyLen) {
    Record r;
    // A record that can't be read counts as having no required state, so it isn't mistaken for one
    // being discarded.
    return ComLU_GetByKey0(table, name, keyLen, &r, sizeof r) == 0 ? r.RequiredState : FEPI_REQUIRED_NONE;
}

// ---- the workers, one resource each ----

uint32_t setNode(TCA *tca, PincaOptions *o, const char *node, int32_t acq, int32_t serv) {
    uint32_t rc = 0;
    // Existence is tested first, so an unknown name changes nothing and only gets logged.
    if (ComLU_NodeExists(node) == 0) {
        rc = FEPI_RC_NO_NODE;
    } else {
        // The service status comes first, then the user data, then the acquire or release. A node
        // that is to be discarded no longer accepts a service status and gives 110.
        if (serv != NOT_GIVEN)
            rc = requiredState<FEPINode>(FEPI_TABLE_NODE, node, 8) == FEPI_REQUIRED_DISCARD
                     ? uint32_t(RC_BAD_SERVSTATUS)
                     : ComLU_SetNodeServStatus(tca, node, serv);
        if (has(o, KOVA_BIT_FEPI_SET_NODE_USERDATA))
            rc = updateRecord<FEPINode>(FEPI_TABLE_NODE, node, FEPI_RC_NO_NODE, copyUserData<FEPINode>,
                                        o->Values.USERDATA.Raw);
        if (acq == FEPI_ACQUIRED) {
            // Cleared before the acquire, so that the retries which follow a failure of this
            // acquire are counted from 0.
            updateRecord<FEPINode>(FEPI_TABLE_NODE, node, FEPI_RC_NO_NODE, zeroRetryCount<FEPINode>, nullptr);
            rc = ComLU_AcquireNode(tca, node);
        } else if (acq != NOT_GIVEN) {
            rc = ComLU_ReleaseNode(tca, node);
        }
    }
    if (rc != 0) {
        SupER_Log(SUPER_CSZL, kova::msg::QMV109035E, 1, name8(node).c_str(), decimal(rc).c_str());
        ComLU_TDQRecord(tca, EVENT_SET_FAILED, rc, 0, 0, nullptr, nullptr, node, nullptr);
    }
    return rc;
}

uint32_t setConn(TCA *tca, PincaOptions *o, const char *node, const char *target, int32_t acq, int32_t serv) {
    uint32_t rc = 0;
    // Target, node and connection are tested in this order, so when both names are unknown the
    // target's code is reported.
    if (ComLU_TargetExists(target) == 0) {
        rc = FEPI_RC_NO_TARGET;
    } else if (ComLU_NodeExists(node) == 0) {
        rc = FEPI_RC_NO_NODE;
    } else if (ComLU_ConnExists(node, target) == 0) {
        rc = FEPI_RC_NO_CONNECTION;
    } else {
        FEPIConnection c;
        // c is looked at only if the read succeeded. If it failed, ComLU_SetConnServStatus is
        // called all the same and supplies the result.
        if (serv != NOT_GIVEN)
            rc = ComLU_ReturnConn(&c, node, target) == 0 && c.RequiredState == FEPI_REQUIRED_DISCARD
                     ? uint32_t(RC_BAD_SERVSTATUS)
                     : ComLU_SetConnServStatus(tca, node, target, serv);
        // Goes through updateConn because a connection's key has 16 bytes and updateRecord builds
        // one of 8.
        if (has(o, KOVA_BIT_FEPI_SET_CONNECTION_USERDATA))
            rc =
                updateConn(node, target, [&](FEPIConnection &u) { copyUserData(u, o->Values.USERDATA.Raw); });
        if (acq == FEPI_ACQUIRED) {
            updateConn(node, target, [](FEPIConnection &u) { u.RetryCount = 0; });
            rc = ComLU_AcquireConn(tca, node, target);
        } else if (acq != NOT_GIVEN) {
            rc = ComLU_ReleaseConn(tca, node, target, 0);
        }
    }
    if (rc != 0) {
        SupER_Log(SUPER_CSZL, kova::msg::QMV109034E, 1, name8(node).c_str(), name8(target).c_str(),
                  decimal(rc).c_str());
        ComLU_TDQRecord(tca, EVENT_SET_FAILED, rc, 0, 0, nullptr, target, node, nullptr);
    }
    return rc;
}

// SET POOL's and SET TARGET's worker for one pool or target.
struct PoolOrTarget {
    // What differs between the two commands: where the record is, the code when there is none, the
    // option bit of the user data and the message for a failure. IsPool selects whether the event
    // record gets the name as its pool or as its target.
    uint32_t Table, Missing, UserDataBit, FailMsg;
    int32_t (*Exists)(const char *);
    uint32_t (*SetServStatus)(TCA *, const char *, int32_t);
    bool IsPool;
};
template <class Record>
uint32_t setPoolOrTarget(TCA *tca, PincaOptions *o, const PoolOrTarget &k, const char *name, int32_t serv) {
    uint32_t rc = 0;
    // The same steps as setNode without acquire and release, which pools and targets don't have.
    if (k.Exists(name) == 0) {
        rc = k.Missing;
    } else {
        if (serv != NOT_GIVEN)
            rc = requiredState<Record>(k.Table, name, 8) == FEPI_REQUIRED_DISCARD
                     ? uint32_t(RC_BAD_SERVSTATUS)
                     : k.SetServStatus(tca, name, serv);
        if (has(o, k.UserDataBit))
            rc = updateRecord<Record>(k.Table, name, k.Missing, copyUserData<Record>, o->Values.USERDATA.Raw);
    }
    if (rc != 0) {
        SupER_Log(SUPER_CSZL, k.FailMsg, 1, name8(name).c_str(), decimal(rc).c_str());
        ComLU_TDQRecord(tca, EVENT_SET_FAILED, rc, 0, 0, k.IsPool ? name : nullptr, k.IsPool ? nullptr : name,
                        nullptr, nullptr);
    }
    return rc;
}
// Must be used with FEPIPool as the worker's Record, and TARGETS with FEPITarget: the type sets
// the size and layout for reading the table named here.
const PoolOrTarget POOLS = {FEPI_TABLE_POOL,
                            FEPI_RC_NO_POOL,
                            KOVA_BIT_FEPI_SET_POOL_USERDATA,
                            kova::msg::QMV109036E,
                            ComLU_PoolExists,
                            ComLU_SetPoolServStatus,
                            true};
const PoolOrTarget TARGETS = {FEPI_TABLE_TARGET,
                              FEPI_RC_NO_TARGET,
                              KOVA_BIT_FEPI_SET_TARGET_USERDATA,
                              kova::msg::QMV109009E,
                              ComLU_TargetExists,
                              ComLU_SetTargetServStatus,
                              false};

// The frame of SET NODE, POOL and TARGET: one list of names.
template <class Worker>
uint32_t setOneList(PincaOptions *o, uint32_t numBit, int32_t num, void *list, uint32_t nameBit,
                    char *single9, void (*check)(TCA *, int32_t, int32_t *), int32_t acqBit, uint32_t servBit,
                    Worker &&worker) {
    TCA *tca = TasTA_MyTCA();
    // takeNames and takeStatus judge success by the response, so one left from an earlier command
    // would look like a failed check.
    ComLU_SetResp(0, 0);
    if (ComLU_FEPIInstalled(tca, o) == 0) return ComLU_CommandResult();
    // Held until the command ends. The service status functions take it again for each name,
    // nested in this one.
    ComLU_SpiHold hold(tca);
    Names names;
    int32_t acq, serv;
    // All names and statuses are checked before the first worker runs, so a bad option leaves
    // every resource untouched.
    if (!takeNames(tca, o, numBit, num, list, nameBit, single9, check, &names) ||
        !takeStatus(tca, o, acqBit, servBit, &acq, &serv))
        return ComLU_CommandResult();
    // A failed name doesn't end the loop. With three names the worker gets those at offsets 0, 8
    // and 16.
    for (int32_t i = 0; i < names.Count; ++i)
        noteResult(worker(tca, names.First + 8 * i, acq, serv));
    severalFailed(names.Count);
    return ComLU_CommandResult();
}

} // namespace

uint32_t ComLU_SetPoolServStatus(TCA *tca, const char *pool, int32_t servStatus) {
    ComLU_SpiHold hold(tca);
    FEPIPool u;
    const uint32_t rc =
        putServStatus(FEPI_TABLE_POOL, FEPI_CONN_KEY_POOL, pool, servStatus, FEPI_RC_NO_POOL, u);
    // Only a missing pool ends here, since u was not filled then. After a failed put u still holds
    // the status worked out, and the next test uses it.
    if (rc == FEPI_RC_NO_POOL) return rc;
    // Going out counts as out of service here: the pool is already treated so while its
    // conversations still run.
    if (u.ServStatus != FEPI_INSERVICE) ComLU_FEPIApiPoolTargetOutOfService(tca, pool, ANY_TARGET);
    return rc;
}

uint32_t ComLU_SetTargetServStatus(TCA *tca, const char *target, int32_t servStatus) {
    ComLU_SpiHold hold(tca);
    FEPITarget u;
    if (const uint32_t rc = putServStatus(FEPI_TABLE_TARGET, FEPI_CONN_KEY_TARGET_NODE, target, servStatus,
                                          FEPI_RC_NO_TARGET, u);
        rc != 0)
        return rc;
    // Back in service: each connection of the target is visited, to serve those who wait for one.
    if (u.ServStatus == FEPI_INSERVICE) {
        // The node half starts as zeros, which sort below the characters of a name, so the first
        // greater search finds the target's first connection.
        char ckey[16] = {};
        std::memcpy(ckey, target, 8);
        FEPIConnection c;
        for (;;) {
            // Set again on each pass, because the get replaces it with the length of the record.
            uint32_t clen = sizeof c;
            // Each get writes the key found into ckey, so the next one moves on to the following
            // connection, also after a continue. Copy mode takes no record lock. The loop ends at
            // the table's end or at another target's connection.
            if (ComLU_FaaTmnGetRecord(FEPI_TABLE_CONNECTION, FEPI_CONN_KEY_TARGET_NODE, ckey, &c, &clen,
                                      FAATMN_MODE_COPY, FAATMN_GT_GREATER, 0) != 0 ||
                std::memcmp(c.TargetName, target, 8) != 0)
                break;
            // A connection is of use only when its pool, its node and itself are in service and no
            // conversation is on it.
            if (ComLU_PoolInService(c.PoolName) == 0 || ComLU_NodeInService(c.NodeName) == 0 ||
                c.ServStatus != FEPI_INSERVICE || c.ConvStatus != FEPI_NOCONV)
                continue;
            // An acquired connection can go to waiting tasks at once; for a released one the
            // applications waiting on its pool are checked instead.
            const int32_t acq = ComLU_EffectiveAcqStatus(c.AcqStatus, c.RequiredState);
            if (acq == FEPI_ACQUIRED) ComLU_FEPIApiHandleWaitingTasks(tca, &c);
            if (acq == FEPI_RELEASED) ComLU_CheckWaitingApps(tca, c.PoolName);
        }
        return 0;
    }
    FEPIPool p;
    // Reached for out of service and for going out. Every pool is looked at, because a target can
    // be in several.
    for (uint32_t rc = ComLU_FEPISpiGetFirstPool(tca, &p); rc == 0; rc = ComLU_FEPISpiGetNextPool(tca, &p)) {
        bool listed = false, another = false;
        for (FEPIPoolMember *m = p.TargetList.get(); m != nullptr; m = m->Next.get()) {
            // The target counts as listed even if its member is marked deleted, whereas another
            // target must be unmarked and in service to keep the pool usable.
            if (std::memcmp(m->Name, target, 8) == 0) listed = true;
            if (m->DeleteFlag != 1 && ComLU_TargetInService(m->Name) != 0) another = true;
        }
        if (!listed) continue;
        // In a pool of T1 and T2 where T1 goes out, the whole pool is reported if T2 is out too.
        // If T2 is in service, only T1 is reported, and the waiting applications are checked again
        // since T2 may serve them.
        if (!another) {
            ComLU_FEPIApiPoolTargetOutOfService(tca, p.PoolName, ANY_TARGET);
        } else {
            ComLU_FEPIApiPoolTargetOutOfService(tca, p.PoolName, target);
            ComLU_CheckWaitingApps(tca, p.PoolName);
        }
    }
    return 0;
}

KOVA_EXPORT uint32_t ComLU_FEPISpiSetNode(PincaOptions *o) {
    // The worker captures o by reference, which is enough because setOneList calls it only before
    // it returns.
    return setOneList(o, KOVA_BIT_FEPI_SET_NODE_NODENUM, o->Values.NODENUM.Full, o->Values.NODELIST.Ptr,
                      KOVA_BIT_FEPI_SET_NODE_NODE, o->Values.NODE.Str, ComLU_CheckNodeNum,
                      KOVA_BIT_FEPI_SET_NODE_ACQSTATUS, KOVA_BIT_FEPI_SET_NODE_SERVSTATUS,
                      [&](TCA *tca, const char *name, int32_t acq, int32_t serv) {
                          return setNode(tca, o, name, acq, serv);
                      });
}

KOVA_EXPORT uint32_t ComLU_FEPISpiSetPool(PincaOptions *o) {
    // The -1 passed as acqBit says that the command has no ACQSTATUS, and the worker ignores the
    // status it is handed for it.
    return setOneList(o, KOVA_BIT_FEPI_SET_POOL_POOLNUM, o->Values.POOLNUM.Full, o->Values.POOLLIST.Ptr,
                      KOVA_BIT_FEPI_SET_POOL_POOL, o->Values.POOL.Str, ComLU_CheckPoolNum, -1,
                      KOVA_BIT_FEPI_SET_POOL_SERVSTATUS,
                      [&](TCA *tca, const char *name, int32_t, int32_t serv) {
                          return setPoolOrTarget<FEPIPool>(tca, o, POOLS, name, serv);
                      });
}

KOVA_EXPORT uint32_t ComLU_FEPISpiSetTarget(PincaOptions *o) {
    // Works as SET POOL does, with the target's option bits, record type and table entry.
    return setOneList(o, KOVA_BIT_FEPI_SET_TARGET_TARGETNUM, o->Values.TARGETNUM.Full,
                      o->Values.TARGETLIST.Ptr, KOVA_BIT_FEPI_SET_TARGET_TARGET, o->Values.TARGET.Str,
                      ComLU_CheckTargetNum, -1, KOVA_BIT_FEPI_SET_TARGET_SERVSTATUS,
                      [&](TCA *tca, const char *name, int32_t, int32_t serv) {
                          return setPoolOrTarget<FEPITarget>(tca, o, TARGETS, name, serv);
                      });
}

KOVA_EXPORT uint32_t ComLU_FEPISpiSetConnection(PincaOptions *o) {
    // Follows the frame of setOneList step by step, but with two lists of names, and the worker
    // runs for each pair.
    TCA *tca = TasTA_MyTCA();
    ComLU_SetResp(0, 0);
    if (ComLU_FEPIInstalled(tca, o) == 0) return ComLU_CommandResult();
    ComLU_SpiHold hold(tca);
    // The nodes are taken before the targets, so when both counts are wrong the node's is
    // reported.
    Names nodes, targets;
    int32_t acq, serv;
    if (!takeNames(tca, o, KOVA_BIT_FEPI_SET_CONNECTION_NODENUM, o->Values.NODENUM.Full,
                   o->Values.NODELIST.Ptr, KOVA_BIT_FEPI_SET_CONNECTION_NODE, o->Values.NODE.Str,
                   ComLU_CheckNodeNum, &nodes) ||
        !takeNames(tca, o, KOVA_BIT_FEPI_SET_CONNECTION_TARGETNUM, o->Values.TARGETNUM.Full,
                   o->Values.TARGETLIST.Ptr, KOVA_BIT_FEPI_SET_CONNECTION_TARGET, o->Values.TARGET.Str,
                   ComLU_CheckTargetNum, &targets) ||
        !takeStatus(tca, o, KOVA_BIT_FEPI_SET_CONNECTION_ACQSTATUS, KOVA_BIT_FEPI_SET_CONNECTION_SERVSTATUS,
                    &acq, &serv))
        return ComLU_CommandResult();
    // Target by target.
    for (int32_t t = 0; t < targets.Count; ++t)
        for (int32_t n = 0; n < nodes.Count; ++n)
            noteResult(setConn(tca, o, nodes.First + 8 * n, targets.First + 8 * t, acq, serv));
    // Only one or several is passed on, not the number of pairs: three nodes and one target give
    // 2, one of each gives 1.
    severalFailed(nodes.Count > 1 || targets.Count > 1 ? 2 : 1);
    return ComLU_CommandResult();
}
