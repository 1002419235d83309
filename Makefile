# The front door. `make demo` runs the main job, `make test` the tests.
PRESET ?= default
PREFIX ?= /usr/local
SECONDS ?= 60
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD := build/$(PRESET)
# Under ThreadSanitizer only the tests of concurrent use run.
TEST_FILTER := $(if $(filter tsan,$(PRESET)),-L threads,)

.PHONY: all deps configure build test demo bench soak fuzz install format clean

all: build

deps:
	@scripts/deps.sh

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory

test: build
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
	 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	 TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	 ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) $(TEST_FILTER)

demo: deps
	@$(MAKE) --no-print-directory build PRESET=default
	@scripts/demo.sh build/default

bench: deps
	@$(MAKE) --no-print-directory build PRESET=bench
	@bench/run.sh build/bench

soak: deps
	@$(MAKE) --no-print-directory build PRESET=bench
	@bench/soak.sh build/bench

fuzz: deps
	@$(MAKE) --no-print-directory build PRESET=fuzz
	@fuzz/run.sh build/fuzz $(SECONDS)

install: deps
	@$(MAKE) --no-print-directory build PRESET=default
	@cmake --install build/default --prefix $(PREFIX)

format: deps
	@git ls-files '*.h' '*.cc' | xargs clang-format -i

clean:
	@rm -rf build
