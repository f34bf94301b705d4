// The XA service: registered resource managers with their switches, opening and closing them, the
// serialisation each asked for, disabling one after an XA error (when its options say so) and enabling it
// again, the xa_* calls the engine makes for its branches, and what ax_reg asks of a manager that registers
// dynamically (TMREGISTER: no xa_start, it joins at its first work). A branch's XID has the transaction's
// global identifier as gtrid and the resource manager's id (4 bytes) as branch qualifier.

#include "tran_internal.h"

#include <algorithm>
#include <cstring>

namespace ombrix_tran {

namespace {

constexpr long kFormatId = 0x4F4D4258; // "OMBX"
constexpr long kRecoverBatch = 32;

struct Rmi {
    uint32_t rmid;
    std::string open_string, close_string;
    xa_switch_t *sw;
    uint32_t serialize;
    uint32_t options = 0;
    bool open = false;
    bool disabled = false;
    bool dynamic = false; // the switch says TMREGISTER: it joins the thread's transaction with ax_reg
    std::mutex calls;     // serialises the calls the option asks to serialise
    std::condition_variable released; // single association: the associated thread let go
    pid_t associated = 0;
};

struct Registry {
    std::mutex m;
    std::vector<std::unique_ptr<Rmi>> rmis;
    std::atomic<size_t> registered{0}; // rmis.size(), for a look without the mutex
    std::atomic<size_t> started{0};    // those the engine starts branches of (not dynamic), likewise
    bool initialised = false;
};

Registry &registry() {
    static Registry *r = new Registry; // never destroyed, like the engine
    return *r;
}

Rmi *rmi(uint32_t rmid) {
    for (auto &r : registry().rmis)
        if (r->rmid == rmid) return r.get();
    return nullptr;
}

bool serialised(const Rmi &r, XaOp op) {
    if (r.serialize == TMXA_SERIALIZE_ALL_OPERATIONS) return true;
    return r.serialize == TMXA_SERIALIZE_START_END && (op == XaOp::Start || op == XaOp::End);
}

int call_switch(Rmi &r, XaOp op, XID *xid, long flags) {
    int id = static_cast<int>(r.rmid);
    switch (op) {
    case XaOp::Start:
        return r.sw->xa_start_entry(xid, id, flags);
    case XaOp::End:
        return r.sw->xa_end_entry(xid, id, flags);
    case XaOp::Prepare:
        return r.sw->xa_prepare_entry(xid, id, flags);
    case XaOp::Commit:
        return r.sw->xa_commit_entry(xid, id, flags);
    case XaOp::Rollback:
        return r.sw->xa_rollback_entry(xid, id, flags);
    case XaOp::Forget:
        return r.sw->xa_forget_entry(xid, id, flags);
    }
    return XAER_INVAL;
}

int open_rmi(Rmi &r) {
    std::string info = r.open_string;
    int rc = r.sw->xa_open_entry(info.data(), static_cast<int>(r.rmid), TMNOFLAGS);
    std::lock_guard<std::mutex> hold(registry().m);
    r.open = rc == XA_OK;
    return rc;
}

// Single association: until no other thread is associated with the manager.
void await_association(Rmi &r, std::unique_lock<std::mutex> &hold) {
    r.released.wait(hold, [&r] { return r.associated == 0 || r.associated == self(); });
}

void note_failure(Rmi &r, int rc) {
    if (rc != XAER_RMERR && rc != XAER_RMFAIL) return;
    std::lock_guard<std::mutex> hold(registry().m);
    if (r.options & TMXA_OPTION_DISABLE_ON_ERROR) r.disabled = true;
    if (rc == XAER_RMFAIL) r.open = false; // the resource manager is gone: open it again to use it
}

} // namespace

XID make_xid(std::string_view gid, uint32_t rmid) {
    XID xid;
    memset(&xid, 0, sizeof xid);
    xid.formatID = kFormatId;
    size_t length = std::min<size_t>(gid.size(), MAXGTRIDSIZE); // the engine's are at most 32 bytes
    xid.gtrid_length = static_cast<long>(length);
    xid.bqual_length = 4;
    memcpy(xid.data, gid.data(), length);
    memcpy(xid.data + length, &rmid, 4);
    return xid;
}

bool parse_xid(const XID &xid, std::string *gid, uint32_t *rmid) {
    if (xid.formatID != kFormatId || xid.bqual_length != 4 || xid.gtrid_length < 0 ||
        xid.gtrid_length > MAXGTRIDSIZE)
        return false;
    gid->assign(xid.data, static_cast<size_t>(xid.gtrid_length));
    memcpy(rmid, xid.data + xid.gtrid_length, 4);
    return true;
}

int xa_call(uint32_t rmid, XaOp op, const XID &xid_in, long flags) {
    Registry &g = registry();
    Rmi *r;
    bool closed;
    {
        std::lock_guard<std::mutex> hold(g.m);
        r = rmi(rmid);
        if (r == nullptr) return XAER_RMFAIL;
        closed = !r->open;
    }
    // A branch's outcome is told again until it is heard: a manager that failed is opened again for it.
    if (closed && (op != XaOp::Commit && op != XaOp::Rollback)) return XAER_RMFAIL;
    if (closed && open_rmi(*r) != XA_OK) return XAER_RMFAIL;
    XID xid = xid_in;
    int rc;
    if (r->serialize == TMXA_SERIALIZE_SINGLE_ASSOCIATION && op == XaOp::Start) {
        std::unique_lock<std::mutex> hold(r->calls);
        await_association(*r, hold);
        rc = call_switch(*r, op, &xid, flags);
        if (rc == XA_OK) r->associated = self();
    } else if (r->serialize == TMXA_SERIALIZE_SINGLE_ASSOCIATION && op == XaOp::End) {
        std::lock_guard<std::mutex> hold(r->calls);
        rc = call_switch(*r, op, &xid, flags);
        r->associated = 0;
        r->released.notify_all();
    } else if (serialised(*r, op)) {
        std::lock_guard<std::mutex> hold(r->calls);
        rc = call_switch(*r, op, &xid, flags);
    } else {
        rc = call_switch(*r, op, &xid, flags);
    }
    note_failure(*r, rc);
    return rc;
}

bool xa_async(uint32_t rmid) {
    std::lock_guard<std::mutex> hold(registry().m);
    const Rmi *r = rmi(rmid);
    return r != nullptr && r->open && (r->sw->flags & TMUSEASYNC) != 0;
}

int xa_complete_call(uint32_t rmid, int handle) {
    Rmi *r;
    {
        std::lock_guard<std::mutex> hold(registry().m);
        r = rmi(rmid);
    }
    if (r == nullptr) return XAER_RMFAIL;
    int retval = XAER_RMFAIL;
    int rc;
    if (r->serialize == TMXA_SERIALIZE_ALL_OPERATIONS) {
        std::lock_guard<std::mutex> hold(r->calls);
        rc = r->sw->xa_complete_entry(&handle, &retval, static_cast<int>(rmid), TMNOFLAGS);
    } else {
        rc = r->sw->xa_complete_entry(&handle, &retval, static_cast<int>(rmid), TMNOFLAGS);
    }
    const int answer = rc == XA_OK ? retval : XAER_RMFAIL;
    note_failure(*r, answer);
    return answer;
}

// Every thread binding asks, on the road of every unit of work: the registry's word is found once.
namespace {
const std::atomic<size_t> &startedCount = registry().started;
} // namespace

bool xa_any_started() {
    return startedCount.load(std::memory_order_acquire) != 0;
}

void xa_usable(RmidList *ids, bool started_only) {
    // Every thread binding asks: with no resource manager registered there is nothing to lock for.
    if (registry().registered.load(std::memory_order_acquire) == 0) return;
    std::lock_guard<std::mutex> hold(registry().m);
    if (!registry().initialised) return;
    for (auto &r : registry().rmis)
        if (r->open && !r->disabled && !(started_only && r->dynamic)) ids->push(r->rmid);
}

int xa_may_register(uint32_t rmid) {
    std::lock_guard<std::mutex> hold(registry().m);
    const Rmi *r = rmi(rmid);
    if (r == nullptr) return TMER_INVAL;
    if (!r->dynamic) return TMER_PROTO;
    return registry().initialised && r->open && !r->disabled ? TM_OK : TMER_TMERR;
}

bool xa_dynamic(uint32_t rmid) {
    std::lock_guard<std::mutex> hold(registry().m);
    const Rmi *r = rmi(rmid);
    return r != nullptr && r->dynamic;
}

void xa_associate(uint32_t rmid, bool on) {
    Rmi *r;
    {
        std::lock_guard<std::mutex> hold(registry().m);
        r = rmi(rmid);
    }
    if (r == nullptr || r->serialize != TMXA_SERIALIZE_SINGLE_ASSOCIATION) return;
    std::unique_lock<std::mutex> hold(r->calls);
    if (on) {
        await_association(*r, hold);
        r->associated = self();
    } else if (r->associated == self()) {
        r->associated = 0;
        r->released.notify_all();
    }
}

std::vector<std::pair<uint32_t, XID>> xa_recover_all() {
    std::vector<std::pair<uint32_t, XID>> found;
    RmidList usable;
    xa_usable(&usable);
    for (uint32_t rmid : usable) {
        Rmi *r;
        {
            std::lock_guard<std::mutex> hold(registry().m);
            r = rmi(rmid);
        }
        std::vector<XID> batch(kRecoverBatch);
        long flags = TMSTARTRSCAN;
        for (;;) {
            int n = r->sw->xa_recover_entry(batch.data(), kRecoverBatch, static_cast<int>(rmid), flags);
            for (int i = 0; i < n; ++i)
                found.emplace_back(rmid, batch[i]);
            if (n < kRecoverBatch) break;
            flags = TMNOFLAGS;
        }
        r->sw->xa_recover_entry(batch.data(), 0, static_cast<int>(rmid), TMENDRSCAN);
    }
    return found;
}

void xa_reset() {
    std::lock_guard<std::mutex> hold(registry().m);
    registry().rmis.clear();
    registry().registered.store(0, std::memory_order_release);
    registry().started.store(0, std::memory_order_release);
    registry().initialised = false;
}

} // namespace ombrix_tran

using namespace ombrix_tran;

OMBRIX_EXPORT tran_status_t tmxa_RegisterRMI(const char *openString, const char *closeString,
                                             struct xa_switch_t *xaSwitch, uint32_t serialize,
                                             uint32_t *rmid) {
    if (xaSwitch == nullptr || rmid == nullptr || serialize > TMXA_SERIALIZE_MULTIPLE_ASSOCIATION)
        return TMXA_STATUS_INVALID;
    Registry &g = registry();
    std::lock_guard<std::mutex> hold(g.m);
    auto r = std::make_unique<Rmi>();
    r->rmid = static_cast<uint32_t>(g.rmis.size()) + 1;
    r->open_string = openString != nullptr ? openString : "";
    r->close_string = closeString != nullptr ? closeString : "";
    r->sw = xaSwitch;
    r->serialize = serialize;
    r->dynamic = (xaSwitch->flags & TMREGISTER) != 0;
    *rmid = r->rmid;
    if (!r->dynamic) g.started.fetch_add(1, std::memory_order_release);
    g.rmis.push_back(std::move(r));
    g.registered.store(g.rmis.size(), std::memory_order_release);
    return 0;
}

OMBRIX_EXPORT tran_status_t tmxa_SetRMIOptions(uint32_t rmid, uint32_t options) {
    if (options & ~TMXA_OPTION_DISABLE_ON_ERROR) return TMXA_STATUS_INVALID;
    std::lock_guard<std::mutex> hold(registry().m);
    Rmi *r = rmi(rmid);
    if (r == nullptr) return TMXA_STATUS_NO_RMI;
    r->options = options;
    return 0;
}

OMBRIX_EXPORT tran_status_t tmxa_Init(void) {
    std::lock_guard<std::mutex> hold(registry().m);
    registry().initialised = true;
    return 0;
}

OMBRIX_EXPORT tran_status_t tmxa_OpenRMIs(void) {
    std::vector<Rmi *> closed;
    {
        std::lock_guard<std::mutex> hold(registry().m);
        if (registry().rmis.empty()) return TMXA_STATUS_NONE;
        for (auto &r : registry().rmis)
            if (!r->open) closed.push_back(r.get());
    }
    tran_status_t status = 0;
    for (Rmi *r : closed) {
        if (open_rmi(*r) == XA_OK) continue;
        status = TMXA_STATUS_OPEN_FAILED;
        // Listed as disabled, so that the check before a later unit of work opens it once its server is back.
        std::lock_guard<std::mutex> hold(registry().m);
        if (r->options & TMXA_OPTION_DISABLE_ON_ERROR) r->disabled = true;
    }
    return status;
}

OMBRIX_EXPORT tran_status_t tmxa_check_for_RMOpen(void) {
    tran_status_t s = tmxa_OpenRMIs();
    return s == TMXA_STATUS_NONE ? 0 : s;
}

OMBRIX_EXPORT tran_status_t tmxa_CloseRMIs(void) {
    std::vector<Rmi *> open;
    {
        std::lock_guard<std::mutex> hold(registry().m);
        for (auto &r : registry().rmis)
            if (r->open) open.push_back(r.get());
    }
    for (Rmi *r : open) {
        std::string info = r->close_string;
        r->sw->xa_close_entry(info.data(), static_cast<int>(r->rmid), TMNOFLAGS);
        std::lock_guard<std::mutex> hold(registry().m);
        r->open = false;
    }
    return 0;
}

OMBRIX_EXPORT tran_status_t tmxa_ListRMIs(uint32_t *count, uint32_t **rmids) {
    if (count == nullptr || rmids == nullptr) return TMXA_STATUS_INVALID;
    std::vector<uint32_t> ids;
    {
        std::lock_guard<std::mutex> hold(registry().m);
        for (auto &r : registry().rmis)
            if (r->disabled) ids.push_back(r->rmid);
    }
    *count = 0;
    *rmids = nullptr;
    if (ids.empty()) return TMXA_STATUS_NONE;
    *rmids = static_cast<uint32_t *>(malloc(ids.size() * sizeof(uint32_t)));
    if (*rmids == nullptr) return TMXA_STATUS_INVALID;
    memcpy(*rmids, ids.data(), ids.size() * sizeof(uint32_t));
    *count = static_cast<uint32_t>(ids.size());
    return 0;
}

OMBRIX_EXPORT tran_status_t tmxa_EnableRMI(uint32_t rmid) {
    Rmi *r;
    {
        std::lock_guard<std::mutex> hold(registry().m);
        r = rmi(rmid);
        if (r == nullptr) return TMXA_STATUS_NO_RMI;
        r->disabled = false;
        if (r->open) return 0;
    }
    if (open_rmi(*r) == XA_OK) return 0;
    // Still not open (its server is away): listed again, so that the next check tries again.
    std::lock_guard<std::mutex> hold(registry().m);
    if (r->options & TMXA_OPTION_DISABLE_ON_ERROR) r->disabled = true;
    return TMXA_STATUS_OPEN_FAILED;
}

OMBRIX_EXPORT void tmxa_Free(void *block) {
    free(block);
}
