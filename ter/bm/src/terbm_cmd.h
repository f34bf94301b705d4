// What the terminal command handlers share: their conditions, their abends with a catalogue message, the
// principal facility's name in the EIB, and whether the task's principal facility is a conversation.
#pragma once

#include "ter/bm/src/terbm_int.h"

#include <cstdint>

struct TCA_Task;
struct RegDC_UseControl_t;
// A length or a maximum a program may give: at most 32,767.
constexpr int32_t TERBM_MAX_PROGRAM_LENGTH = 32767;

// Stores abend code, writes a symptom record with diagnosis and logs message id (with the code) to CSMT:
// QMV_ABEND.
uint32_t TerBM_CommandAbend(const char *code, uint32_t id, uint32_t msn, const char *diagnosis);
// ATNI: a terminal error under a screen-mapping command (QMV062021E).
uint32_t TerBM_TerminalAbend();
// A62C: a screen-mapping command in a distributed transaction (QMV062010E).
uint32_t TerBM_DistributedAbend();
// ABM3: a screen-mapping command in a task without terminal (QMV062007E).
uint32_t TerBM_NoTerminalAbend();
// Raises condition resp: EIBRESP, and byte 1 of EIBRCODE when rcode1 is not negative. QMV_CONDITION.
uint32_t TerBM_Condition(uint32_t resp, int32_t rcode1 = -1);
// The task's principal facility (null without one) and its name into EIBRSRCE.
RegDC_UseControl_t *TerBM_PrinFacility(TCA_Task *task);
void TerBM_SetResource(TCA_Task *task);
// 1 when terminal commands go to the conversation verbs: CONVID given, or a back-end task whose session
// kind is not 1.
bool TerBM_IsConversation(const TCA_Task *task, bool convid);

// ASRA: a program's area that reaches into the region pool (QMV062028E).
uint32_t TerBM_OverlapAbend();
struct PincaOptions;
// SEND MAP's and RECEIVE MAP's map (MAPSET, else the map's own name) for usage on entry's screen: as
// TerBM_BuildMap.
struct TerBM_MapSet;
struct TerBM_Map;
uint32_t TerBM_LocateMap(const PincaOptions *options, int32_t usage, const RegTE_IEntry *entry,
                         TerBM_MapSet **image, TerBM_Map **map, uint32_t *span);

// SEND MAP's part after the flush: locates the map (MAPSET, else the map's name) and builds its stream after
// the write-control head into t (operation by mapOnly, DATAONLY), counting it. RECEIVE MAP's part: locates
// the map for input, takes the input (FROM data, or a converse flush) and unpacks it into the symbolic map
// (SET or INTO). Both return screen mapping's codes as the handlers map them.
struct PincaOptions;
struct TerBM_Control;
uint32_t TerBM_SendMapStream(PincaOptions *options, TerBM_TIOA *t, RegTE_IEntry *entry,
                             TerBM_Control *control, bool mapOnly, uint16_t screenSize);
uint32_t TerBM_ReceiveMapInput(PincaOptions *options, TerBM_TIOA *t, RegTE_IEntry *entry,
                               uint16_t screenSize);
