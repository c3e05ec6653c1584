# Quick start: `make run` or `make test` on a fresh Debian 12 machine.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
# CI builds without debug information: it is a third of the compile time and no one reads it there.
CI_FLAGS := $(if $(filter true,$(CI)),-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG")
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEB_PACKAGES := build-essential cmake pkg-config qt6-base-dev qt6-charts-dev libgl-dev \
                libsqlite3-dev zlib1g-dev libxlsxwriter-dev googletest libgtest-dev libgmock-dev libbenchmark-dev \
                fonts-noto-color-emoji
# Qt Charts' CMake package needs the OpenGL one, which qt6-charts-dev does not pull in.
DEB_PACKAGES += libqt6opengl6-dev
# the data server: HTTP, and PostgreSQL's client library and server (its tests start one)
DEB_PACKAGES += libmicrohttpd-dev libpq-dev postgresql
# the scan engine's price and history answers
DEB_PACKAGES += libsimdjson-dev
# Qt's own texts (file dialogs, standard buttons) in Russian
DEB_PACKAGES += qt6-translations-l10n
# the community feed's tests and benchmark start a real NATS server
DEB_PACKAGES += nats-server
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps configure build run test bench clean

all: build

deps:
	@missing=""; for p in $(DEB_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing missing Debian packages:$$missing"; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -q && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $$missing; \
	fi

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKORVANE_BUILD_TESTS=ON -DKORVANE_BUILD_BENCH=ON $(CI_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/korvane

test: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=$${QT_QPA_PLATFORM:-offscreen} ctest --output-on-failure -j $(JOBS) --timeout 300

bench: build
	@set -e; for b in $(BUILD_DIR)/bench/bench_*; do \
	  [ -f "$$b" ] && [ -x "$$b" ] || continue; echo "== $$b"; QT_QPA_PLATFORM=offscreen "$$b"; done

clean:
	rm -rf $(BUILD_DIR)

# Windows x86-64 release from Debian's own sources (tools/windows/build.sh): its tools are
# installed here only, so `make test` does not carry them.
WIN_PACKAGES := gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix dpkg-dev debian-keyring tcl \
                ninja-build qt6-base-dev-tools nsis zip wine wine64 icoutils osslsigncode openssl \
                python3 xvfb xdotool curl
.PHONY: windows windows-test

windows:
	$(MAKE) deps DEB_PACKAGES="$(DEB_PACKAGES) $(WIN_PACKAGES)"
	tools/windows/build.sh

windows-test:
	$(MAKE) deps DEB_PACKAGES="$(DEB_PACKAGES) $(WIN_PACKAGES)"
	tools/windows/build.sh tests
