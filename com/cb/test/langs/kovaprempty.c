/* A language support library without methods, standing in for the Java and ORB support that the IIOP mirror
   loads before each LINK: the C target programs of the tests need neither. */
#include <stdint.h>

struct kovapr_methods {
    void *Load, *Unload, *Event, *Flush;
};
static struct kovapr_methods none;

__attribute__((visibility("default"))) int32_t PinCA_InitLang(struct kovapr_methods **table) {
    *table = &none;
    return 0;
}
