// Autoinstall's pieces that its sources share: the two COMMAREAs of the autoinstall program and its call,
// name generation, the model choice and the failure reports.
#pragma once

#include "ter/sh/tersh_install.h"

#include "ter/sh/src/tersh_link.h"

#include <cstdint>

struct RegTE_IEntry;

namespace tersh {

// The identity part of the details as autoinstall reads it (the fixed part's bytes 4 to 343).
using Identity = TerSH_TerminalDetails;

// The install COMMAREA's fixed part; the candidate model ids (8 bytes each) follow at 58.
struct InstallArea {
    char Code; // '0'
    uint8_t Reserved_1[3];
    uint32_t NetNameAddress;     // of NetNameLength
    uint32_t ModelListAddress;   // of the candidates
    uint32_t SelectionAddress;   // of ModelId
    uint32_t ExtraLengthAddress; // of ExtraLength
    uint16_t NetNameLength;
    char NetName[8];
    char ModelId[8]; // chosen by the program
    char TermId[4];  // proposed; the program may change it
    uint8_t Reserved_42[8];
    uint8_t Result; // 1 before the call; 0 accepts
    uint8_t Reserved_51;
    uint16_t ExtraLength;
    uint8_t Reserved_54[2];
    uint16_t Count;
};
KOVA_LAYOUT_AT(InstallArea, NetNameLength, 20);
KOVA_LAYOUT_AT(InstallArea, ModelId, 30);
KOVA_LAYOUT_AT(InstallArea, TermId, 38);
KOVA_LAYOUT_AT(InstallArea, Result, 50);
KOVA_LAYOUT_AT(InstallArea, ExtraLength, 52);
KOVA_LAYOUT_AT(InstallArea, Count, 56);
constexpr uint32_t INSTALL_AREA_FIXED = 58;

struct UninstallArea {
    char Code; // '1'
    uint8_t Reserved_1[3];
    char TermId[4];
};
KOVA_LAYOUT_SIZE(UninstallArea, 8);
void fillUninstall(UninstallArea &u, const char *termId);

// Runs the autoinstall program with a COMMAREA of length bytes: TasPR_IRun's code.
uint32_t runUserProgram(const char *program, void *commArea, uint16_t length);
// Stores abend, writes and flushes a symptom record with text for messageId and logs messageId (insert):
// QMV_ABEND.
uint32_t failInstall(const char *abend, uint32_t messageId, int32_t line, const char *symptom,
                     const char *insert);

// One odometer step of a 4-character terminal id from start (positions 1, 0, 3, 2), each changed character
// mirrored into netName (positions 1, 0, last, last but one of its text): false once every id was tried.
bool advanceId(char id[4], const char start[4], char *netName);
// Before a name-given install takes termId: an installed holder whose client no longer answers (and that
// no network client holds) is uninstalled and deleted.
void clearSilentHolder(const char *termId);
// The counter id of n (0 to 1,212,031).
void counterId(uint32_t n, char id[4]);
// The next value of the net-name generation counter.
uint32_t drawCounter();

} // namespace tersh
