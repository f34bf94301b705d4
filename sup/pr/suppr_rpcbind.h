// Finding a region's RPC server: walks over the endpoint maps of this host and of the hosts in KOVA_HOSTS
// for the element whose annotation names the region, taking "ncacn_kova_ipc" on this host and the network
// protocol sequences on the others, and only a server that says it listens.
#pragma once

#include "platform/netcall/netcall.h"
#include "base/kovabase.h"

#include <cstdint>

enum : uint32_t {
    SUPPR_RPC_NOT_FOUND = 0x1C20000Au,        // no element names the region (or none listens)
    SUPPR_RPC_BINDING_TOO_LONG = 0x1C20000Fu, // the string binding found does not fit the caller's buffer
    SUPPR_RPC_NO_ANNOTATION = 0x1C200011u,    // no annotation given
    SUPPR_RPC_NO_HOST_LIST = 0x1C200012u,     // no storage for the host list
};

// The hosts to search: one block from drav_trace_Malloc (free it with drav_trace_Free): Count, then Count
// pointers to the names, then the names, each terminated. Host[0] is this host. The pointers are native,
// so the block is 8 + 8 * Count + the joined names + 1 bytes.
typedef struct SupPR_HostList {
    uint32_t Count;
    char *Host[1]; // Count entries
} SupPR_HostList;

// A region registered on this host, as SupPR_ListRegionNames fills it.
typedef struct SupPR_RegionNameEntry {
    char Name[9];         // region name, terminated
    char Description[61]; // rest of the annotation; unterminated when 61 characters or longer
} SupPR_RegionNameEntry;
KOVA_LAYOUT_SIZE(SupPR_RegionNameEntry, 70);
KOVA_LAYOUT_AT(SupPR_RegionNameEntry, Description, 9);

// callback(callbackArg, hostName, state, status): state 0 before the host is read, 2 when its map was read to
// the end, 1 with the failing status otherwise.
typedef void (*SupPR_RegionNameCallback)(void *callbackArg, const char *hostName, int32_t state,
                                         uint32_t status);

// hosts: names separated by blanks, NULL for KOVA_HOSTS. This host comes first; a name equal to it (with
// case) is left out, other repeats stay. NULL when no storage is left.
KOVA_EXPORT SupPR_HostList *SupPR_GetHostList(const char *hosts);
// Opens an inquiry on the endpoint map of host (NULL: this host) with communication time-out 2; ifSpec NULL
// asks for every element. *context stays NULL when the map cannot be read.
KOVA_EXPORT void SupPR_BeginEndpointEnumeration(const char *host, rpc_if_handle_t ifSpec, uuid_p_t objectUuid,
                                                uint32_t inquiryType, uint32_t versionOption,
                                                rpc_ep_inq_handle_t *context);
// Searches the hosts in order for an element of ifSpec (and objectUuid when given) whose annotation names
// annotation: a name starting with '/' must equal the annotation's whole first word, any other the region
// name derived from it. quick non-zero takes the first such element; otherwise the element must have the
// protocol sequence that fits its host and its server must listen (probed with *timeout when given, then
// time-out 5 again). elementObject (may be NULL) receives each inspected element's object. Returns 0 with
// *binding the caller's handle, SUPPR_RPC_NOT_FOUND (*binding NULL), SUPPR_RPC_NO_ANNOTATION or
// SUPPR_RPC_NO_HOST_LIST.
KOVA_EXPORT uint32_t SupPR_BindingFromAnnotation(const char *hosts, rpc_if_handle_t ifSpec,
                                                 uuid_p_t objectUuid, const char *annotation,
                                                 rpc_binding_handle_t *binding, uuid_p_t elementObject,
                                                 int32_t quick, unsigned32 *timeout);
// The same search (probing, no time-out), giving the string binding in stringBinding, which holds size
// bytes: never written past; SUPPR_RPC_BINDING_TOO_LONG (and an empty string when size > 0) when the string
// binding and its terminator do not fit.
KOVA_EXPORT uint32_t SupPR_BindingStringFromAnnotation(const char *hosts, rpc_if_handle_t ifSpec,
                                                       uuid_p_t objectUuid, const char *annotation,
                                                       char *stringBinding, uint32_t size);
// Lists the regions registered for ifSpec on this host (hosts is not read) into entries: *count is the
// capacity on entry and the number filled on return; each region once. keepGoing non-zero reads the map to
// its end after the array is full. Returns 0.
KOVA_EXPORT uint32_t SupPR_ListRegionNames(const char *hosts, rpc_if_handle_t ifSpec, uint16_t *count,
                                           SupPR_RegionNameEntry *entries, int32_t keepGoing,
                                           SupPR_RegionNameCallback callback, void *callbackArg);
