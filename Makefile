# SPDX-License-Identifier: MIT
# The README's commands. `make run` and `make test` work as root on a fresh Debian 12 machine:
# they install the Debian packages that are missing, build in Release, then start the tool or
# run every test.

BUILD       ?= build
JOBS        ?= $(shell nproc)
CMAKE_FLAGS ?=
APP         := $(BUILD)/veldrix-bt-config
PYTHON      := /usr/bin/python3

# Build tools and libraries, the simulated BlueZ used by the tests and the demo, the real BlueZ bed
# (a QEMU guest on Debian's kernel with bluetoothd and virtual controllers, see bed/; its btvirt is
# built from Debian's bluez source with glib's headers), and what the screenshots need (a virtual
# display, ImageMagick, CJK fonts so Chinese text is not boxes, Qt's GTK platform theme for the dark
# style), the validators of the desktop entry and the AppStream metainfo, Debian's tools that build
# the package from debian/ and check it (lintian, hardening-check of devscripts) and run its
# installed-package test (autopkgtest), what that test reads the window with (AT-SPI, the
# accessibility bus), and the Wayland session it also runs on (weston's headless backend, Qt's
# wayland platform).
DEBS := cmake g++ make pkg-config clang-format \
        qt6-base-dev qcoro-qt6-dev libicu-dev libgl-dev \
        dbus python3-dbusmock \
        qemu-system-x86 linux-image-amd64 kmod bluez bluez-test-tools busybox-static python3-gi \
        libglib2.0-dev \
        xvfb xauth python3-xlib imagemagick fonts-wqy-microhei qt6-gtk-platformtheme \
        desktop-file-utils appstream lintian \
        build-essential dpkg-dev debhelper devscripts autopkgtest \
        at-spi2-core gir1.2-atspi-2.0 \
        weston qt6-wayland

ifeq ($(CI),true)
CMAKE_FLAGS += -DVELDRIX_WERROR=ON
endif

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps build build-asan bed-btvirt run test demo demo-bluez screenshots package clean bench format format-check

all: build

deps:
	@missing=$$(for p in $(DEBS); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
		echo "Installing missing packages:" $$missing; \
		$(SUDO) apt-get update -qq && \
		DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	+cmake --build $(BUILD) $(if $(BUILD_JOBS),-j$(BUILD_JOBS))

run: build
	./$(APP)

# Every test twice: in the Release build and in a build of its own with AddressSanitizer and
# UndefinedBehaviorSanitizer, where any report fails the test (the options come with the tests, see
# tests/CMakeLists.txt). The soak (label "soak") is left out; run it with `ctest -L soak`. The real
# BlueZ bed's suite (label "bed") runs in the Release build only.
#
# Side by side: the two builds share one pool of $(JOBS) compile jobs (make's jobserver), then the
# two ctest runs start together, each running up to $(TEST_JOBS) tests at once (the tests mostly
# wait on the program's own pauses and the guests' boots). The Release run's account comes as it
# goes; the sanitizer run's, written to $(ASAN_BUILD)/ctest.log meanwhile, follows it in full. Each
# ends with ctest's own summary, and the target fails if either run failed.
ASAN_BUILD ?= build-asan
TEST_JOBS  ?= $(JOBS)
# Empty inside `make test`'s own builds, whose cmake --build takes the jobserver's pool instead.
BUILD_JOBS ?= $(JOBS)

test: format-check
	+$(MAKE) --no-print-directory -j$(JOBS) BUILD_JOBS= build build-asan bed-btvirt
	@rm -f $(ASAN_BUILD)/ctest.log; \
	echo "cd $(ASAN_BUILD) && ctest --output-on-failure -LE soak -j$(TEST_JOBS) >ctest.log 2>&1 &"; \
	(cd $(ASAN_BUILD) && ctest --output-on-failure -LE soak -j$(TEST_JOBS) >ctest.log 2>&1) & asan=$$!; \
	echo "cd $(BUILD) && ctest --output-on-failure -LE soak -j$(TEST_JOBS)"; \
	(cd $(BUILD) && ctest --output-on-failure -LE soak -j$(TEST_JOBS)); release=$$?; \
	wait $$asan; sanitized=$$?; \
	echo "cd $(ASAN_BUILD) && ctest ... (its account, written meanwhile to $(ASAN_BUILD)/ctest.log)"; \
	cat $(ASAN_BUILD)/ctest.log; \
	echo "Release run: $$([ $$release = 0 ] && echo passed || echo FAILED); sanitizer run: $$([ $$sanitized = 0 ] && echo passed || echo FAILED)"; \
	[ $$release = 0 ] && [ $$sanitized = 0 ]

# The bed's btvirt, built once into the Release build folder (bed/build-btvirt.sh); the bed's
# launcher builds it too when it is missing, but `make test` has it ready when its guests start.
# Should it fail here (no archive to fetch the source from), the other tests still run and the bed's
# report why, as their launcher tries again.
bed-btvirt: deps
	-sh bed/build-btvirt.sh $(BUILD)/bed-btvirt

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELDRIX_SANITIZE=ON $(CMAKE_FLAGS)
	+cmake --build $(ASAN_BUILD) $(if $(BUILD_JOBS),-j$(BUILD_JOBS))

demo: build
	$(PYTHON) sim/launch.py --scenario demo -- ./$(APP)

# The tool's window on the real BlueZ bed: bluetoothd and virtual controllers in a QEMU guest.
demo-bluez: build
	BED_BTVIRT_DIR=$(BUILD)/bed-btvirt $(PYTHON) bed/launch.py -- ./$(APP)

screenshots: build
	tools/screenshots.sh $(BUILD)

# The Debian source package and package, built from debian/ by dpkg-buildpackage (unsigned) from
# a copy of the sources, into $(BUILD)/package: veldrix-bt-config_<version>.dsc and .tar.xz,
# veldrix-bt-config_<version>_<arch>.deb (packaging/build-package.sh).
package: deps
	packaging/build-package.sh . $(BUILD)/package

# Benchmarks (bench/README.md): a Release build of their own in $(BENCH_BUILD), then one table of
# medians, each figure beside its floor measured in the same run. Never part of `make test`.
BENCH_BUILD ?= build-bench
BENCH_RUNS  ?= 5

bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DVELDRIX_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j$(JOBS) --target bench_start floor_window bench_delivery bench_log bench_idle bench_memory
	$(PYTHON) bench/run.py $(BENCH_BUILD) --runs $(BENCH_RUNS)

# The C++ sources follow .clang-format; `make test` checks it first. The sources are what Git
# tracks; outside Git (a `git archive` of the sources, an unpacked source package) every file but
# the build folders', as packaging/check-spdx.sh lists them.
CXX_SOURCES = $(shell if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then \
                  git ls-files '*.cpp' '*.h'; \
              else \
                  find . \( -path ./.git -o -path './build*' \) -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||' | sort; \
              fi)

format: deps
	clang-format -i $(CXX_SOURCES)

format-check: deps
	clang-format --dry-run --Werror $(CXX_SOURCES)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
