/* Bad program areas for the C programs of real-region tests. */
#ifndef KOVAAREAS_H
#define KOVAAREAS_H

#include <string.h>
#include <sys/mman.h>

/* The first byte of a page with nothing mapped at it, with a mapped page before it; null when none can be
 * had. An area that ends just before it is good, one that runs into it is not. */
static inline char *utx_unmapped_page(void) {
    char *base = (char *)mmap(NULL, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return NULL;
    munmap(base + 4096, 4096);
    memset(base, 'x', 4096);
    return base + 4096;
}

#endif
