// Per-thread records and the process table that finds them by kernel thread id, so that one thread can cancel
// another. A thread gets its record on first use of the package (the loading thread at once) and gives it
// back from a thread-local destructor when it ends; records are recycled, never freed.

#include "dce_internal.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <pthread.h>

__thread int dce_async_defer_count;

namespace dce {

DCE_TLS ThreadRecord *tls_record;
DCE_TLS dce_exc_scope *tls_scope_head;
DCE_TLS int tls_raising;
DCE_TLS pid_t tls_tid;

namespace {

constexpr unsigned kBuckets = 256;
Lock table_lock;
ThreadRecord *table[kBuckets];
ThreadRecord *free_records;
// Set once the thread has given its record back: a record it needs after that (a thread-specific destructor
// that waits, say) stays out of the table, so no stale id is left behind to be found.
DCE_TLS bool tls_record_released;

unsigned bucket_of(pid_t tid) {
    return static_cast<unsigned>(tid) % kBuckets;
}

void insert_locked(ThreadRecord *r) {
    unsigned b = bucket_of(r->tid);
    r->hash_next = table[b];
    table[b] = r;
}

void remove_locked(ThreadRecord *r) {
    for (ThreadRecord **p = &table[bucket_of(r->tid)]; *p != nullptr; p = &(*p)->hash_next) {
        if (*p == r) {
            *p = r->hash_next;
            r->hash_next = nullptr;
            return;
        }
    }
}

// Gives the record back when its thread ends. The alternate stack is switched off first: a signal taken in
// the thread's last moments must not run on memory the record's next owner may be using.
void release_self_record() {
    ThreadRecord *r = tls_record;
    if (r == nullptr) return;
    release_altstack(r);
    table_lock.lock();
    remove_locked(r);
    r->tid = 0;
    r->free_next = free_records;
    free_records = r;
    table_lock.unlock();
    tls_record = nullptr;
    tls_scope_head = nullptr;
    tls_record_released = true;
}

struct RecordOwner {
    ~RecordOwner() { release_self_record(); }
};

// glibc runs no thread_local destructor for a main thread that ends with pthread_exit, only key
// destructors: without this key its record would stay in the table, and a cancel of the ended thread would
// still be accepted.
pthread_key_t record_key() {
    static const pthread_key_t key = [] {
        pthread_key_t k{};
        if (pthread_key_create(&k, [](void *) { release_self_record(); }) != 0) {
            static const char msg[] = "pthreads_netcall: no key for thread records\n";
            (void)!write(2, msg, sizeof msg - 1);
            abort();
        }
        return k;
    }();
    return key;
}

} // namespace

ThreadRecord *make_self_record() {
    pid_t tid = dce_thread_id();
    table_lock.lock();
    ThreadRecord *r = free_records;
    if (r != nullptr) {
        free_records = r->free_next;
        r->free_next = nullptr;
    } else {
        r = new (std::nothrow) ThreadRecord;
    }
    if (r == nullptr) {
        table_lock.unlock();
        static const char msg[] = "pthreads_netcall: no memory for a thread record\n";
        (void)!write(2, msg, sizeof msg - 1);
        abort();
    }
    r->tid = tid;
    r->pending.store(0);
    r->state.store(1);
    r->type.store(0);
    r->altstack_checked = false;
    if (!tls_record_released) insert_locked(r);
    table_lock.unlock();
    tls_record = r;
    if (!tls_record_released) {
        static thread_local RecordOwner owner;
        (void)owner;
        pthread_setspecific(record_key(), r);
    }
    return r;
}

namespace {

// In the child of a fork only the forking thread lives on, under a new thread id.
void after_fork_in_child() {
    table_lock.reset();
    for (ThreadRecord *&head : table) {
        while (head != nullptr) {
            ThreadRecord *r = head;
            head = r->hash_next;
            r->hash_next = nullptr;
            if (r != tls_record) {
                r->tid = 0;
                r->free_next = free_records;
                free_records = r;
            }
        }
    }
    tls_tid = 0;
    if (ThreadRecord *self = tls_record) {
        self->tid = dce_thread_id();
        self->pending.store(0);
        insert_locked(self);
    }
    reset_waits_after_fork();
}

__attribute__((constructor)) void register_loading_thread() {
    pthread_atfork(nullptr, nullptr, after_fork_in_child);
    self_record();
}

} // namespace

void lock_table() {
    table_lock.lock();
}
void unlock_table() {
    table_lock.unlock();
}

ThreadRecord *find_thread_locked(pid_t tid) {
    for (ThreadRecord *r = table[bucket_of(tid)]; r != nullptr; r = r->hash_next) {
        if (r->tid == tid) return r;
    }
    return nullptr;
}

} // namespace dce

DCE_EXPORT pid_t dce_thread_id(void) {
    pid_t t = dce::tls_tid;
    if (t == 0) dce::tls_tid = t = static_cast<pid_t>(syscall(SYS_gettid));
    return t;
}

DCE_EXPORT int dce_thread_exists(pid_t thread) {
    dce::lock_table();
    int found = dce::find_thread_locked(thread) != nullptr;
    dce::unlock_table();
    return found;
}
