// The coordinator's record of the units of work a partner prepared in, kept in a directory of the region
// that every process of it shares, so that the accepting executive can answer a partner that asks after
// it lost its session: one empty file per partner and unit of work, its name saying what is known. "U"
// (undecided) is made before the partner is asked to prepare and is on disk before its vote is taken (so
// before any decision is logged); it becomes "C" once the commit is logged, and goes once the partner
// acknowledged the commit or the unit of work backed out. No file is a backout (presumed abort): a partner
// asks only after it was asked to prepare, when the live process's file is there, and a region restarted
// after a loss of its machine finds the file on disk wherever a commit may have been logged. On the
// subordinate's side "D" is a branch in doubt that asks, "T" the commit its coordinator told the region's
// executive for it, "K" a commit's acknowledgement owed, "H" and "B" a branch in doubt ended by a forced
// commit or backout whose coordinator has not heard of it yet, "Y" and "N" the acknowledgement owed of a
// commit told to a branch ended by a forced commit or backout, which gives that outcome again. Back on the
// coordinator's side, "R" is a backout answered to a branch ended by a forced commit, reported there, until
// that branch acknowledged the answer.
#pragma once

#include <cstdint>
#include <string>

namespace wexaoutcome {

// The directory the process keeps the records in (made 0700 when missing); false when it is not one of
// the process's user that others cannot write. Without one nothing is kept and a query is not answered.
// Null: the process keeps nothing from here on.
bool setDirectory(const char *dir);
bool kept();
// Before the prepare goes: the partner's unit of work is undecided. False when it is not (also without a
// directory): the partner is then not asked. Then, while the partner prepares, the record forced to disk
// (false when it could not be: the unit of work then backs out).
bool undecided(const std::string &partner, const std::string &uow);
bool forceUndecided();
// At a restart: the undecided records of units of work presumed aborted (earlier lives of the process that
// no replayed record names) dropped, so that their partners are answered backout.
void dropUndecided(bool (*presumedAborted)(const std::string &uow));
// The file the next record on a unit of work's path takes, made here (off that path) when there is none.
void spareAhead();
// The commit is logged: the undecided record says so. None is left once the partner acknowledged it (a
// replay after that keeps nothing). Whether the undecided record became the committed one.
bool committed(const std::string &partner, const std::string &uow);
// The partner needs the record no more: it acknowledged the commit, or the unit of work backed out. Whether
// a kept commit went here (one that another process forgot meanwhile did not). onlyCommitted: committed()
// renamed the undecided record, so there is none left to remove.
bool forget(const std::string &partner, const std::string &uow, bool onlyCommitted = false);
// The subordinate's side: a branch in doubt that asks its coordinator (its LU) has a "D" record from its
// first question until it is decided, for the operator's view; not on disk, a replay makes it again.
// Deciding takes any commit the coordinator told meanwhile with it.
void inDoubt(const std::string &coordinator, const std::string &uow);
bool asking(const std::string &coordinator, const std::string &uow);
void decided(const std::string &coordinator, const std::string &uow);
// The coordinator told the region its commit of a branch in doubt: the process that holds the branch takes
// it (told, then taken once decided), not a process that only saw it.
void tell(const std::string &coordinator, const std::string &uow);
bool told(const std::string &coordinator, const std::string &uow);
void taken(const std::string &coordinator, const std::string &uow);
// A subordinate's commit whose acknowledgement may not have reached its coordinator: "K" from the commit
// until the coordinator is seen to keep no commit of it, so that a process of the region gives it again
// when the one that committed is gone or its acknowledgement was not read.
bool owed(const std::string &coordinator, const std::string &uow);
bool owing(const std::string &coordinator, const std::string &uow);
// The same for a branch ended by force, whose acknowledgement names its forced outcome: kept on disk, as
// the forced record it replaces was. What is owed of it: 1 commit, 0 backout, -1 nothing.
bool owedForced(const std::string &coordinator, const std::string &uow, bool commit);
int owingForced(const std::string &coordinator, const std::string &uow);
// Owed no more (either kind).
void paid(const std::string &coordinator, const std::string &uow);
// The coordinator read the acknowledgement of that commit and can keep the commit no more: its "K" goes,
// unless a process asks about it now (the answer settles it there).
void acknowledgementRead(const std::string &coordinator, const std::string &uow);
// A record claimed by the calling process: a lock on its file, held until the claim goes (or the process).
class Claim {
  public:
    Claim() = default;
    Claim(const Claim &) = delete;
    Claim &operator=(const Claim &) = delete;
    ~Claim();
    int Fd = -1;
};
// The commit kept for the partner claimed while this process's live session still delivers it: no process
// of the region tells it meanwhile.
void claimCommitted(const std::string &partner, const std::string &uow, Claim *c);
// The records below are visited by one process of the region at a time: each is claimed for the call, and
// one another process holds, or one gone meanwhile, is passed over.
// Each owed acknowledgement whose record is at least minAge seconds old, with the forced outcome it
// names (1 commit, 0 backout, -1 none).
void eachOwed(long minAge, void (*each)(const std::string &coordinator, const std::string &uow, int forced));
// Each commit kept for a partner that has not acknowledged it, whose record is at least minAge seconds old.
void eachCommitted(long minAge, void (*each)(const std::string &partner, const std::string &uow));
// A forced end of a branch in doubt (on disk, before it is carried out): false when it is not kept.
bool forced(const std::string &coordinator, const std::string &uow, bool commit);
// The forced outcome kept, also one whose acknowledgement is owed: 1 commit, 0 backout, -1 none.
int forcedOutcome(const std::string &coordinator, const std::string &uow);
// The forced end claimed for its report, so that it is reported once: its outcome (1 commit, 0 backout), -1
// when none is kept (or its acknowledgement is owed already), -2 while another process holds it after
// waiting up to waitMs. Reported and removed under the claim.
int claimForced(const std::string &coordinator, const std::string &uow, int waitMs, Claim *c);
// The coordinator heard of it.
void reported(const std::string &coordinator, const std::string &uow);
// Each forced end kept whose record is at least minAge seconds old, with its outcome.
void eachForced(long minAge,
                void (*each)(const std::string &coordinator, const std::string &uow, bool commit));
// What a query of that partner is answered: WEXA_COMMIT_COMMIT, _BACKOUT or _UNKNOWN (also without a
// directory).
uint8_t answer(const std::string &partner, const std::string &uow);
// A backout answered to the partner's branch ended by a forced commit: true the first time (its record
// made on disk; also when none can be made, so that the difference is never hidden), false while the record
// of an earlier answer is kept. The record goes once the partner acknowledged an answer of it.
bool backoutMetForcedCommit(const std::string &partner, const std::string &uow);
void backoutHeard(const std::string &partner, const std::string &uow);
// Such records at least minAge seconds old dropped: a partner that lost the answer asks again within
// seconds, and one whose acknowledgement was lost never asks again.
void dropBackoutsHeard(long minAge);

} // namespace wexaoutcome
