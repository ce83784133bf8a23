# Quick start: `make demo` builds both programs and runs the main job on the sample tree;
# `make test` builds and runs every test, also under AddressSanitizer and UBSan.
JOBS ?= $(shell nproc)
BUILD ?= build
SAN_BUILD ?= build-san
PREFIX ?= /usr/local

.PHONY: all build build-san test demo install fuzz bench clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

build-san:
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DARCHIVER_SANITIZE=ON >/dev/null
	cmake --build $(SAN_BUILD) -j $(JOBS)

test: build build-san
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure
	ASAN_OPTIONS=detect_leaks=1 ctest --test-dir $(SAN_BUILD) -j $(JOBS) --output-on-failure

demo: build
	sh tools/demo.sh $(BUILD)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
