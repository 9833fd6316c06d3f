# The two commands a newcomer needs:
#   make run    build and start the program, with a simulated receiver on com1
#   make test   build and run every test (starts its own X server; no display needed)

# ARCH=arm64 or ARCH=armhf (any architecture with a toolchain file cmake/linux-ARCH.cmake)
# cross-builds for that Debian architecture, in build-ARCH/, with the target's libraries installed
# through multiarch; make test ARCH=... runs its tests under qemu-user. Without ARCH, the
# machine's own.
ARCH ?=
ifneq ($(ARCH),)
TOOLCHAINS := $(dir $(abspath $(lastword $(MAKEFILE_LIST))))cmake
TOOLCHAIN := $(TOOLCHAINS)/linux-$(ARCH).cmake
ifeq ($(wildcard $(TOOLCHAIN)),)
$(error ARCH=$(ARCH) has no toolchain file cmake/linux-$(ARCH).cmake; the architectures there \
	are: $(patsubst $(TOOLCHAINS)/linux-%.cmake,%,$(sort $(wildcard $(TOOLCHAINS)/linux-*.cmake))))
endif
BUILD ?= build-$(ARCH)
BUILD_ASAN ?= build-asan-$(ARCH)
CROSS := -DCMAKE_TOOLCHAIN_FILE=$(TOOLCHAIN)
DEPS := scripts/install-deps.sh --arch $(ARCH)
TARGET_ARCH_SUFFIX := :$(ARCH)
else
BUILD ?= build
BUILD_ASAN ?= build-asan
CROSS :=
DEPS := scripts/install-deps.sh
TARGET_ARCH_SUFFIX :=
endif
JOBS ?= $(shell nproc)
# -noreset: by default the X server resets whenever its last client leaves, and a window test
# that connects during that reset cannot open the display; parallel tests hit it now and then.
XVFB := xvfb-run -a -s "-noreset -screen 0 1600x1200x24"

.PHONY: all deps build run test clean bench fuzz soak memcheck deb

# scripts/install-deps.sh installs what building and running need, plus the packages it is
# given: each target below asks for the tools that it uses itself.
# GoogleTest's CMake files name both libraries, so the two come together.
GTEST_PACKAGES := libgtest-dev libgmock-dev
X_TEST_PACKAGES := xvfb xauth xdotool fonts-dejavu-core
# Beyond those: serial programs that hold a port the way users' programs do, a FUSE file system
# that stalls (for the look for a port's holders, which must not wait for one), the Debian
# package's, the desktop entry's and the AppStream metadata's checkers (hardening-check comes
# with devscripts; diffoscope shows where two builds of the package differ), xprop (x11-utils)
# for the window's class and icon, and the accessibility bus with its Python bindings, to read
# the window as a screen reader does, and sway, a Wayland compositor that runs headless, which the
# test of a compositor that goes away ends. procps (pgrep, ps) and git (the checkouts that
# test-as-user.sh is tried on) are not in Debian's minimal base system.
# The libraries that test programs link with are the target's; a cross build's tests run under
# qemu-user, with the target's sanitizer runtimes, and the machine's own g++ builds the small
# child of the sanitizer scripts' test.
TEST_PACKAGES := $(addsuffix $(TARGET_ARCH_SUFFIX),$(GTEST_PACKAGES) libfuse3-dev) \
	$(X_TEST_PACKAGES) x11-apps imagemagick clang libclang-rt-dev \
	procps git x11-utils minicom fuse3 lintian appstream desktop-file-utils dpkg-dev \
	file devscripts diffoscope-minimal \
	dbus-daemon at-spi2-core python3-gi gir1.2-atspi-2.0 sway \
	$(if $(ARCH),qemu-user-static libasan8:$(ARCH) libubsan1:$(ARCH) g++)
# The benchmarks' whole-process figures close the window with a helper built among the tests;
# the look for a port's holders is measured beside psmisc's fuser.
BENCH_PACKAGES := libbenchmark-dev jq time psmisc procps $(GTEST_PACKAGES) $(X_TEST_PACKAGES)
FUZZ_PACKAGES := clang libclang-rt-dev
MEMCHECK_PACKAGES := valgrind $(X_TEST_PACKAGES)

all: build

deps:
	@$(DEPS)

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CROSS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	scripts/run-with-simulator.sh $(BUILD)

# Both test runs always run: first the window-free tests under the address and undefined
# behaviour sanitizers (in build-asan/, or build-asan-ARCH/), then every test of the ordinary build.
test:
	@$(DEPS) $(TEST_PACKAGES)
	$(MAKE) build
	@status=0; \
	tests/sanitizers/run.sh $(BUILD_ASAN) $(JOBS) $(CROSS) || status=1; \
	$(XVFB) ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS) || status=1; \
	exit $$status

# The Windows program, cross-built with MinGW: $(BUILD_WINDOWS)/sensor433.exe
# (scripts/build-windows.sh), and its tests under Wine (scripts/test-windows.sh).
BUILD_WINDOWS ?= build-windows
.PHONY: windows test-windows

windows:
	scripts/build-windows.sh $(BUILD_WINDOWS)

test-windows: windows
	@scripts/install-deps.sh $(TEST_PACKAGES)
	$(MAKE) build
	scripts/test-windows.sh $(BUILD_WINDOWS) $(BUILD)

# The device lab: a small virtual machine (QEMU) in which the program and the serial module's own
# tests meet the kernel's real serial drivers (tests/devices/lab.py). The machine runs the host's
# own programs: the window under an X server, read through the accessibility bus, and its
# screenshots. docs/device-lab.md says what it needs and how long it takes.
DEVICES_PACKAGES := qemu-system-x86 xz-utils procps python3 $(GTEST_PACKAGES) $(X_TEST_PACKAGES) \
	dbus-daemon at-spi2-core python3-gi gir1.2-atspi-2.0 imagemagick
.PHONY: test-devices

test-devices:
	@scripts/install-deps.sh $(DEVICES_PACKAGES)
	$(MAKE) build
	tests/devices/lab.py check $(BUILD)

# Figures and checks that take longer, none of them part of make test:
#   make bench     benchmarks, printed as one table (bench/run.sh)
#   make fuzz      fuzzes the receiver path for FUZZ_SECONDS (fuzz/run.sh)
#   make soak      a million sensor lines through the poll step (scripts/soak.sh)
#   make memcheck  the program under valgrind with a simulated receiver (scripts/valgrind.sh)
#   make deb       the Debian package, in $(BUILD)/packages/
FUZZ_SECONDS ?= 600

bench:
	@scripts/install-deps.sh $(BENCH_PACKAGES)
	$(MAKE) build
	cmake --build $(BUILD) -j $(JOBS) --target receiver_bench baseline_frame map_time
	bench/run.sh $(BUILD)

fuzz:
	@scripts/install-deps.sh $(FUZZ_PACKAGES)
	fuzz/run.sh $(FUZZ_SECONDS)

# soak.sh shows the machine's load with procps' uptime.
soak:
	@scripts/install-deps.sh procps
	$(MAKE) build
	scripts/soak.sh $(BUILD)

memcheck:
	@scripts/install-deps.sh $(MEMCHECK_PACKAGES)
	$(MAKE) build
	scripts/valgrind.sh $(BUILD)

deb:
	@$(DEPS) dpkg-dev file
	$(MAKE) build
	scripts/package-deb.sh $(BUILD)

clean:
	rm -rf -- "$(BUILD)" "$(BUILD_ASAN)" "$(BUILD_WINDOWS)"
