// The connection install and uninstall of partners no definition of the region holds, for CCIN's back end.
#pragma once

#include "com/cl/src/comcl_msg.h"

#include <cstdint>

struct RegCO_IEntry;

namespace comcl {

// The provider conversation of a conversation handle: TCP/IP or RPC (known), else neither.
struct Link {
    uint32_t Protocol = 0, Conv = 0;
    bool known() const;
    // The provider's codes: one record of application data; one message of the partner (a TCP/IP
    // partner's within 10 seconds, else COMIP_SENSE_DEALLOC_PROGRAM; its loss ends the wait at once);
    // the conversation's connection recorded (option 0) or removed (else) under sysId.
    uint32_t send(uint32_t length, const void *data) const;
    uint32_t receive(uint8_t *into, uint32_t room, uint32_t *got, uint32_t *wd, uint32_t *wc) const;
    uint32_t assign(const char *sysId, uint32_t option, uint32_t client) const;
};
Link linkOf(uint32_t handle);

// The values of a connection's RemoteSysSecurity.
enum : uint32_t { SECURITY_LOCAL = 0, SECURITY_VERIFY = 1, SECURITY_TRUSTED = 2 };
// What a client's sign-on needs on the entry (o's UserIdRequired and PasswordRequired): nothing with local
// security, a user id when trusted (an RPC client not even that), both when verified unless its level says
// the user id only.
void signOnNeeds(const RegCO_IEntry *entry, Outcome &o);

// What the reply of an accepted install carries, from the partner's entry: the code page is checked and
// becomes the entry's (codePage, 81 bytes); the name (9) is the partner's LU name when it named itself by
// sysid, else this region's LU name toward it.
void replyNames(const RegCO_IEntry *entry, bool nameIsSysId, char *codePage, char *name);
// Connection entry key pinned for change in place, or null with o's response and its abend (A42K) set.
void *pinEntry(const char *key, Outcome &o);

// Whether the TCP/IP directory names a connection of partner sysId.
bool inDirectory(const char *sysId);

// The sysid that a region naming itself lu gets when no definition expects it, and whose key it proves.
void newPartnerSysId(const char *lu, char *sysId);
// Installs a new entry for the proven region or client lu on conversation link (its listener port as
// received): named from lu (or generated when taken), told to the exit, checked, connected. 0 with sysId,
// name and codePage (81) as the reply gives them, or the result with o's response (and abend) set. A client's
// (client set) entry is marked a client connection.
uint32_t installNewPartner(const Link &link, char *sysId, const char *lu, char *name, bool nameIsSysId,
                           char *codePage, uint16_t port, bool option, bool client, Outcome &o);
// Removes entry key that CCIN installed, for its partner's uninstall request on conversation handle (0: the
// loss of its connection, which has nothing left to end): the exit told, the entry deleted (retried while
// it is in use, the tasks attached from the partner force-purged when it stays so), the conversation link
// released and ended. 0, or 0x15200016 when name is not its partner's.
uint32_t uninstallInstalled(uint32_t handle, const Link &link, const char *key, const char *name);

} // namespace comcl
