/* A test authentication manager: logs every call with the user it is asked about (never a password), and
 * answers as the control file says: eam.init, eam.auth, eam.change (results), eam.reason, eam.invalid,
 * eam.days (authentication outputs), eam.details (0: details supplied), eam.tsllist, eam.rsllist,
 * eam.priority, eam.opid (the details). */
#include "kova_esm.h"
#include "testmanager.h"

#include <stdint.h>

/* The request is plain bytes with fields at fixed offsets, so memcpy avoids any demand on their
   alignment. */
static void put32(uint8_t *request, int offset, int32_t value) {
    memcpy(request + offset, &value, 4);
}

/* Logs only whether the first password byte is nonzero. The reason, count and days are filled in
   whatever result is returned, so a refusal carries them too. */
static int32_t authenticate(const KOVA_ESMRegionNames *names, uint8_t *request) {
    /* Read before the answer is stored, because the outgoing reason goes into the same field. */
    uint32_t reasonIn;
    memcpy(&reasonIn, request + KOVA_EAM_REASON, 4);
    tm_log("eam.auth region=%s user=%s reason_in=%u password_given=%d", names->RegionName,
           (const char *)request + KOVA_EAM_USERID, (unsigned)reasonIn, request[KOVA_EAM_PASSWORD] != 0);
    put32(request, KOVA_EAM_REASON, (int32_t)tm_number("eam.reason", 0));
    put32(request, KOVA_EAM_INVALIDCOUNT, (int32_t)tm_number("eam.invalid", 3));
    const int16_t days = (int16_t)tm_number("eam.days", 5);
    memcpy(request + KOVA_EAM_DAYSLEFT, &days, 2);
    return (int32_t)tm_number("eam.auth", 0);
}

/* Without an eam.change line the result is 9, not 0 as for the other calls. */
static int32_t changePassword(const KOVA_ESMRegionNames *names, uint8_t *request) {
    tm_log("eam.change region=%s user=%s", names->RegionName, (const char *)request + KOVA_EAM_USERID);
    return (int32_t)tm_number("eam.change", 9);
}

static int32_t userDetails(const KOVA_ESMRegionNames *names, uint8_t *request) {
    tm_log("eam.details region=%s user=%s", names->RegionName, (const char *)request + KOVA_EAM_USERID);
    /* Any nonzero eam.details returns 1 with the request's detail fields untouched. */
    if (tm_number("eam.details", 0) != 0) return 1;
    char list[514];
    /* The size counts the terminator: at most 512 characters are kept here and 513 for the second
       list, and a longer value is cut. */
    tm_text("eam.tsllist", "1|7", list, 513);
    memcpy(request + KOVA_EAM_TSLKEYLIST, list, strlen(list) + 1);
    tm_text("eam.rsllist", "5", list, 514);
    memcpy(request + KOVA_EAM_RSLKEYLIST, list, strlen(list) + 1);
    const uint16_t priority = (uint16_t)tm_number("eam.priority", 9);
    memcpy(request + KOVA_EAM_PRIORITY, &priority, 2);
    /* Size 4 leaves three characters and the terminator, which the default fills exactly. */
    tm_text("eam.opid", "EAM", list, 4);
    memcpy(request + KOVA_EAM_OPID, list, 4);
    return 0;
}

/* Fills the whole function table before giving the result, so the functions are set even when
   eam.init asks for a failure. */
int32_t KOVA_EAM_Init(const KOVA_ESMRegionNames *names, KOVA_EAMFunctions *functions) {
    tm_log("eam.init region=%s release=%s", names->RegionName, names->ReleaseNum);
    functions->Authenticate = authenticate;
    functions->ChangePassword = changePassword;
    functions->UserDetails = userDetails;
    return (int32_t)tm_number("eam.init", 0);
}
