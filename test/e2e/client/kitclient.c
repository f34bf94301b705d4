/* A client built from the install tree with the kit's pkg-config file alone: asks a region's listener for
 * the region's state. Usage: kitclient REGION; prints state=N (1: running). */
#include <libcommon.h>

#include <stdio.h>
#include <string.h>

struct call {
    ComRL_handle_t binding;
    comrl_kovacp_Reply_t reply;
};

static void ask(void *p) {
    struct call *c = p;
    uint32_t status = 0;
    comrl_kovacp_v1_0_c_epv.comrl_kovacp_Query(c->binding, 0, &c->reply, &status);
}

int main(int argc, char **argv) {
    static struct call c;
    if (argc != 2) return 2;
    if (ComRL_BindListener(argv[1], "ncacn_kova_ipc", &c.binding) != 0) return 1;
    const uint32_t status = ComRL_Guard(ask, &c);
    ComRL_FreeBinding(&c.binding);
    if (status != 0) return 1;
    printf("state=%d\n", (int16_t)c.reply.state);
    return 0;
}
