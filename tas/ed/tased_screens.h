// The diagnostic screens' window services: the pending message, the refresh of the fixed windows, the
// EIB window, the reply in the message window and the abend the user asks for.
#pragma once

#include "base/kovabase.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

struct TCA_Task;
struct TasED_TCA;

enum : uint32_t { TASED_EREFRESH = 0x09A00002u, TASED_EREAD = 0x09A00003u };

// The session of task for service: a null task abends A57A, and so does a missing session when needSession.
TasED_TCA *TasED_SessionFor(const TCA_Task *task, const char *service, bool needSession = true);
// A field of a window could not be written: the symptom written out, QMV019012E with sequence msn logged;
// TASED_EREFRESH.
uint32_t TasED_RefreshFailed(uint32_t msn);
// A field of a window could not be read: the symptom written out, QMV019011E with sequence msn and the
// display terminal logged; TASED_EREAD.
uint32_t TasED_ReadFailed(const TasED_TCA *session, uint32_t msn);

// The pending message (0: none).
KOVA_EXPORT uint32_t TasED_GetMessage(TCA_Task *task);
// Writes the pending message (or blanks) into the message field of messageWindow (the session's block).
KOVA_EXPORT uint32_t TasED_RefreshMessageField(const uint32_t *messageWindow, TasED_TCA *session);
// Hides the reply label and field and writes the message field.
KOVA_EXPORT uint32_t TasED_RefreshMessageWindow(TCA_Task *task);
// Writes the thirteen PF-key legends of legend row (1-8).
KOVA_EXPORT uint32_t TasED_RefreshPFWindow(uint8_t row, TCA_Task *task);
// Writes screen text status into the status field.
KOVA_EXPORT uint32_t TasED_RefreshStatusWindow(TCA_Task *task, int32_t status);
// Shows the current program's name in the header, or hides it at task end.
KOVA_EXPORT uint32_t TasED_RefreshHeaderWindow(TCA_Task *task);

struct TerBM_WindowOp;
// A screen's operation list from window handles: each of erase erased, each of send sent whole, each of read
// read, then the PF-key window's AID read.
std::vector<TerBM_WindowOp> TasED_ScreenOps(const TasED_TCA *session, std::initializer_list<uint32_t> erase,
                                            std::initializer_list<uint32_t> send,
                                            std::initializer_list<uint32_t> read);
// Shows the operation list on the display terminal with the session's display control; reads the reply.
uint32_t TasED_Display(TasED_TCA *session, const TerBM_WindowOp *ops, uint32_t count);
// Shows a screen's operation list: true, or false with the failure logged (sequence msn) and the session
// ended (and the terminal marked lost when the conversation with it failed).
bool TasED_Shown(TasED_TCA *session, const TerBM_WindowOp *ops, uint32_t count, uint32_t msn);
// The user's own screen until a key, when the session displays on the task's own terminal: true; else
// the invalid-key message and false.
bool TasED_UserDisplay(TasED_TCA *session);
// The AID of the last input (the task's EIBAID).
uint8_t TasED_Key();
// Help on key from a screen.
void TasED_Help(const char *key);

// The EIB window: the COMMAREA line and the values written (*commarea: the COMMAREA's address, 0 for none),
// and the user's changes applied to the session's copy of the EIB (*changed: something was typed).
KOVA_EXPORT uint32_t TasED_RefreshEIBWindow(TCA_Task *task, uint32_t *commarea);
KOVA_EXPORT uint32_t TasED_ReadEIBWindow(TCA_Task *task, uint32_t *changed);
// The name of response *respCode into respName (13 bytes); with *respCode negative, the code of respName
// (left as it was when no response has that name).
KOVA_EXPORT void TasED_GetResp(int32_t *respCode, char *respName);
// The line window in mode 0 (abend), 1 (before a command) or 2 (after it).
KOVA_EXPORT uint32_t TasED_RefreshLineWindow(TCA_Task *task, int32_t mode);

// The reply field of the message window with defaultReply, maxReplyLength long; then the message field.
KOVA_EXPORT uint32_t TasED_RefreshReplyMessageWindow(const char *defaultReply, uint16_t maxReplyLength,
                                                     TCA_Task *task);
// The user's reply: *kind 0 in asks for a code (out: 1 when none was given), else a yes/no value (*value 1
// yes, 0 no, -1 not recognised). reply: the text after leading blanks (161 bytes); *typed: the field changed.
KOVA_EXPORT uint32_t TasED_ReadMessageWindow(TCA_Task *task, int32_t *kind, int16_t *value, char *reply,
                                             int32_t *typed);
// The abend dialogue: QMV_ABEND with the abend code stored, or QMV_OK when the user left it.
KOVA_EXPORT uint32_t TasED_AbendTask();
// At a task's end: clears the no-dump mark that an abend by the facility left in this process's dump
// descriptor, so that the process's next task dumps as its transaction says.
KOVA_EXPORT void TasED_ClearAbendMark();

// The working-storage window: length bytes of the area from address in mode 0 (program storage), 1 (the
// argument area reached from it), 2 (no area) or 3 (the argument area alone); 0 or TASED_EREFRESH.
KOVA_EXPORT uint32_t TasED_RefreshWSWindow(int32_t mode, uintptr_t address, uint32_t length, TCA_Task *task);
// Stores the typed bytes of the area shown from *address (length bytes); a typed address comes back in
// *address. *changed: a field was typed into. 0 or TASED_EREAD.
KOVA_EXPORT uint32_t TasED_ReadWSWindow(TCA_Task *task, uintptr_t *address, uint32_t length,
                                        uint32_t *changed);

struct TerBM_Map;
// The stop conditions: the typed ones stored in the session (*changed: a field was typed into), and the
// stored ones written into the condition window. 0, TASED_EREAD or TASED_EREFRESH.
KOVA_EXPORT uint32_t TasED_ReadConditionWindow(TCA_Task *task, uint32_t *changed);
KOVA_EXPORT uint32_t TasED_RefreshConditionWindow(TCA_Task *task);
// The first word of a field, upper case, into token (maxLength + 1 bytes): 0, or 1 when it cannot be read.
KOVA_EXPORT uint32_t TasED_ParseToken(TerBM_Map *window, uint32_t field, uint16_t maxLength, char *token);
// A yes/no field: *answer 1, 0, or 0xFFFF to leave the condition (an erased field is yes). 0, or 1 when the
// field cannot be read.
KOVA_EXPORT uint32_t TasED_StopConditionYesOrNo(TCA_Task *task, TerBM_Map *window, uint32_t field,
                                                uint16_t *answer);
