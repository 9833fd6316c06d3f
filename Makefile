# The two commands a newcomer needs:
#   make run    build and start the program, with a simulated receiver on com1
#   make test   build and run every test (starts its own X server; no display needed)

BUILD ?= build
JOBS ?= $(shell nproc)
XVFB := xvfb-run -a -s "-screen 0 1600x1200x24"

.PHONY: all deps build run test clean bench fuzz soak memcheck deb

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

run: build
	scripts/run-with-simulator.sh $(BUILD)

# Both test runs always run: first the window-free tests under the address and undefined
# behaviour sanitizers (in build-asan/), then every test of the ordinary build.
test: build
	@status=0; \
	tests/sanitizers/run.sh build-asan $(JOBS) || status=1; \
	$(XVFB) ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) || status=1; \
	exit $$status

# The Windows program, cross-built with MinGW: $(BUILD_WINDOWS)/sensor433.exe
# (scripts/build-windows.sh), and its tests under Wine (scripts/test-windows.sh).
BUILD_WINDOWS ?= build-windows
.PHONY: windows test-windows

windows:
	scripts/build-windows.sh $(BUILD_WINDOWS)

test-windows: build windows
	scripts/test-windows.sh $(BUILD_WINDOWS) $(BUILD)

# Figures and checks that take longer, none of them part of make test:
#   make bench     benchmarks, printed as one table (bench/run.sh)
#   make fuzz      fuzzes the receiver path for FUZZ_SECONDS (fuzz/run.sh)
#   make soak      a million sensor lines through the poll step (scripts/soak.sh)
#   make memcheck  the program under valgrind with a simulated receiver (scripts/valgrind.sh)
#   make deb       the Debian package, in $(BUILD)/packages/
FUZZ_SECONDS ?= 600

bench: deps
	@scripts/install-deps.sh libbenchmark-dev jq time
	$(MAKE) build
	cmake --build $(BUILD) -j $(JOBS) --target receiver_bench baseline_frame map_time
	bench/run.sh $(BUILD)

fuzz: deps
	@scripts/install-deps.sh clang libclang-rt-dev
	fuzz/run.sh $(FUZZ_SECONDS)

soak: build
	scripts/soak.sh $(BUILD)

memcheck: deps
	@scripts/install-deps.sh valgrind
	$(MAKE) build
	scripts/valgrind.sh $(BUILD)

deb: deps
	@scripts/install-deps.sh dpkg-dev file
	$(MAKE) build
	scripts/package-deb.sh $(BUILD)

clean:
	rm -rf -- "$(BUILD)" build-asan "$(BUILD_WINDOWS)"
