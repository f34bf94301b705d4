// Interval control's intersystem counts (queued elements and their peak, ENQ lock resources created, ENQ and
// internal lock waits), kept in the local system's connection definition and in the region's statistics.
#pragma once

#include "kon/ti/src/conti_area.h"

#include <cstdint>

// The region definition's LocalSysId ("" before the region record exists).
const char *ConTI_LocalSysId();
// Adds delta to counter id of the local system's connection definition (a count of queued elements that
// grows raises its peak). No such definition: QMV007030W to CSMT with site msn, and QMV_OK. Any other
// failure of the definition store is returned and nothing is counted.
uint32_t ConTI_CountLocalSystem(uint32_t id, int32_t delta, uint32_t msn);
// The same in the region's intersystem statistics, under their mutex.
void ConTI_CountRegion(uint32_t id, int32_t delta);
// The connection definitions cannot be read: QMV007004E to CSMT with site msn; the first also abends the
// task with A07B and returns QMV_ABEND.
uint32_t ConTI_NoDefinitions(uint32_t msn);
void ConTI_LogNoDefinitions(uint32_t msn);
