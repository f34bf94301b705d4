// INQUIRE MODENAME: a browse of the SNA modes the node knows for the region's connections, and the session
// counts of one mode. The browse state is the process's: an application server runs one task at a time, and
// the owner's task number tells one task's browse from the next.
#include "com/sn/comsn.h"

#include "base/procwords.h"
#include "kova_api_codes.h"
#include "pin/ca/pinca.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc_ec.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_cmd.h"
#include "tas/ta/tasta_tca.h"

#include <cstdio>
#include <cstring>

namespace {

// Answers the inquiry in two ways: for a connection and mode named by the program, or for the next
// element of a browse list. ComSN_ECInquire first reads the input options, then handles START,
// NEXT and END and collects the output areas, and finally asks SupOS_SNADisplayMode for the counts
// and stores them. The first NEXT builds the list from the region's connection definitions; later
// steps walk it by index. Browse holds that state between calls, so START must come before NEXT.
constexpr uint16_t COMPONENT = 58;
constexpr uint32_t CONNECTION_COMPONENT = 63;
// Fourteen bytes hold four of the connection, a colon, up to eight of the LU name and the NUL;
// snprintf cuts a longer name. CONN_STEP is the number of elements the list grows by.
constexpr uint32_t CONN_ELEMENT = 14, CONN_STEP = 20;
constexpr int32_t AUTOCONNECT_VALUE = 171;

// List is null from START until the first NEXT, and null again when the browse has run out; Ended
// tells these two apart. Active stays 1 after the last element, until END or another task's first
// inquiry.
struct BrowseState {
    int32_t Owner = -1;
    int32_t Active = 0;
    int32_t Ended = 0;
    char *List = nullptr; // 42-byte mode elements, then an element starting with NUL
    uint32_t Index = 0;
};
BrowseState Browse;

// Clears the pointer as well, so it can be called again with no list held.
void releaseList() {
    if (Browse.List != nullptr) StoRE_RegionDeallocate(Browse.List, 0);
    Browse.List = nullptr;
}

uint32_t condition(uint32_t resp, uint32_t resp2) {
    return TasTA_RaiseCondition(resp, resp2);
}

// Without Ended, the next NEXT would find a null List and build it all over again.
uint32_t ended() {
    Browse.Ended = 1;
    return condition(KOVA_RESP_END, 2);
}

// The values a step or the program gives: current connection and mode, and whether CONNECTION names one.
struct Request {
    char Connection[5] = {};
    char ModeName[9] = {};
    bool HasConnection = false;
    char PartnerLU[18] = {};
};

// A null area means the program did not ask for the value. The bytes are copied because the
// program's area need not be aligned.
void put16(void *area, uint16_t v) {
    if (area != nullptr) std::memcpy(area, &v, 2);
}

void put32(void *area, int32_t v) {
    if (area != nullptr) std::memcpy(area, &v, 4);
}

// The connection list of every connection definition of the region: 14-byte "%4.4s:%s" elements.
uint32_t allConnections(char **out) {
    uint32_t rc = RegCO_StartBrowseRun();
    if (rc != 0) return ComSN_MapErrors(TasTA_MyTCA(), rc);
    uint32_t room = CONN_STEP, used = 0;
    char *list = nullptr;
    if (StoRE_RegionAllocate(room * CONN_ELEMENT, nullptr, CONNECTION_COMPONENT,
                             reinterpret_cast<void **>(&list)) != 0) {
        RegCO_EndBrowseRun();
        return condition(KOVA_RESP_NOSPACE, 1);
    }
    RegCO_IEntry co;
    char key[16];
    while ((rc = RegCO_NextBrowseRun(key, &co)) == 0) {
        // One element is always kept spare for the terminator. With room 20 and used 19 the list
        // grows to 40 elements before the twentieth is written.
        if (room - used <= 1) {
            // The old pointer stays in list, so it can still be freed when the reallocation fails.
            void *grown = list;
            if (StoRE_Reallocate(&grown, (room + CONN_STEP) * CONN_ELEMENT) != 0) {
                StoRE_RegionDeallocate(list, 0);
                RegCO_EndBrowseRun();
                return condition(KOVA_RESP_NOSPACE, 1);
            }
            list = static_cast<char *>(grown);
            room += CONN_STEP;
        }
        std::snprintf(list + used * CONN_ELEMENT, CONN_ELEMENT, "%4.4s:%s", co.Key, co.RemoteLUName);
        ++used;
    }
    list[used * CONN_ELEMENT] = '\0';
    RegCO_EndBrowseRun();
    // The end of the browse is the normal way out of the loop; any other code discards the partial
    // list.
    if (rc != REGCO_WEND_BROWSE) {
        StoRE_RegionDeallocate(list, 0);
        return ComSN_MapErrors(TasTA_MyTCA(), rc);
    }
    *out = list;
    return QMV_OK;
}

// Moves r to the current element. The connection and mode the program gave count just on the first
// NEXT, where the list is built; after that they are overwritten from the list.
uint32_t browseStep(Request &r) {
    if (Browse.Active == 0) return condition(KOVA_RESP_ILLOGIC, 1);
    if (Browse.Ended != 0) return condition(KOVA_RESP_END, 2);
    if (Browse.List == nullptr) {
        // Two zeroed elements: the first takes the named connection, the second is the terminator.
        char one[2 * CONN_ELEMENT] = {};
        char *connections = one;
        if (!r.HasConnection) {
            const uint32_t rc = allConnections(&connections);
            if (rc != QMV_OK) return rc;
        } else {
            RegCO_IEntry co;
            const uint32_t rc = RegCO_GetRun(r.Connection, &co);
            if (rc != 0) return ComSN_MapErrors(TasTA_MyTCA(), rc);
            std::snprintf(one, CONN_ELEMENT, "%4.4s:%s", r.Connection, co.RemoteLUName);
        }
        Browse.Index = 0;
        void *modes = nullptr;
        const uint32_t rc = SupOS_SNAModeList(connections, r.ModeName, &modes);
        Browse.List = static_cast<char *>(modes);
        // Freed before rc is tested, so a failed mode list does not leave the connection list
        // behind. The local array one is not from the region's storage and must not be freed.
        if (connections != one) StoRE_RegionDeallocate(connections, 0);
        if (rc != 0) return condition(KOVA_RESP_SYSIDERR, 1);
        if (Browse.List == nullptr || Browse.List[0] == ' ' || Browse.List[0] == '\0') {
            releaseList();
            return ended();
        }
    }
    // Within an element, bytes 0-3 are the connection, 5-21 the partner LU and 23-30 the mode
    // name. At Index 2 the element starts at byte 84.
    const char *e = Browse.List + Browse.Index * SUPOS_SNA_MODE_ELEMENT;
    if (e[0] == '\0') {
        releaseList();
        return ended();
    }
    std::memcpy(r.Connection, e, 4);
    r.Connection[4] = '\0';
    std::memset(r.PartnerLU, 0, sizeof r.PartnerLU);
    for (int i = 5; i < 22 && e[i] != '\0'; ++i)
        r.PartnerLU[i - 5] = e[i];
    std::snprintf(r.ModeName, sizeof r.ModeName, "%.8s", e + 23);
    // Makes the caller take the partner from the list element instead of looking the connection
    // up, and report a failed display as the end of the browse.
    r.HasConnection = false;
    return QMV_OK;
}

} // namespace

KOVA_EXPORT uint32_t ComSN_MapErrors(TCA *tca, uint32_t code) {
    (void)tca;
    switch (code) {
    case 0:
        return QMV_OK;
    case REGCO_WENTRY_NOTFOUND:
        return condition(KOVA_RESP_SYSIDERR, 1);
    case REGCO_WEND_BROWSE:
        return condition(KOVA_RESP_END, 2);
    case REGCO_WBROWSE_ACTIVE:
    case REGCO_WNO_BROWSE:
        return condition(KOVA_RESP_ILLOGIC, 1);
    case REGCO_EFREE_FAILED:
        SupER_StoreAbend(SupER_StrToAb("A751", 0));
        return QMV_ABEND;
    default:
        // The low 21 bits are the number and the two bits above them the type: 0x600005 would show
        // as Num(5) Type(3).
        SUPER_HALT_REGION_U5701("an unknown connection store code", COMPONENT, 1,
                                "Uncatered for return :Num(%d) Type(%d)", static_cast<int>(code & 0x1FFFFFu),
                                static_cast<int>(code >> 21 & 3u));
        return QMV_ABEND;
    }
}

KOVA_EXPORT uint32_t ComSN_ECInquire(PincaOptions *Options) {
    const int32_t task = TasTA_MyTCA()->TaskNumber;
    // A list left by an earlier task is dropped here, so a NEXT without its own START gets ILLOGIC
    // instead of another task's modes.
    if (task != Browse.Owner) {
        Browse.Owner = task;
        releaseList();
        Browse.Active = 0;
    }
    // With START or END the option MODENAME carries no area, so nothing is read.
    bool browseEdge = false;
    for (int i = 0; i < Options->ListCount; ++i)
        browseEdge |=
            Options->ArgList[i].Number == KOVA_OP_START || Options->ArgList[i].Number == KOVA_OP_END;
    // Inputs are read in a pass of their own because NEXT needs them wherever it stands among the
    // options, and CONNECTION and MODENAME are output areas as well.
    Request r;
    for (int i = 0; !browseEdge && i < Options->ListCount; ++i) {
        const PinCA_ArgEntry &a = Options->ArgList[i];
        if (a.Number == KOVA_OP_CONNECTION && a.Area != nullptr) {
            PinCA_StrIn(r.Connection, static_cast<const char *>(a.Area), 4);
            // A blank or empty CONNECTION counts as not given, so a browse then covers all
            // connections.
            r.HasConnection = r.Connection[0] != ' ' && r.Connection[0] != '\0';
        } else if (a.Number == KOVA_OP_MODENAME && a.Area != nullptr) {
            PinCA_StrIn(r.ModeName, static_cast<const char *>(a.Area), 8);
        }
    }
    void *active = nullptr, *available = nullptr, *maximum = nullptr, *winners = nullptr,
         *autoconnect = nullptr;
    void *connectionOut = nullptr, *modeOut = nullptr;
    for (int i = 0; i < Options->ListCount; ++i) {
        const PinCA_ArgEntry &a = Options->ArgList[i];
        switch (a.Number) {
        case KOVA_OP_START:
            if (Browse.Active != 0) return condition(KOVA_RESP_ILLOGIC, 1);
            Browse.Ended = 0;
            Browse.Active = 1;
            Browse.List = nullptr;
            return QMV_OK;
        case KOVA_OP_END:
            if (Browse.Active == 0) return condition(KOVA_RESP_ILLOGIC, 1);
            Browse.Active = 0;
            releaseList();
            return QMV_OK;
        case KOVA_OP_NEXT: {
            // On any condition the call returns here, before an output area has been written.
            const uint32_t rc = browseStep(r);
            if (rc != QMV_OK) return rc;
            break;
        }
        case KOVA_OP_ACTIVE:
            active = a.Area;
            break;
        case KOVA_OP_AVAILABLE:
            available = a.Area;
            break;
        case KOVA_OP_MAXIMUM:
            maximum = a.Area;
            break;
        case KOVA_OP_MAXWINNERS:
            winners = a.Area;
            break;
        case KOVA_OP_AUTOCONNECT:
            autoconnect = a.Area;
            break;
        case KOVA_OP_CONNECTION:
            connectionOut = a.Area;
            break;
        case KOVA_OP_MODENAME:
            modeOut = a.Area;
            break;
        default:
            break;
        }
    }
    uint16_t nActive = 0, nAvailable = 0, nMaximum = 0, nWinners = 0;
    // Stays 1 when there is neither a connection nor a list, so such an inquiry is answered with
    // END below.
    uint32_t rc = 1;
    if (!r.HasConnection) {
        if (Browse.List != nullptr) {
            const char *e = Browse.List + Browse.Index * SUPOS_SNA_MODE_ELEMENT;
            char partner[18] = {};
            for (int i = 5; i < 22 && e[i] != '\0'; ++i)
                partner[i - 5] = e[i];
            rc = SupOS_SNADisplayMode(partner, r.ModeName, &nActive, &nAvailable, &nMaximum, &nWinners);
        }
    } else {
        // The node is asked by LU name, so the connection's definition is read to get it.
        RegCO_IEntry co;
        const uint32_t got = RegCO_GetRun(r.Connection, &co);
        if (got != 0) return ComSN_MapErrors(TasTA_MyTCA(), got);
        rc = SupOS_SNADisplayMode(co.RemoteLUName, r.ModeName, &nActive, &nAvailable, &nMaximum, &nWinners);
    }
    if (rc != 0) {
        // Without a named connection a failure ends the browse; with one, the program gets
        // SYSIDERR with 2, distinct from the 1 of an unknown connection.
        if (!r.HasConnection) return ended();
        return condition(KOVA_RESP_SYSIDERR, 2);
    }
    put16(active, nActive);
    put16(available, nAvailable);
    put16(maximum, nMaximum);
    put16(winners, nWinners);
    put32(autoconnect, AUTOCONNECT_VALUE);
    if (connectionOut != nullptr)
        Options->OutputConversion(static_cast<char *>(connectionOut), r.Connection, 4);
    if (modeOut != nullptr) Options->OutputConversion(static_cast<char *>(modeOut), r.ModeName, 8);
    // Done last, because browseStep and the display above both read the element at the same Index.
    if (Browse.Active != 0) ++Browse.Index;
    return QMV_OK;
}
