# Entry points for people and CI: make test, make shuffled, make demo, make bench, make format.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test shuffled demo bench format check-format clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@scripts/run-ctest.sh $(BUILD) $(JOBS)

# Every test program whole and shuffled, once: state that a test leaves behind fails here.
shuffled: build
	@scripts/run-shuffled.sh $(BUILD)

demo: build
	@scripts/demo.sh $(BUILD)

bench: build
	@cmake --build $(BUILD) --target benchmarks -j $(JOBS)
	@for b in $(BUILD)/bench/bench_*; do echo "== $$b"; $$b; done

format:
	@scripts/format.sh

check-format:
	@scripts/format.sh --check

clean:
	rm -rf $(BUILD)
