# Ostrel: `make run` builds the program alone and opens the window, `make test` builds and runs
# every test. Both set up what is missing first. JOBS limits the build's parallel jobs
# (make run JOBS=2).
JOBS  ?= $(shell nproc)
BUILD ?= build
CMAKE_FLAGS ?=
# The fuzz harnesses: their clang build folder and the seconds `make fuzz` gives each one.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: all setup build program fuzz-build run test test-asan fuzz bench clean

all: build

setup:
	@scripts/setup

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

# Everything: the program, every test and benchmark helper.
build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The program and what it needs to run (its page extension, the embedded front end), nothing else.
program: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target ostrel

# The libFuzzer harnesses of fuzz/, with clang, AddressSanitizer and UndefinedBehaviorSanitizer;
# only the libraries they use are built.
$(FUZZ_BUILD)/build.ninja:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DOSTREL_FUZZ=ON -DOSTREL_UI=OFF

fuzz-build: setup $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

run: program
	@scripts/run-app $(BUILD)/apps/desktop/ostrel

# Every test, then every fuzz harness over its seeds and for a few seconds (label fuzz).
test: build fuzz-build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 900
	cd $(FUZZ_BUILD) && ctest -j $(JOBS) --output-on-failure -L fuzz

# Each harness for FUZZ_SECONDS (make fuzz FUZZ_SECONDS=600); crashing inputs land in
# $(FUZZ_BUILD)/findings.
fuzz: fuzz-build
	@scripts/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: setup
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOSTREL_SANITIZE=ON -DOSTREL_UI=OFF
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest -j $(JOBS) --output-on-failure --timeout 900 -LE e2e

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@scripts/run-benchmarks $(BUILD)

clean:
	rm -rf $(BUILD) build-asan $(FUZZ_BUILD)
