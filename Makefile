# Entry points for people and CI: make installation, make test (with the lock-order check), make shuffled, make
# demo, make bench, make format.
BUILD ?= build
JOBS ?= $(shell nproc)
# A region takes its message locale from LANG, which a bare login (su -, a minimal root) may leave unset.
export LANG ?= C.UTF-8

.PHONY: all deps configure build installation test lockorder shuffled demo bench profile sanitize format check-format clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The installation alone, in $(BUILD)/stage: the region's programs and libraries, its tools and the samples,
# without the test programs (most of a whole build's time).
installation: configure
	@cmake --build $(BUILD) --target installation -j $(JOBS)

# CTest with every process recording the region-mutex order it takes (KOVA_LOCK_ORDER_DIR, a build with the
# contracts), then the lock check of those pairs against doc/locks.md's "After it" column, after a failed test
# too: a pair the table does not allow fails. `make lockorder` is the same.
test: build
	@rm -rf $(BUILD)/lockorder && mkdir -m 700 $(BUILD)/lockorder
	@rc=0; KOVA_LOCK_ORDER_DIR=$(abspath $(BUILD))/lockorder scripts/run-ctest.sh $(BUILD) $(JOBS) || rc=$$?; \
	    scripts/check-locks.py --order $(BUILD)/lockorder || rc=1; exit $$rc

lockorder: test

# Every test program whole and shuffled, once: state that a test leaves behind fails here.
shuffled: build
	@scripts/run-shuffled.sh $(BUILD)

demo: installation
	@scripts/demo.sh $(BUILD)

# Benchmarks in a Release tree of their own, each with interleaved repetitions, then one table of them all;
# then debit-credit beside pgbench.
BENCH_BUILD ?= $(BUILD)-release
bench:
	@scripts/install-deps.sh bench
	@cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BENCH_BUILD) --target benchmarks -j $(JOBS)
	@scripts/run-bench.sh $(BENCH_BUILD)
	@bench/debit-credit.sh $(BENCH_BUILD)

# The benchmarks and the region's programs built for profiling (Release code with frame pointers) in a tree of
# their own: bench/README.md says how to profile a region with it.
PROFILE_BUILD ?= $(BUILD)-profile
profile: deps
	@cmake -S . -B $(PROFILE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Profile >/dev/null
	@cmake --build $(PROFILE_BUILD) --target benchmarks -j $(JOBS)

# The RPC runtime's exit and fuzz tests under the address and undefined-behaviour sanitizers, in a tree of
# their own; a finding fails.
sanitize: deps
	@scripts/run-sanitize.sh $(BUILD)-sanitize $(JOBS)

format:
	@scripts/format.sh

check-format:
	@scripts/format.sh --check

clean:
	rm -rf $(BUILD)
