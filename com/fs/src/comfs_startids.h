// The ids of shipped START NOCHECK requests: the requester gives each one an id that stays with it through
// the local queue and its reshipments; the partner keeps the ids of the STARTs it ran, per requesting
// system, in its region directory (over its restarts), and drops a request whose id it has.
#pragma once

#include <array>
#include <cstdint>

namespace comfs {

using StartId = std::array<uint8_t, 16>;

// A new id: false when the system gives no random bytes.
bool newStartId(StartId *id);
// The id of an encoded START (behind its attach header, if any): false when it carries none.
bool startIdOf(const uint8_t *message, uint32_t length, StartId *id);
// The id of an encoded START replaced by id: false when it carries none.
bool setStartIdOf(uint8_t *message, uint32_t length, const StartId &id);

// Whether SysId's START id is among those this region ran.
bool startIdRan(const char *SysId, const StartId &id);
// The ids of the STARTs a mirror ran and its unit of work committed, kept for SysId: the oldest are
// forgotten past the table's size.
void keepStartIds(const char *SysId, const StartId *ids, uint32_t count);

// A mirror task's ids of the STARTs its unit of work ran, kept at its commit: noted as each runs, cleared at
// the mirror's start and when its unit of work ends.
void noteRunStart(const StartId &id);
void keepRunStarts(const char *SysId, bool committed);

} // namespace comfs
