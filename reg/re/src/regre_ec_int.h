// What INQUIRE SYSTEM and SET SYSTEM share: the module's component, the option numbers of both commands and
// the user-exit slots they read and switch.
#pragma once

#include <cstdint>

namespace regre_ec {

constexpr uint16_t Component = 74;

// Option numbers of the two commands.
enum : uint32_t {
    OP_AKP = 13,
    OP_APPLID = 18,
    OP_DATEFORM = 55,
    OP_END = 82,
    OP_INTROINTVL = 148,
    OP_LOCALE = 183,
    OP_MAXREGIONPOOL = 198,
    OP_MAXTASKSHPOOL = 200,
    OP_NEXT = 210,
    OP_OPREL = 250,
    OP_OPSYS = 252,
    OP_REGIONTHRESH = 324,
    OP_RELEASE = 325,
    OP_SET = 359,
    OP_START = 372,
    OP_SYSID = 384,
    OP_SYSTEM = 386,
    OP_TASKSHTHRESH = 390,
    OP_TIME = 404,
    OP_MINSERVER = 451,
    OP_MAXSERVER = 452,
    OP_NAMESVC = 453,
    OP_AUTHSVC = 454,
    OP_AUTOACTIVE = 588,
    OP_AUTOINACTIVE = 589,
    OP_CDSASIZE = 605,
    OP_KOVASTATUS = 608,
    OP_KOVASYS = 609,
    OP_CTLGALL = 612,
    OP_CTLGMODIFY = 613,
    OP_CTLGNONE = 614,
    OP_CMDPROTECT = 615,
    OP_DFLTREMSYS = 632,
    OP_DFLTUSER = 633,
    OP_DSALIMIT = 638,
    OP_DTRPROGRAM = 641,
    OP_DUMPING = 643,
    OP_ECDSASIZE = 644,
    OP_EDSALIMIT = 645,
    OP_ERDSASIZE = 646,
    OP_ESDSASIZE = 647,
    OP_EUDSASIZE = 648,
    OP_GMMTEXT = 665,
    OP_GMMLENGTH = 666,
    OP_GMMTRANID = 667,
    OP_INITSTATUS = 674,
    OP_JOBNAME = 679,
    OP_MAXTASKS = 691,
    OP_MROBATCH = 697,
    OP_NEWMAXTASKS = 700,
    OP_NOSYSDUMP = 721,
    OP_PROGAUTOCTLG = 744,
    OP_PROGAUTOEXIT = 745,
    OP_PROGAUTOINST = 746,
    OP_PRTYAGING = 751,
    OP_RDSASIZE = 753,
    OP_REENTPROTECT = 757,
    OP_RUNAWAY = 766,
    OP_SCANDELAY = 768,
    OP_SDSASIZE = 770,
    OP_SDTRAN = 771,
    OP_SECURITYMGR = 773,
    OP_SHUTSTATUS = 781,
    OP_SOSSTATUS = 784,
    OP_STARTUP = 788,
    OP_STARTUPDATE = 789,
    OP_STOREPROTECT = 791,
    OP_SYSDUMP = 800,
    OP_TRANISOLATE = 814,
    OP_UDSASIZE = 821,
    OP_XRFSTATUS = 831,
    OP_XPRECVTIMEOUT = 834,
};

// Slots of the user-exit table: the dynamic transaction routing exit and the program-autoinstall exit.
enum : uint32_t { SLOT_DTR = 2, SLOT_AUTOINSTALL = 9 };

} // namespace regre_ec
