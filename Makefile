# Wrapper around CMake + Ninja. See README.md.
BUILD ?= build
ASAN_BUILD ?= build-asan
SANITIZE ?= 1
JOBS ?= $(shell nproc)
PREFIX ?=
DESTDIR ?=
CMAKE_ARGS ?=

TARGET ?= mips
TRIPLE = $(TARGET)-linux-gnu
TARGET_BUILD ?= build-$(TARGET)
FW_BUILD ?= build-fw-$(TARGET)

.PHONY: all build-deps deps shell check check-fast check-asan check-target firmware install bench clean fuzz

# Building needs a C++ compiler, CMake and Ninja only; the test suites are
# configured (and their packages installed) only by the targets that run them.
all: build-deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS)

build-deps:
	@sh cmake/install-deps.sh --build

deps:
	@sh cmake/install-deps.sh

shell: all
	@if [ -e $(BUILD)/bin/sh ]; then \
		PATH="$(CURDIR)/$(BUILD)/bin:$$PATH" exec $(BUILD)/bin/sh -i; \
	else \
		echo "the shell applet is not built yet"; exit 1; \
	fi

check-fast: deps
	cmake -S . -B $(BUILD) -G Ninja -DOMNIBIN_TESTS=ON $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

check-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOMNIBIN_SANITIZE=ON -DOMNIBIN_TESTS=ON $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j $(JOBS)

ifeq ($(SANITIZE),0)
check: check-fast
else
check: check-fast check-asan
endif

# The suites against a cross build (TARGET=mips or mipsel) run under
# user-mode emulation; no sanitizer pass there.
check-target: deps
	sh cmake/target-setup.sh $(TRIPLE)
	cmake -S . -B $(TARGET_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/$(TRIPLE).cmake -DOMNIBIN_EMULATED=ON -DOMNIBIN_TESTS=ON $(CMAKE_ARGS)
	cmake --build $(TARGET_BUILD) -j $(JOBS)
	cd $(TARGET_BUILD) && ctest --output-on-failure -j $(JOBS)

# A firmware binary for the router: cross-built, stripped, size reported.
firmware:
	sh cmake/install-deps.sh g++-$(TRIPLE)
	cmake -S . -B $(FW_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/$(TRIPLE).cmake -DOMNIBIN_TESTS=OFF $(CMAKE_ARGS)
	cmake --build $(FW_BUILD) -j $(JOBS)
	$(TRIPLE)-strip -o $(FW_BUILD)/omnibin.stripped $(FW_BUILD)/omnibin
	@echo "stripped $(TARGET) binary: $(FW_BUILD)/omnibin.stripped, $$(wc -c <$(FW_BUILD)/omnibin.stripped) bytes, $$(wc -l <$(FW_BUILD)/applet_names.txt) applets"

install: all
	sh cmake/install-links.sh "$(BUILD)" "$(DESTDIR)" "$(PREFIX)"

bench: all
	sh bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-mips build-mipsel build-fw-mips build-fw-mipsel

# Longer fuzz runs of every libFuzzer target (tests/*/fuzz*.bats), each for
# FUZZ_SECONDS seconds.
FUZZ_SECONDS ?= 60
fuzz: all
	cd $(BUILD) && OMNIBIN=$(CURDIR)/$(BUILD)/omnibin OB_BIN=$(CURDIR)/$(BUILD)/bin OB_SRC=$(CURDIR) FUZZ_OPT=1 \
		OB_TARGET=native FUZZ_SECONDS=$(FUZZ_SECONDS) bats $(CURDIR)/tests/*/fuzz*.bats
