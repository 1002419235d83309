# The front door. `make demo` runs the main job, `make test` the tests.
# Each target first installs the Debian packages it needs (scripts/deps.sh
# with the matching profile).
PRESET ?= default
PREFIX ?= /usr/local
SECONDS ?= 60
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD := build/$(PRESET)
# WERROR=ON turns compiler warnings into errors (LOOMWIRE_WERROR); it is
# set on every configure, so it lasts for that command only. CMAKE_ARGS
# passes anything else to the configure step.
WERROR ?= OFF
CMAKE_ARGS ?=
# Under ThreadSanitizer only the tests of concurrent use run; the soak has a
# target of its own.
TEST_FILTER := $(if $(filter tsan,$(PRESET)),-L threads,-LE soak)

# What a preset's build needs installed.
PROFILE_default := test
PROFILE_debug := test
PROFILE_asan := test
PROFILE_tsan := test
PROFILE_bench := bench
PROFILE_fuzz := fuzz
PROFILE ?= $(or $(PROFILE_$(PRESET)),test)

.PHONY: all deps configure build test demo bench soak fuzz install format clean

all: build

deps:
	@scripts/deps.sh $(PROFILE)

configure: deps
	@cmake --preset $(PRESET) -DLOOMWIRE_WERROR=$(WERROR) $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory


test: build
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
	 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	 TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	 ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) $(TEST_FILTER)

# The demo needs lwget alone, not the test programs.
demo:
	@$(MAKE) --no-print-directory configure PRESET=default
	@cmake --build build/default --target lwget -j $(JOBS) -- --no-print-directory
	@scripts/demo.sh build/default

bench:
	@$(MAKE) --no-print-directory build PRESET=bench
	@bench/run.sh build/bench

soak:
	@$(MAKE) --no-print-directory build PRESET=default
	@ctest --test-dir build/default --verbose -L soak --no-tests=error

fuzz:
	@$(MAKE) --no-print-directory build PRESET=fuzz
	@fuzz/run.sh build/fuzz $(SECONDS)

install:
	@$(MAKE) --no-print-directory build PRESET=default
	@cmake --install build/default --prefix $(PREFIX)

format:
	@scripts/deps.sh format
	@git ls-files '*.h' '*.cc' | xargs clang-format -i

clean:
	@rm -rf build
