// The IPv4 address of a partner named by a dotted address or a host name.
#include "com/ip/comip.h"

#include "sup/er/super.h"
#include "sup/os/supos_netdb.h"

#include <arpa/inet.h>
#include <cstring>

KOVA_EXPORT uint32_t ComIP_GetIPAddress(const char *Host, uint32_t *Address) {
    in_addr dotted{};
    if (Host != nullptr && inet_pton(AF_INET, Host, &dotted) == 1) {
        *Address = dotted.s_addr;
        return QMV_OK;
    }
    *Address = 0xFFFFFFFFu;
    hostent entry{};
    int32_t error = 0;
    if (Host == nullptr || SupOS_gethostbyname_r(Host, &entry, &error) != 0 || entry.h_addr_list == nullptr ||
        entry.h_addr_list[0] == nullptr || entry.h_length != 4)
        return error == TRY_AGAIN                                          ? COMIP_ENAME_AGAIN
               : error == HOST_NOT_FOUND || error == NO_DATA || error == 0 ? COMIP_ENAME_UNKNOWN
                                                                           : COMIP_ENAME_FAILED;
    std::memcpy(Address, entry.h_addr_list[0], 4);
    return entry.h_addr_list[1] != nullptr ? COMIP_WNAME_SEVERAL : QMV_OK;
}
