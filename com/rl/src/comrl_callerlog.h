// The console lines RPC callers cause, limited per caller, so that no caller floods the console.
#pragma once

// Whether a line caused by caller (its principal, or a name for callers that proved none) may be written
// now: the first ComRL_CallerLines of a minute may; the next is replaced by one line saying that the
// caller's lines are held back for the rest of the minute; later ones are dropped.
bool ComRL_CallerMayLog(const char *caller);

constexpr unsigned ComRL_CallerLines = 5;
constexpr unsigned ComRL_CallerWindowSeconds = 60;
