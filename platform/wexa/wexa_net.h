// A TCP session between two executives: frames read and written with a deadline, and the exchange that proves
// each side to the other before any attach is taken. The key of a connection and the proof over the nonces
// are the region's (the same the install exchange uses): the region hands them in as a prover.
#pragma once

#include "platform/wexa/wexa_frame.h"

#include <cstdint>

enum : uint32_t {
    WEXA_NOT_PROVEN = 0x7601A05Bu, // a session: the partner gave no proof, a wrong one, or a frame before it
    WEXA_KEY_SIZE = 32,
};

struct WexaProver {
    // The key shared with the partner of that LU; non-zero when there is none.
    uint32_t (*Key)(const char *PartnerLu, uint8_t *Key);
    uint32_t (*Nonce)(uint8_t *Nonce);
    void (*Proof)(const uint8_t *Key, bool Requester, const uint8_t *RequesterNonce,
                  const uint8_t *AcceptorNonce, uint8_t *Proof);
    bool (*Match)(const uint8_t *A, const uint8_t *B);
};

// Reads one frame: its header, then exactly the body it announces, never a byte of the next frame. A body
// longer than Room is refused before it is read. WEXA_NO_SESSION when the peer closes, fails or is silent
// past the deadline (milliseconds from now); WEXA_NOT_PROVEN when the bytes are not a frame.
WEXA_EXPORT uint32_t WexaNet_ReadFrame(int Fd, uint8_t *Buffer, uint32_t Room, int TimeoutMs,
                                       WexaFrame *Frame);
WEXA_EXPORT uint32_t WexaNet_WriteFrame(int Fd, const WexaFrame *Frame, int TimeoutMs);
// Writes up to three frames with one send, so that an attach, a record and the indication behind it
// arrive together.
WEXA_EXPORT uint32_t WexaNet_WriteFrames(int Fd, const WexaFrame *Frames, uint32_t Count, int TimeoutMs);
// The requester's side: names its LU, checks the acceptor's proof, gives its own.
WEXA_EXPORT uint32_t WexaNet_ProveToPartner(int Fd, const WexaProver *Prover, const char *LocalLu,
                                            const char *PartnerLu, int TimeoutMs);
// The acceptor's side: takes nothing but the three frames of the proof, within the deadline; on 0 PartnerLu
// (WEXA_FRAME_MAX_LU + 1 bytes) names the proven partner.
WEXA_EXPORT uint32_t WexaNet_ProvePartner(int Fd, const WexaProver *Prover, int TimeoutMs, char *PartnerLu);

// A listener of an executive: it takes sessions on Address (127.0.0.1 when none is named; an IPv4 address)
// and Port (0: any, *BoundPort tells), proves each within HandshakeMs, and hands a proven one to Session,
// which owns the socket from then on (false: it refuses it, and the listener closes it). At most Handshakes
// sessions are being proven at once, at most PerPeer of them from one address; one over is closed at once.
struct WexaListenLimits {
    uint32_t Handshakes;
    uint32_t PerPeer;
    int HandshakeMs;
};
struct WexaListener;
typedef bool (*WexaSessionFn)(void *Context, int Fd, const char *PartnerLu);
WEXA_EXPORT uint32_t WexaNet_Listen(const char *Address, uint16_t Port, const WexaProver *Prover,
                                    const WexaListenLimits *Limits, WexaSessionFn Session, void *Context,
                                    WexaListener **Listener, uint16_t *BoundPort);
// Stops taking sessions and ends those being proven; returns when none is left.
WEXA_EXPORT void WexaNet_StopListening(WexaListener *Listener);

// The prover this process's allocates prove themselves with (the region's, set at its processes' start).
WEXA_EXPORT void WexaNet_SetProver(const WexaProver *Prover);
// The directory (its subdirectory "wexa_outcomes", made 0700) where every process of the region keeps what
// a partner that lost its session in a unit of work is told when it asks; set once per process, before
// its first unit of work and before the accepting executive starts. False when it cannot be used: then a
// commit not acknowledged is told again only through its session's process, and no query is answered.
// Null: from here on the process keeps nothing.
WEXA_EXPORT bool WexaNet_KeepOutcomes(const char *Directory);
// What the region's records hold, for the operator: each unit of work in doubt here ('D', its coordinator's
// LU), each commit a partner has not acknowledged ('C') or a unit of work it prepared in and that is not
// decided yet ('U'), each branch ended by force here whose coordinator has not heard of it ('H' commit, 'B'
// backout), with its age in seconds. Directory as for WexaNet_KeepOutcomes.
typedef void (*WexaOutcomeFn)(void *Context, char Kind, const char *PartnerLu, const uint8_t *Uow,
                              uint32_t UowLength, long AgeSeconds);
WEXA_EXPORT void WexaNet_ListOutcomes(const char *Directory, WexaOutcomeFn Each, void *Context);
// Makes the partner of that LU name known to the executive (wexa_AddPartner) when this process has not met
// it yet: the region's look-up of its connection, for a unit of work replayed in doubt that asks its
// coordinator before any allocate named it.
typedef void (*WexaPartnerLookupFn)(const char *PartnerLu);
WEXA_EXPORT void WexaNet_SetPartnerLookup(WexaPartnerLookupFn Lookup);
// A unit of work in doubt that was ended by force in the subordinate's region otherwise than its
// coordinator decided, as either region comes to know it: Coordinator true in the coordinator's region
// (PartnerLu the subordinate's LU), false in the subordinate's (PartnerLu its coordinator's); Forced and
// Decided are 1 for commit, 0 for backout. The region logs it: both regions' data differ.
typedef void (*WexaHeuristicFn)(bool Coordinator, const char *PartnerLu, const uint8_t *Uow,
                                uint32_t UowLength, int Forced, int Decided);
WEXA_EXPORT void WexaNet_SetHeuristicReport(WexaHeuristicFn Report);
// Asked about once a second, on the thread whose branch Tid waits in doubt for its coordinator's decision
// (on its session or by its questions): whether the region ended the branch by force meanwhile (its task
// purged), which it does itself with tran_ForceHeuristicOutcome. 1 committed, 0 backed out by force, -1
// not (also when the toolkit refused it: the branch still waits).
typedef int (*WexaForcedEndFn)(uint32_t Tid);
WEXA_EXPORT void WexaNet_SetForcedEnd(WexaForcedEndFn Ask);

// The accepting executive of a region: a listener as above whose proven sessions bring an attach; each is
// kept under a single-use ticket and Attach is asked to start the program Tpn with Data, the attach bytes
// its program's process hands to wexa_ExtractConvId to claim the session (0 started, 2 no such program,
// else not now: the partner is told). A ticket not claimed within a minute is refused to its partner.
typedef uint32_t (*WexaAttachFn)(void *Context, const char *Tpn, const uint8_t *Data, uint32_t Length);
struct WexaExecutive;
// A process that runs the programs of attaches (an application server) holds each session it was handed at
// sync level syncpoint, once its conversation ended cleanly, for the partner's next attach, instead of giving
// it back to the accepting executive: that attach is read here (whole within HandshakeMs, under the key the
// partner was proven with) and started through Attach with a ticket of this process's own handover socket,
// which a program of this process claims without a hand-over; Prover checks the key at each attach as the
// executive's does. Set before the first conversation; a null Prover (or a new setting) ends the holding,
// closing the sessions held.
WEXA_EXPORT void WexaNet_SetHolding(const WexaProver *Prover, WexaAttachFn Attach, void *Context,
                                    int HandshakeMs);
WEXA_EXPORT uint32_t WexaExec_Start(const char *Address, uint16_t Port, const WexaProver *Prover,
                                    const WexaListenLimits *Limits, WexaAttachFn Attach, void *Context,
                                    WexaExecutive **Executive, uint16_t *BoundPort);
// Stops taking sessions and refuses the attaches not claimed yet.
WEXA_EXPORT void WexaExec_Stop(WexaExecutive *Executive);
