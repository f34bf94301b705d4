/*
 * Slow paths of a futex lock: a waiter marks the word contended before it sleeps, and owns the
 * lock once its exchange returns kFree.
 */
#include "platform/toolkit/word_mutex.h"

#include "ombrix_internal.h"

namespace ombrix {

void WordMutex::wait(uint32_t c) {
    if (c != kContended) c = __atomic_exchange_n(&word_, kContended, __ATOMIC_ACQUIRE);
    while (c != kFree) {
        futex_wait(&word_, kContended);
        c = __atomic_exchange_n(&word_, kContended, __ATOMIC_ACQUIRE);
    }
}

void WordMutex::wake() {
    futex_wake(&word_, 1);
}

} // namespace ombrix
