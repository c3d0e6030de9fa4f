# Quick start: `make demo` or `make test`. Both install what is missing first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test test-private test-asan fuzz stress demo docs bench format clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j$(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j$(JOBS)

# The tests that run programs as another account, from a clone of HEAD in a
# private (0700) folder.
test-private: deps
	@scripts/test-private-clone

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
ASAN_DIR ?= build-asan
test-asan: deps
	@cmake -S . -B $(ASAN_DIR) -DQUORLA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build $(ASAN_DIR) -j$(JOBS)
	cd $(ASAN_DIR) && \
	ASAN_OPTIONS=fast_unwind_on_malloc=0:detect_leaks=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/Tests/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	ctest --output-on-failure -j$(JOBS)

# libFuzzer targets (fuzz/), built with clang in build-fuzz, each run for
# FUZZ_SECONDS; fails on any crash, leak, hang or escape.
FUZZ_SECONDS ?= 60
fuzz: deps
	@FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) fuzz/run

# Stress and fault runs of the built programs (Tests/stress/); not part of CI.
stress: build
	@Tests/stress/run $(BUILD_DIR)

demo: build
	@scripts/demo $(BUILD_DIR)

# Regenerates the example outputs in docs/ from the built programs.
docs: build
	@scripts/update-docs $(BUILD_DIR)

# A Debian package of the programs, manual pages and completions: build/quorla-tools_<version>_<arch>.deb
.PHONY: package
package: build
	@cmake --build $(BUILD_DIR) --target package

bench: build
	bench/seal-vs-tar $(BUILD_DIR)
	bench/checker-vs-chromium $(BUILD_DIR)
	bench/gallery $(BUILD_DIR)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD_DIR)
