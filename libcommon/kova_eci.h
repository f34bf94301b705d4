/* The external-call client: a program outside the region installs itself as a client of the region's TCP/IP
 * listener (proving the key of the sysid its applid gives), runs programs there with a COMMAREA, installs
 * terminals and holds conversations with transactions started at them, and uninstalls. A plain-C header of
 * libcommon (pkg-config kova-client). */
#ifndef KOVA_ECI_H
#define KOVA_ECI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KOVA_ECI_API __attribute__((visibility("default")))

enum {
    KOVA_ECI_OK = 0,
    KOVA_ECI_EARG = 1,      /* a name, length or key that cannot be used */
    KOVA_ECI_ECONNECT = 2,  /* no connection to the listener, or it was lost */
    KOVA_ECI_EREFUSED = 3,  /* the region refused the install, or did not prove the key */
    KOVA_ECI_EPROTOCOL = 4, /* the region sent what the exchange does not allow */
    KOVA_ECI_ETIMEOUT = 5,  /* no answer in time */
    KOVA_ECI_EABEND = 6,    /* the program abended: its code is in abend */
    KOVA_ECI_ECONDITION = 7 /* the LINK raised a condition (the program is not there, not allowed, ...) */
};

typedef struct KovaEci KovaEci;
typedef struct KovaEciConv KovaEciConv;

/* Connects to the listener at host (a dotted IPv4 address) and port and installs the client applid (1 to 8
 * characters A-Z, 0-9, @, # or $) with keyHex (the 64 hex digits of the key the region keeps as
 * keys/SYSID.key): KOVA_ECI_OK and *out, or an error (nothing kept). */
KOVA_ECI_API int kova_eci_open(const char *host, int port, const char *applid, const char *keyHex,
                               KovaEci **out);
/* The same client over the RPC listener of region (the listener's map of this user, KOVA_EPMAP_DIR), over
 * TCP when overTcp is nonzero, else over the local transport: the install proves the key of the sysid applid
 * gives, and *out then serves every call of this header as one of kova_eci_open does. The process's own
 * converse server (TCP on 127.0.0.1, listening for the process's life) answers the region's calls. */
KOVA_ECI_API int kova_rpc_open(const char *region, int overTcp, const char *applid, const char *keyHex,
                               KovaEci **out);
/* Runs program (1 to 8 characters) with the COMMAREA commarea of length bytes (0 to 32,767), which comes
 * back changed in place: KOVA_ECI_OK, KOVA_ECI_EABEND with the program's abend code in abend (5 bytes),
 * KOVA_ECI_ECONDITION with the condition's code byte in abend[0], or another error. */
KOVA_ECI_API int kova_eci_link(KovaEci *client, const char *program, void *commarea, int length,
                               char abend[5]);
/* Runs program (1 to 8 characters) with the COMMAREA commarea of length bytes (0 to 32,665) through the
 * region's external-call server, as a single call of the mirror CPMI at the client's terminal termId
 * (kova_eci_terminal) over the RPC listener (a client of kova_rpc_open): the call runs under user (1 to 8
 * characters) when password proves it, else (both null or empty) under the terminal's user. The COMMAREA
 * comes back changed in place and *returnCode (or null) holds the server's return code: KOVA_ECI_OK;
 * KOVA_ECI_EABEND with the abend code in abend (5 bytes: the program's, AEY7 for a user or password
 * refused, AEI0 for a program not there, or the server task's own); KOVA_ECI_EREFUSED for another return
 * code or a run the listener refused; or another error. */
KOVA_ECI_API int kova_eci_call(KovaEci *client, const char *termId, const char *user, const char *password,
                               const char *program, void *commarea, int length, char abend[5],
                               int *returnCode);
/* Reads the reply record of kova_eci_call (n bytes): the COMMAREA into commarea (length bytes, zero-filled
 * past the reply's), the server's return code into *returnCode (or null) and its abend field into abend (5
 * bytes): kova_eci_call's result, or KOVA_ECI_EPROTOCOL for a record shorter than its header or with more
 * COMMAREA than length. */
KOVA_ECI_API int kova_eci_read_call_reply(const uint8_t *reply, size_t n, void *commarea, int length,
                                          char abend[5], int *returnCode);
/* Uninstalls the client and closes its connection; client is freed whatever the result. */
KOVA_ECI_API int kova_eci_close(KovaEci *client);
/* The key for applid: the environment's KOVA_ECI_KEY, else the first line of file path (a regular file of
 * this user that no other user may read or write). KOVA_ECI_OK and keyHex (65 bytes), or KOVA_ECI_EARG. */
KOVA_ECI_API int kova_eci_key(const char *path, char keyHex[65]);
/* Installs a terminal of the client through the region's CTIN: the terminal defined with netName (1 to 8
 * characters), or with netName null one the region makes from its model of deviceType (1 to 14 printable
 * characters; null: the region's model of client terminals, "xelm-kova-client"). KOVA_ECI_OK and the
 * terminal's id in termId, or an error (KOVA_ECI_EREFUSED: the region could not install one). The client's
 * uninstall gives its terminals back. */
KOVA_ECI_API int kova_eci_terminal(KovaEci *client, const char *netName, const char *deviceType,
                                   char termId[5]);
/* Starts transaction tran (1 to 4 characters) at the client's terminal termId with the terminal's first
 * input (length bytes, 0 to 32,000), as a transaction the region routes from this client: KOVA_ECI_OK and
 * *conv, whose outputs kova_eci_receive reads. */
KOVA_ECI_API int kova_eci_start(KovaEci *client, const char *termId, const char *tran, const void *input,
                                int length, KovaEciConv **conv);
/* The transaction's next output to the terminal: its bytes into data (room bytes), *dataLength of them;
 * *turn 1 when the transaction waits for the terminal's next input (kova_eci_send), *ended 1 when it has
 * ended. KOVA_ECI_EABEND when it ended abnormally (its abend is said in the region). Waits at most 60 s. */
KOVA_ECI_API int kova_eci_receive(KovaEciConv *conv, void *data, int room, int *dataLength, int *turn,
                                  int *ended);
/* The terminal's next input (length bytes, 0 to 32,000), once the transaction gave the turn. */
KOVA_ECI_API int kova_eci_send(KovaEciConv *conv, const void *input, int length);
/* Frees conv; a conversation whose transaction has not ended is ended with an error first, which abends
 * the transaction. */
KOVA_ECI_API int kova_eci_end(KovaEciConv *conv);
/* Reads a routed output message of the region (length bytes): KOVA_ECI_OK with the terminal data copied into
 * data (room bytes, *dataLength of them), or KOVA_ECI_EPROTOCOL. Every length is checked against length. */
KOVA_ECI_API int kova_eci_read_output(const uint8_t *message, size_t length, uint8_t *data, size_t room,
                                      size_t *dataLength);
/* What an error code means, in a few words. */
KOVA_ECI_API const char *kova_eci_text(int rc);

/* Reads one message the region sent (length bytes, its 12-byte header first) on the conversation of
 * session: 1 data (its record's bytes copied into data, room bytes, *dataLength of them), 2 an error (its
 * sense code in *sense), 3 a ping of the connection, 4 a message of another session, 0 malformed (or a
 * record longer than room); *last whether it ends the conversation. Every length is checked against
 * length. */
KOVA_ECI_API int kova_eci_read_message(const uint8_t *message, size_t length, uint16_t session, uint8_t *data,
                                       size_t room, size_t *dataLength, uint32_t *sense, int *last);
/* Reads a LINK's reply record (length bytes): KOVA_ECI_OK with the COMMAREA copied into commarea (room
 * bytes; what did not come back is left), KOVA_ECI_EABEND or KOVA_ECI_ECONDITION with abend set, or
 * KOVA_ECI_EPROTOCOL. */
KOVA_ECI_API int kova_eci_read_reply(const uint8_t *reply, size_t length, void *commarea, size_t room,
                                     char abend[5]);

#ifdef __cplusplus
}
#endif

#endif
