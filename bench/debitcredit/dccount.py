#!/usr/bin/env python3
"""The instructions and simulated cache misses (first level, instructions and data; last level) a call of
each process kind, from callgrind profiles of a run of CALLS calls, and each kind's instructions split by the
step of the call its functions belong to (each function's own instructions, so the steps add up to the
kind's total).

usage: dccount.py CALLS KIND=PROFILE[,PROFILE...] ... [--minus CALLS2 KIND=PROFILE,...]

Every profile of a kind is summed. With --minus, a second run's profiles of the same kinds are taken away and
the difference is divided by CALLS - CALLS2: the per-call cost of a program whose set-up runs in the same
profile (a shorter run of the same program made the second set)."""
import re
import sys

# A function's step: the first rule whose pattern matches "function [object]" names it.
STEPS = [
    ("program (DCTX)", r"\[.*/DCTX\.so\]"),
    ("thread-local look-ups (__tls_get_addr)", r"^__tls_get_addr"),
    ("condition waits and hand-overs", r"^SupPR_.*Cond|^suppr_.*EventElement|^\(anonymous namespace\)::"
     r"(handOver|handedDirect|processThere|directWaiter|sleepDirect|arrived|arrivedWhileSpinning|waitOn|"
     r"waitDirect|registerBlock|retireBlock)\("),
    ("region mutexes", r"SupPR_Mutex|^SupOS_Mutex|^suppr::|^pthread_mutex|^__pthread_mutex|^lll_"),
    ("task start and end, task storage", r"^(TasTA_|StoTA_|TasPR_|TasTR_)"),
    ("command entry and decoding", r"^(kova_api_|kova_block|kova_slot|PinCA_|TasCO_|TasED_|TasEX_)"),
    ("file control", r"^DamFI_|DamFI_TaskFile"),
    ("relational backend", r"^DamDB_|^damdb::"),
    ("structured-file backend and its client", r"^DamFS_|\[.*(libkovajorv|libjorvfile|kovaswjorv)\.so\]"),
    ("SQL runtime", r"^(sql|Sql)|\[.*libkovasqlrt\.so\]"),
    ("libpq", r"\[.*libpq\.so"),
    ("syncpoint and the toolkit's units of work", r"^(TasLU_|tran_|tm_|xa_|ombrix_tran::)|\[.*libOmbrix"),
    ("the threads layer (cancel state)", r"^dce_|\[.*libpthreads_netcall"),
    ("RPC runtime and marshalling", r"^(ComRL_|rpc_|ndr_)|\[.*libnetcall"),
    ("the listener's schedule and the server's work", r"^ConTS_"),
    ("transport sessions and buffers", r"^(ComSU_XP|comsu_xp::)"),
    ("the TCP/IP listener's threads", r"^(comip::|ComIP_)"),
    ("function shipping and the mirror", r"^(ComFS_|comfs)"),
    ("intersystem sessions and syncpoint", r"^(ComSU_|comsu)"),
    ("definition store", r"^(Reg[A-Z][A-Z]_|regdc::)"),
    ("region storage", r"^Sto[A-Z][A-Z]_"),
    ("messages, trace, errors", r"^(SupER_|SupTR_|Inf[A-Z][A-Z]_)"),
    ("platform layer", r"^Sup[A-Z][A-Z]_"),
    ("other region code", r"\[.*libregion\.so\]"),
    ("C library", r"\[.*/libc\.so"),
    ("dynamic linker", r"\[.*/ld-linux"),
]


def totals(path):
    """The profile's event names and their totals."""
    events, total = [], None
    with open(path, errors="replace") as f:
        for line in f:
            if line.startswith("events:"):
                events = line.split()[1:]
            elif line.startswith("totals:") or (total is None and line.startswith("summary:")):
                total = [int(x) for x in line.split()[1:]]
    total = (total or []) + [0] * (len(events) - len(total or []))
    return dict(zip(events, total))


def functions(path, event="Ir"):
    """Each function's own count of event (instructions), keyed by "function [object]": the profile's cost
    lines, less those that follow a calls= line (what a call's callee spent, counted in the callee's own
    lines)."""
    names = {"ob": {}, "fn": {}}
    table_of = {"ob": "ob", "cob": "ob", "fn": "fn", "cfn": "fn"}
    own, fn, ob, skip, at, column = {}, "?", "?", False, 1, 0
    with open(path, errors="replace") as f:
        for line in f:
            if line[:1].isdigit() or line[:1] in "+-*":
                if skip:
                    skip = False
                    continue
                words = line.split()
                if len(words) > at + column:
                    key = "%s [%s]" % (fn, ob)
                    own[key] = own.get(key, 0) + int(words[at + column])
                continue
            if line.startswith("events:"):
                events = line.split()[1:]
                if event not in events:
                    return {}
                column = events.index(event)
                continue
            if line.startswith("positions:"):
                at = len(line.split()) - 1  # "line", or "instr line" (--dump-instr=yes): the costs after them
                continue
            spec, eq, value = line.rstrip("\n").partition("=")
            if not eq:
                continue
            if spec == "calls":
                skip = True
                continue
            if spec not in table_of:
                continue
            m = re.match(r"\((\d+)\)\s*(.*)", value)
            table = names[table_of[spec]]
            if m:
                if m.group(2):
                    table[m.group(1)] = m.group(2)
                value = table.get(m.group(1), "?")
            if spec == "fn":
                fn = value
            elif spec == "ob":
                ob = value
    return own


TOP = 15


def step_of(name):
    for label, pattern in STEPS:
        if re.search(pattern, name):
            return label
    return "other"


def kinds(args):
    out = {}
    for a in args:
        kind, _, files = a.partition("=")
        out[kind] = [f for f in files.split(",") if f]
    return out


def measure(run):
    """Per kind: summed event totals, and instructions per function."""
    result = {}
    for kind, files in run.items():
        events, own, sys_ = {}, {}, {}
        for f in files:
            for e, v in totals(f).items():
                events[e] = events.get(e, 0) + v
            for name, ir in functions(f).items():
                own[name] = own.get(name, 0) + ir
            for name, n in functions(f, "sysCount").items():
                sys_[name] = sys_.get(name, 0) + n
        result[kind] = (events, own, sys_)
    return result


def by_step(own):
    steps = {}
    for name, ir in own.items():
        label = step_of(name)
        steps[label] = steps.get(label, 0) + ir
    return steps


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    minus_at = argv.index("--minus") if "--minus" in argv else len(argv)
    calls = int(argv[1])
    first = measure(kinds(argv[2:minus_at]))
    if minus_at < len(argv):
        calls -= int(argv[minus_at + 1])
        second = measure(kinds(argv[minus_at + 2:]))
        for kind, (events, steps, sys_) in first.items():
            e2, s2, c2 = second.get(kind, ({}, {}, {}))
            first[kind] = ({e: v - e2.get(e, 0) for e, v in events.items()},
                           {s: v - s2.get(s, 0) for s, v in steps.items()},
                           {s: v - c2.get(s, 0) for s, v in sys_.items()})
    if calls <= 0:
        sys.exit("dccount.py: no calls to divide by")
    every = {}
    for e, _, _ in first.values():
        for name, v in e.items():
            every[name] = every.get(name, 0) + v
    # Profiles made with --collect-systime also count each process's system calls.
    syscalls = "sysCount" in every
    print("| process kind | instructions a call | L1 misses a call | LL misses a call |%s" %
          (" system calls a call |" if syscalls else ""))
    print("|---|---|---|---|%s" % ("---|" if syscalls else ""))
    for kind, e in [(k, e) for k, (e, _, _) in first.items()] + [("all", every)]:
        d1 = e.get("D1mr", 0) + e.get("D1mw", 0) + e.get("I1mr", 0)
        ll = e.get("ILmr", 0) + e.get("DLmr", 0) + e.get("DLmw", 0)
        print("| %s | %.0f | %.0f | %.0f |%s" % (kind, e.get("Ir", 0) / calls, max(d1, 0) / calls,
                                               max(ll, 0) / calls,
                                               " %.1f |" % (e.get("sysCount", 0) / calls) if syscalls else ""))
    for kind, (e, own, sys_) in first.items():
        whole = e.get("Ir", 0)
        if whole / calls < 1000:
            continue  # a process the call does not reach: its idle work alone
        print()
        print("| %s: step | instructions a call | share |" % kind)
        print("|---|---|---|")
        for label, ir in sorted(by_step(own).items(), key=lambda s: -s[1]):
            if ir / calls >= 1:
                print("| %s | %.0f | %.1f%% |" % (label, ir / calls, 100.0 * ir / whole))
        print()
        print("%s, the functions that spend most of their own: %s" % (kind, "; ".join(
            "%s %.0f" % (name.split(" [")[0][:60], ir / calls)
            for name, ir in sorted(own.items(), key=lambda f: -f[1])[:TOP])))
        calling = [(name, n) for name, n in sorted(sys_.items(), key=lambda f: -f[1]) if n / calls >= 0.05]
        if calling:
            print()
            print("%s, the functions that make its system calls: %s" % (kind, "; ".join(
                "%s %.2f" % (name.split(" [")[0][:60], n / calls) for name, n in calling[:TOP])))


if __name__ == "__main__":
    main(sys.argv)
