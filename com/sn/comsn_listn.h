// The SNA listener's configuration: which listener definition this process serves.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

struct ConCO_PIB;
struct RegLI_IEntry;

#define COMSN_ECONFIG 0x200002u

struct ComSN_Config_t {
    const char *LocalLUName; // the region definition's
    ConCO_PIB *Pib;          // this listener's process block
    char ListenerName[13];   // its definition's key
};

// Finds this process's own listener definition: QMV_OK, or COMSN_ECONFIG after QMV063001E to CSMT when
// none names this process or it is not an SNA listener.
KOVA_EXPORT uint32_t ComSN_Configure(ComSN_Config_t *Config);
// The hook for SNA server settings of a listener definition: 0, nothing to set.
KOVA_EXPORT uint32_t SupOS_SNAGetServerCfg(const RegLI_IEntry *Definition);
