/* A sample user-exit program: it records every call it gets and answers a configured code. Installed in
 * the install tree's bin directory; define a program with PathName "KOVAUEX" and UserExitNumber 13, 25, 50 or 51
 * (or any other exit) to use it.
 * Configuration: the environment variable KOVAUEX_ANSWER (a number, default 0) is the answer to every call;
 * KOVAUEX_LOG names a file that gets one line per call. For exit 25, KOVAUEX_DTR_PROGRAM names the program
 * its route selections choose and KOVAUEX_DTR_TASKEND=1 asks for the call at task end. A program that loaded the library can also set the
 * answer per exit, the route that exit 50 chooses and the path that exit 13 installs, and read the calls
 * back, through the kovauex_* functions. */
#include "kova_ue.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define KOVAUEX_EXITS 4
#define KOVAUEX_CALLS 64
#define KOVAUEX_FAULT 0xFFFFFFFFu /* answer that makes the exit take a program check */

typedef struct KovaUEX_Call {
    uint16_t ExitNumber;
    uint32_t Function; /* exit 50: the block's Function; exit 13: its RequestKind; exit 51: its Type */
    char ProgName[9];
    char TargetSysId[5];   /* exit 50 */
    char UserId[9];        /* exit 50 */
    uint32_t UserAreaSeen; /* the per-task count this exit found in the header's user area */
    uint32_t LinkAreaSeen; /* exits 25 and 50: 1 when the mark of the route selection was still there */
    uint32_t NoPromptFinish; /* exit 51 */
} KovaUEX_Call;

static struct {
    int set;
    uint16_t exitNumber;
    uint32_t answer;
} answers[KOVAUEX_EXITS];
static struct {
    int set;
    char sysId[5], prog[9], tran[5], user[9];
    uint32_t noTermination;
} route;
static char installPath[256];
static KovaUEX_Call calls[KOVAUEX_CALLS];
static int callCount;

static void copy(char *to, size_t size, const char *from) {
    size_t n = strlen(from);
    if (n > size - 1) n = size - 1;
    memcpy(to, from, n);
    to[n] = '\0';
}

static uint32_t answerFor(uint16_t exitNumber) {
    for (int i = 0; i < KOVAUEX_EXITS; ++i)
        if (answers[i].set && answers[i].exitNumber == exitNumber) return answers[i].answer;
    const char *env = getenv("KOVAUEX_ANSWER");
    return env == NULL ? 0 : (uint32_t)strtoul(env, NULL, 0);
}

void kovauex_answer(uint16_t exitNumber, uint32_t answer) {
    for (int i = 0; i < KOVAUEX_EXITS; ++i) {
        if (!answers[i].set || answers[i].exitNumber == exitNumber) {
            answers[i].set = 1;
            answers[i].exitNumber = exitNumber;
            answers[i].answer = answer;
            return;
        }
    }
}

/* Exit 50's choice at route selection: null arguments leave a field as the region filled it. */
void kovauex_route(const char *sysId, const char *prog, const char *tran, const char *user,
                   int wantTermination) {
    route.set = 1;
    copy(route.sysId, sizeof route.sysId, sysId == NULL ? "\x01" : sysId);
    copy(route.prog, sizeof route.prog, prog == NULL ? "\x01" : prog);
    copy(route.tran, sizeof route.tran, tran == NULL ? "\x01" : tran);
    copy(route.user, sizeof route.user, user == NULL ? "\x01" : user);
    route.noTermination = wantTermination ? 0 : 1;
}

/* Exit 13's PathName for the definitions it installs; empty keeps the template's. */
void kovauex_install_path(const char *path) {
    copy(installPath, sizeof installPath, path);
}

int kovauex_calls(KovaUEX_Call *out, int most) {
    int n = callCount < most ? callCount : most;
    memcpy(out, calls, (size_t)n * sizeof *calls);
    return callCount;
}

void kovauex_reset(void) {
    memset(answers, 0, sizeof answers);
    memset(&route, 0, sizeof route);
    installPath[0] = '\0';
    callCount = 0;
}

static void choose(char *field, size_t size, const char *chosen) {
    if (chosen[0] != '\x01') copy(field, size, chosen);
}

static void logLine(const KovaUE_Header *h, const KovaUEX_Call *c, uint32_t answer) {
    const char *name = getenv("KOVAUEX_LOG");
    if (name == NULL) return;
    FILE *f = fopen(name, "a");
    if (f == NULL) return;
    fprintf(f,
            "%s exit %u tran %.4s task %u function %u program %s sysid %s seen %u mark %u answer %u "
            "nopromptfinish %u\n",
            h->ExitName, (unsigned)h->ExitNumber, h->TranId, (unsigned)h->TaskNumber, (unsigned)c->Function,
            c->ProgName, c->TargetSysId, (unsigned)c->UserAreaSeen, (unsigned)c->LinkAreaSeen, (unsigned)answer,
            (unsigned)c->NoPromptFinish);
    fclose(f);
}

uint32_t kova_UE_entry(KovaUE_Header *header, void *block) {
    KovaUEX_Call c;
    memset(&c, 0, sizeof c);
    c.ExitNumber = header->ExitNumber;
    /* The header's user area lasts for the task: count the calls of this task in its first word. */
    uint32_t seen;
    memcpy(&seen, header->UserArea, sizeof seen);
    c.UserAreaSeen = seen;
    ++seen;
    memcpy(header->UserArea, &seen, sizeof seen);
    uint32_t answer = answerFor(header->ExitNumber);
    if (header->ExitNumber == 50 && block != NULL) {
        KovaUE_DynamicDPL *p = (KovaUE_DynamicDPL *)block;
        c.Function = p->Function;
        copy(c.ProgName, sizeof c.ProgName, p->ProgName);
        copy(c.TargetSysId, sizeof c.TargetSysId, p->TargetSysId);
        copy(c.UserId, sizeof c.UserId, p->UserId);
        if (p->Function <= KOVAUE_DPL_ROUTE_UNDEFINED) {
            memcpy(p->UserArea, "KOVAUEX", 8); /* seen again by the termination call of this LINK */
            if (route.set && answer == KOVAUE_CONTINUE) {
                choose(p->TargetSysId, sizeof p->TargetSysId, route.sysId);
                choose(p->ProgName, sizeof p->ProgName, route.prog);
                choose(p->TranId, sizeof p->TranId, route.tran);
                choose(p->UserId, sizeof p->UserId, route.user);
                p->NoTermination = route.noTermination;
            }
        } else {
            c.LinkAreaSeen = memcmp(p->UserArea, "KOVAUEX", 8) == 0;
        }
    } else if (header->ExitNumber == 25 && block != NULL) {
        KovaUE_DynamicRouting *r = (KovaUE_DynamicRouting *)block;
        const char *prog = getenv("KOVAUEX_DTR_PROGRAM");
        const char *taskEnd = getenv("KOVAUEX_DTR_TASKEND");
        c.Function = r->Function;
        copy(c.ProgName, sizeof c.ProgName, r->Program);
        copy(c.TargetSysId, sizeof c.TargetSysId, r->SysId);
        c.LinkAreaSeen = memcmp(r->UserAreaData, "KOVAUEX", 8) == 0;
        if (r->Function == KOVAUE_DTR_SELECT || r->Function == KOVAUE_DTR_SELECT_ERROR) {
            memcpy(r->UserAreaData, "KOVAUEX", 8); /* seen again by the task-end call */
            if (prog != NULL) copy(r->Program, sizeof r->Program, prog);
            if (taskEnd != NULL && strcmp(taskEnd, "1") == 0) r->TaskEndOption = 0;
        }
    } else if (header->ExitNumber == 13 && block != NULL) {
        KovaUE_AutoInstall *b = (KovaUE_AutoInstall *)block;
        c.Function = b->RequestKind;
        copy(c.ProgName, sizeof c.ProgName, b->ProgName);
        if (installPath[0] != '\0') copy(b->PathName, sizeof b->PathName, installPath);
        if (b->PathName[0] == '\0') copy(b->PathName, sizeof b->PathName, b->ProgName);
        b->EnableStatus = 0x17;
    } else if (header->ExitNumber == 51 && block != NULL) {
        const KovaUE_Syncpoint *s = (const KovaUE_Syncpoint *)block;
        c.Function = s->Type;
        c.NoPromptFinish = s->NoPromptFinish;
    }
    if (callCount < KOVAUEX_CALLS) calls[callCount] = c;
    ++callCount;
    logLine(header, &c, answer);
    if (answer == KOVAUEX_FAULT) {
        volatile int *nowhere = NULL;
        *nowhere = 1;
    }
    return answer;
}
