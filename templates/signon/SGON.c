/* The region's sign-on transaction SGON and sign-off transactions SGOF and SGND (one program). SGON sends the
 * sign-on map, receives the user id and the password the operator typed (the password field is dark), signs
 * the user on and answers on the screen: "signed on as USER", or the condition as NAME RESP/RESP2 ("NOTAUTH
 * 70/2" for a wrong password, "NOTAUTH 70/3" for one that expired). A new password typed beside the password
 * changes it as the user signs on. SGOF signs the terminal's user off, and so does CSSF, the sign-off a
 * routing session ends with in the region it routed to (a region defines it with this program). SGND, which
 * the TN3270 gateway runs as a session ends, signs off with GOODNIGHT: the terminal is uninstalled and sends
 * nothing more. The password leaves the program's memory as soon as SIGNON has it. */
#include "SGONMAP.h"
#include "kova_api.h"

#include <stdio.h>
#include <string.h>

static uint32_t exec_nohandle(PinCA_ArgBlock *b, const void *eib) {
    b->OpMask |= 1u << KOVA_BIT_NOHANDLE;
    kova_api_exec_c(b);
    return kova_eib_word(eib, KOVA_EIB_RESP);
}

static const char *condition_name(uint32_t resp) {
    switch (resp) {
    case 16:
        return "INVREQ";
    case 36:
        return "MAPFAIL";
    case 69:
        return "USERIDERR";
    case 70:
        return "NOTAUTH";
    default:
        return "RESP";
    }
}

/* The answer of a command: empty for NORMAL, else NAME RESP/RESP2. */
static void answer_of(const void *eib, char *text, size_t size) {
    const uint32_t resp = kova_eib_word(eib, KOVA_EIB_RESP), resp2 = kova_eib_word(eib, KOVA_EIB_RESP2);
    snprintf(text, size, "%s %u/%u%s", condition_name(resp), (unsigned)resp, (unsigned)resp2,
             resp == 70 && resp2 == 3 ? ": the password expired; type a new one" : "");
}

static void put_message(SGONMAP_SGON *screen, const char *text) {
    size_t n = strlen(text);
    memset(screen->MSG, ' ', sizeof screen->MSG);
    memcpy(screen->MSG, text, n < sizeof screen->MSG ? n : sizeof screen->MSG);
}

/* SEND MAP('SGON') MAPSET('SGONMAP') FROM(screen) ERASE FREEKB. */
static void send_screen(const void *eib, SGONMAP_SGON *screen) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_SEND_MAP, 1u << KOVA_BIT_SEND_MAP_MAP | 1u << KOVA_BIT_SEND_MAP_MAPSET |
                                                        1u << KOVA_BIT_SEND_MAP_FROM | 1u << KOVA_BIT_SEND_MAP_ERASE |
                                                        1u << KOVA_BIT_SEND_MAP_FREEKB);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_SEND_MAP_MAP], "SGON");
    kova_slot_set_name(b.ArgValues[KOVA_BIT_SEND_MAP_MAPSET], "SGONMAP");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_SEND_MAP_FROM], screen);
    exec_nohandle(&b, eib);
}

/* RECEIVE MAP('SGON') MAPSET('SGONMAP') INTO(screen). */
static uint32_t receive_screen(const void *eib, SGONMAP_SGON *screen) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_RECEIVE_MAP, 1u << KOVA_BIT_RECEIVE_MAP_MAP | 1u << KOVA_BIT_RECEIVE_MAP_MAPSET |
                                            1u << KOVA_BIT_RECEIVE_MAP_INTO);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_RECEIVE_MAP_MAP], "SGON");
    kova_slot_set_name(b.ArgValues[KOVA_BIT_RECEIVE_MAP_MAPSET], "SGONMAP");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RECEIVE_MAP_INTO], screen);
    return exec_nohandle(&b, eib);
}

/* SIGNON USERID(user) PASSWORD(password), with NEWPASSWORD(fresh) when fresh is set: the slots hold the
 * 8-character values, cleared after the call, as the caller's copies are before it. */
static uint32_t sign_on(const void *eib, const char user[8], char password[8], char *fresh) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_SIGNON, 1u << KOVA_BIT_SIGNON_USERID | 1u << KOVA_BIT_SIGNON_PASSWORD |
                                                      (fresh != NULL ? 1u << KOVA_BIT_SIGNON_NEWPASSWORD : 0));
    uint32_t resp;
    memcpy(b.ArgValues[KOVA_BIT_SIGNON_USERID], user, 8);
    memcpy(b.ArgValues[KOVA_BIT_SIGNON_PASSWORD], password, 8);
    memset(password, ' ', 8);
    if (fresh != NULL) {
        memcpy(b.ArgValues[KOVA_BIT_SIGNON_NEWPASSWORD], fresh, 8);
        memset(fresh, ' ', 8);
    }
    resp = exec_nohandle(&b, eib);
    memset(b.ArgValues[KOVA_BIT_SIGNON_PASSWORD], 0, 8);
    memset(b.ArgValues[KOVA_BIT_SIGNON_NEWPASSWORD], 0, 8);
    __asm__ volatile("" : : "r"(&b) : "memory"); /* the clearing is not optimised away */
    return resp;
}

static uint32_t sign_off(const void *eib) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_SIGNOFF, 0);
    return exec_nohandle(&b, eib);
}

static uint32_t sign_off_goodnight(const void *eib) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_SIGNOFF_PRIV, 1u << KOVA_BIT_SIGNOFF_PRIV_GOODNIGHT);
    return exec_nohandle(&b, eib);
}

void main(const char *tranid, void *commarea, void *eib, uint32_t commlen, int16_t label) {
    SGONMAP_SGON screen;
    char text[80];
    (void)commarea, (void)commlen, (void)label;
    if (strncmp(tranid, "SGND", 4) == 0) {
        sign_off_goodnight(eib);
        return;
    }
    memset(&screen, 0, sizeof screen);
    if (strncmp(tranid, "SGOF", 4) == 0 || strncmp(tranid, "CSSF", 4) == 0) {
        if (sign_off(eib) == 0)
            snprintf(text, sizeof text, "signed off");
        else
            answer_of(eib, text, sizeof text);
        put_message(&screen, text);
        send_screen(eib, &screen);
        return;
    }
    put_message(&screen, "Type your user id and password.");
    send_screen(eib, &screen);
    if (receive_screen(eib, &screen) != 0 && kova_eib_word(eib, KOVA_EIB_RESP) != 36) {
        answer_of(eib, text, sizeof text);
    } else {
        const uint8_t aid = ((const uint8_t *)eib)[KOVA_EIB_AID];
        if (aid == KOVA_AID_PF3 || aid == KOVA_AID_CLEAR) {
            snprintf(text, sizeof text, "sign-on ended");
        } else {
            char user[9];
            memcpy(user, screen.USERID, 8);
            user[8] = 0;
            const int changing = screen.NEWPWL > 0;
            if (sign_on(eib, screen.USERID, screen.PASSWD, changing ? screen.NEWPW : NULL) == 0)
                snprintf(text, sizeof text, "%ssigned on as %.8s", changing ? "password changed, " : "", user);
            else
                answer_of(eib, text, sizeof text);
        }
    }
    memset(screen.PASSWD, 0, sizeof screen.PASSWD);
    memset(screen.NEWPW, 0, sizeof screen.NEWPW);
    screen.PASSWDL = screen.NEWPWL = 0;
    put_message(&screen, text);
    send_screen(eib, &screen);
}
