# make run    builds and starts the mixer
# make test   installs what is missing, builds and runs the whole suite
# make bench  builds and runs the benchmarks
# make fuzz   runs the settings decoder's fuzz target for a minute
# make bench-instructions  counts instructions per frame of the render cycle and effects,
#                          and per repaint of the rack and the strip row
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build run test bench bench-instructions snapshots test-asan test-tsan fuzz clean

deps:
	@bash scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Starts the mixer on the device world that serves (the built-in devices when no audio
# server answers). Without a display it says so before building anything.
run:
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ] && [ -z "$$QT_QPA_PLATFORM" ]; then \
	  echo "make run: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); use 'make snapshots' to see the window without one" >&2; \
	  exit 2; fi
	@$(MAKE) --no-print-directory configure
	@cmake --build $(BUILD) -j $(JOBS) --target vessik
	@$(BUILD)/vessik

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_FLAGS)

bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target vessik_bench
	@# A private PipeWire server for the real-graph benchmark, when the packages are present.
	@if bash scripts/with-pipewire --check 2>/dev/null; then \
	  bash scripts/with-pipewire $(BUILD)/Benchmarks/vessik_bench $(BENCH_FLAGS); \
	else \
	  $(BUILD)/Benchmarks/vessik_bench $(BENCH_FLAGS); \
	fi

# Deterministic beside the timings: callgrind's instruction counts per frame.
bench-instructions: configure
	@cmake --build $(BUILD) -j $(JOBS) --target vessik_instructions
	@bash scripts/bench-instructions $(BUILD)/Tools/vessik_instructions

# Draws every view offscreen into PNG files at 2x scale, for review.
SNAPSHOT_DIR ?= snapshots
snapshots: configure
	@cmake --build $(BUILD) -j $(JOBS) --target vessik_snapshots
	@QT_QPA_PLATFORM=offscreen $(BUILD)/Tools/vessik_snapshots $(SNAPSHOT_DIR)

# AddressSanitizer + UndefinedBehaviorSanitizer over the whole suite.
test-asan:
	@$(MAKE) --no-print-directory test BUILD=build-asan CMAKE_FLAGS="-DVESSIK_SANITIZE=address"

# ThreadSanitizer over the cross-thread tests (only their executables are built).
THREAD_TEST_TARGETS = platform_tests_threads audio_tests_threads
test-tsan: deps
	@cmake -S . -B build-tsan -G Ninja -DVESSIK_SANITIZE=thread >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target $(THREAD_TEST_TARGETS)
	@cd build-tsan && ctest --output-on-failure -j $(JOBS) -L threads

# The settings decoder's fuzz target: clang and libFuzzer in their own build folder, run for
# FUZZ_SECONDS from the seed corpus. New inputs go to build-fuzz/corpus, failures to
# build-fuzz/artifacts.
FUZZ_SECONDS ?= 60
fuzz: deps
	@cmake -S . -B build-fuzz -G Ninja -DVESSIK_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target settings_fuzzer
	@mkdir -p build-fuzz/corpus build-fuzz/artifacts
	@build-fuzz/Fuzz/settings_fuzzer -max_total_time=$(FUZZ_SECONDS) -max_len=4096 \
		-dict=Fuzz/settings.dict -artifact_prefix=build-fuzz/artifacts/ -print_final_stats=1 \
		build-fuzz/corpus Fuzz/Corpus/settings

clean:
	rm -rf build build-asan build-tsan build-fuzz snapshots
