# Quick start: `make demo` builds both programs and runs the main job on the sample tree;
# `make test` builds and runs every test, also under AddressSanitizer and UBSan and under
# ThreadSanitizer.
JOBS ?= $(shell nproc)
BUILD ?= build
SAN_BUILD ?= build-san
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
PREFIX ?= /usr/local
# make fuzz runs every fuzz target this long; the test command runs each for a short while.
FUZZ_SECONDS ?= 600
FUZZ_SHORT_SECONDS ?= 10

# The tests are built when GoogleTest is found; CMAKE_FLAGS=-DARCHIVER_TESTS=OFF builds the
# programs alone, and make test insists on the tests.
CMAKE_FLAGS ?=

.PHONY: all build build-san build-tsan build-fuzz test demo install package fuzz fuzz-short bench clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

build-san:
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DARCHIVER_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build $(SAN_BUILD) -j $(JOBS)

# The threads of the platform's disk cache, under ThreadSanitizer.
build-tsan:
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DARCHIVER_SANITIZE_THREAD=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build $(TSAN_BUILD) -j $(JOBS)

test: CMAKE_FLAGS += -DARCHIVER_TESTS=ON
test: build build-san build-tsan
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure
	ASAN_OPTIONS=detect_leaks=1 ctest --test-dir $(SAN_BUILD) -j $(JOBS) --output-on-failure
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir $(TSAN_BUILD) -j $(JOBS) --output-on-failure
	$(MAKE) --no-print-directory fuzz-short

demo: build
	sh tools/demo.sh $(BUILD)

# The fuzz targets need clang with libFuzzer (Debian: clang, libclang-rt-14-dev).
build-fuzz:
	cmake -S fuzz -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: build-fuzz
	sh fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-short: build-fuzz
	sh fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SHORT_SECONDS)

# Times the programs against /usr/bin/tar, bsdtar and cat; prints the table (see doc/benchmarks.md).
bench: build
	sh bench/compare.sh $(BUILD)

# The programs, the diskette helper as archiver-fdimage, the manual pages and the documents.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package of the same files under /usr, in $(BUILD).
package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
