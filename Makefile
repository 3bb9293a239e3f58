# Wrapper around CMake + Ninja. See README.md.
BUILD ?= build
ASAN_BUILD ?= build-asan
SANITIZE ?= 1
JOBS ?= $(shell nproc)
PREFIX ?=
DESTDIR ?=
CMAKE_ARGS ?=

.PHONY: all deps shell check check-fast check-asan install bench clean

all: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS)

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOMNIBIN_SANITIZE=ON $(CMAKE_ARGS)

deps:
	@sh tests/install-deps.sh

shell: all
	@if [ -e $(BUILD)/bin/sh ]; then \
		PATH="$(CURDIR)/$(BUILD)/bin:$$PATH" exec $(BUILD)/bin/sh -i; \
	else \
		echo "the shell applet is not built yet"; exit 1; \
	fi

check-fast: deps all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

check-asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j $(JOBS)

ifeq ($(SANITIZE),0)
check: check-fast
else
check: check-fast check-asan
endif

install: all
	sh tests/install-links.sh "$(BUILD)" "$(DESTDIR)" "$(PREFIX)"

bench: all
	sh bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
