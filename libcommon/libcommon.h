/* libcommon: the support library of programs outside the region (clients and utilities). It never touches
 * region memory: trace runs against a master area in the library's own data (InfTR_SInit), messages go to
 * standard error and the system event log. The option scanner's state has names of its own, mapped here. */
#ifndef KOVA_LIBCOMMON_H
#define KOVA_LIBCOMMON_H

#include <stdint.h>
#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

void InfTR_SInit(const char *programPath, const char *regionName);
void InfTR_ProcessTerminate(void);

void SupOS_Environment(const char *region);
int32_t SupOS_GetRegistry(const char *valueName, char *buffer); /* buffer of 255 bytes */

extern char *SupOS_optarg;
extern int32_t SupOS_optind;
extern int32_t SupOS_opterr;
int SupOS_Getopt(int32_t argc, char *const *argv, const char *letters);
/* Included after <unistd.h> or <getopt.h>, these names then mean libcommon's scanner state. */
#undef optarg
#undef optind
#undef opterr
#define optarg SupOS_optarg
#define optind SupOS_optind
#define opterr SupOS_opterr

int32_t SupPR_SetUtilLocale(const char *name);

uint32_t SupER_Log(uint16_t destination, uint32_t id, uint32_t msn, ...);
void SupOS_NTLog(const char *source, int32_t echo, uint32_t id, uint32_t probe, ...);
uint32_t SupOS_NTFormatMessage(const char *region, const char *message, uint32_t length, char *output,
                               uint32_t *size);

typedef struct SupOS_PipeRecord {
    int32_t ReadHandle;
    int32_t WriteHandle;
    pthread_mutex_t *Lock;
} SupOS_PipeRecord;
typedef struct SupOS_PipeTimeout {
    int32_t Seconds;
    int32_t Microseconds;
} SupOS_PipeTimeout;
int32_t SupOS_PipeCreate(SupOS_PipeRecord *record);
uint32_t SupOS_PipeWrite(SupOS_PipeRecord *record, const void *buffer, uint32_t length);
uint32_t SupOS_PipeRead(SupOS_PipeRecord *record, void *buffer, uint32_t length);
void SupOS_PipeClose(SupOS_PipeRecord *record);
int32_t SupOS_PipePeek(SupOS_PipeRecord *record, int32_t milliseconds);
void SupOS_PipeWait(SupOS_PipeRecord *first, SupOS_PipeRecord *second, int32_t two,
                    const SupOS_PipeTimeout *timeout, int32_t *result);

/* Returns 1 (socket wait or accept failed), 2 (handler not started), 4 (stopped, or another listener
 * serves service), 5 (no stop socket) or 7 (no stop thread). */
int32_t SupOS_Inetd(const char *program, int32_t listenSocket, const char *service, int32_t argc,
                    char **argv);

/* The ComRL interface of a region's RPC listener (the runtime's netcall.h gives bindings and exceptions).
 * Every failure is raised as the runtime's exception; out parameters are then left as they were. */
typedef struct ComRL_Buffer_t {
    uint32_t length;
    char data[1]; /* length bytes */
} ComRL_Buffer_t;
typedef struct ComRL_Buffer32K_t {
    uint32_t length;
    char data[32767];
} ComRL_Buffer32K_t;
typedef struct ComRL_Buffer1K_t {
    uint32_t length;
    char data[1024];
} ComRL_Buffer1K_t;
typedef int ComRL_Result_t; /* 0 ok, 1 no user, 2 no storage, 3 no transaction, 4 not accepted,
                             * 5 not waited, 6 failed, 7 no storage for the request */
typedef struct ncl_binding *ComRL_handle_t;
typedef struct ComRL_v1_1_epv_t {
    ComRL_Result_t (*ComRL_ScheduleTransaction)(ComRL_handle_t, char *tranId, char *principal, char *terminal,
                                                int32_t wait, int32_t unused, ComRL_Buffer_t *data,
                                                ComRL_Buffer_t *details, uint32_t *taskNo);
    ComRL_Result_t (*ComRL_KillTasks)(ComRL_handle_t, uint32_t taskNo);
    ComRL_Result_t (*ComRL_GetPrincipalId)(ComRL_handle_t, char principal[64]);
    ComRL_Result_t (*ComRL_RunTransaction)(ComRL_handle_t, char *tranId, char *principal, char *terminal,
                                           int32_t waitTimeout, ComRL_Buffer_t *data, ComRL_Buffer_t *details,
                                           uint32_t *taskNo, uint8_t *notWaited, char nextTranId[5],
                                           char *returnOption, char abendCode[5], ComRL_Buffer32K_t *reply,
                                           ComRL_Buffer1K_t *reply2);
} ComRL_v1_1_epv_t;
extern const ComRL_v1_1_epv_t ComRL_v1_1_c_epv;
extern const void *const ComRL_v1_0_c_ifspec; /* the 1.0 interface handle */

/* The small interfaces of a region's listener: region state and locale, and TPN starts. */
typedef struct comrl_kovacp_Reply_t {
    int32_t result; /* 0 answered, -1 request not known */
    int32_t state;  /* 0 starting, 1 running, 3 shutting down */
    char locale[1024];
    uint32_t reserved;
    char message[1024];
} comrl_kovacp_Reply_t;
typedef struct comrl_kovacp_v1_0_epv_t {
    void (*comrl_kovacp_Query)(ComRL_handle_t, int request, comrl_kovacp_Reply_t *reply, uint32_t *status);
} comrl_kovacp_v1_0_epv_t;
extern const comrl_kovacp_v1_0_epv_t comrl_kovacp_v1_0_c_epv;
typedef struct wexaSched_v1_0_epv_t {
    uint32_t (*wexaSched_InvokeTpn)(ComRL_handle_t, char *tpn, uint32_t length, uint8_t *data);
} wexaSched_v1_0_epv_t;
extern const wexaSched_v1_0_epv_t wexaSched_v1_0_c_epv;
/* A binding to region's listener over protseq ("ncacn_kova_ipc", "ncacn_ip_tcp") from this host's endpoint
 * map, whose server answers that it listens: 0, else the runtime's status. Freed with ComRL_FreeBinding. */
uint32_t ComRL_BindListener(const char *region, const char *protseq, ComRL_handle_t *binding);
void ComRL_FreeBinding(ComRL_handle_t *binding);
/* Runs call(arg): 0, or the status of the runtime exception a stub raised in it. */
uint32_t ComRL_Guard(void (*call)(void *), void *arg);

/* The ts interface: its handle finds a region's listener in the endpoint map; operation 0 is answered by
 * the listener with a fault. */
typedef struct ts_Pair_t {
    int32_t first;
    int32_t second;
} ts_Pair_t;
typedef struct ts_Buffer_t {
    uint32_t length; /* bytes that travel */
    uint32_t size;   /* room of data, and of a reply */
    char data[1];
} ts_Buffer_t;
extern const void *const ts_v1_0_c_ifspec;
uint32_t tsRPC_ScheduleTransaction(ComRL_handle_t binding, char *a, char *b, char *c, int32_t d,
                                   ts_Pair_t pair, ts_Buffer_t *in, uint32_t *taskNo, ts_Buffer_t *reply,
                                   ts_Buffer_t *reply2);

/* The 3270 data stream between the region's ASCII form and EBCDIC (ter/bm): fromEBCDIC 1 reads EBCDIC;
 * conversionKind 1 converts orders and addresses through the tables and text runs through convert (an
 * iconv-like function over handle); the result is in a block from alloc stored in *data. */
typedef uint32_t (*TerBM_AllocFunc)(uint32_t size, void **block);
typedef uint32_t (*TerBM_FreeFunc)(void *block);
typedef uint32_t (*TerBM_ConvertFunc)(void *handle, const char *source, uint16_t sourceLength, char *target,
                                      uint16_t room, uint16_t *outputLength);
uint32_t TerBM_Translate(uint8_t **data, uint16_t *length, int32_t hasCommand, int32_t noAIDPrefix,
                         int32_t fromEBCDIC, TerBM_AllocFunc alloc, TerBM_FreeFunc release,
                         TerBM_ConvertFunc convert, void *convertHandle, int32_t conversionKind,
                         const uint8_t *screenImage);
void TerBM_CursorConversion(const uint8_t address[2], uint16_t width, uint16_t *offset, uint16_t *row,
                            uint16_t *column);
extern const uint8_t TerBM_BinaryToGraphic[64];
extern const uint8_t TerBM_GraphicToBinary[128];
extern const uint8_t TerBM_ASCIIToEBCDIC[256];
extern const uint8_t TerBM_EBCDICToASCII[256];
extern const int8_t TerBM_OrderTableASCII[32];

#ifdef __cplusplus
}
#endif

#endif
