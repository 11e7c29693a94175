# Thin wrapper over the CMake presets.
#   make        install missing build dependencies (as root), build the release preset
#   make test   build and run every test
.PHONY: all deps build test clean

BUILD_DEPS := cmake ninja-build g++ libgtest-dev libbenchmark-dev
# clang with its sanitizer and libFuzzer runtimes, for the asan, tsan and fuzz presets
ROBUST_DEPS := clang libclang-rt-14-dev

all: build

deps:
	@bash cmake/install-deps.sh $(BUILD_DEPS)

build: deps
	cmake --preset release
	cmake --build --preset release

test: test-release test-asan test-tsan test-fuzz

test-release: build
	ctest --preset release

# The unit tests under AddressSanitizer with UndefinedBehaviorSanitizer, then under
# ThreadSanitizer; then each libFuzzer target for DIFFUSER_FUZZ_SECONDS (a minute).
.PHONY: robust-deps test-release test-asan test-tsan test-fuzz
robust-deps: deps
	@bash cmake/install-deps.sh $(ROBUST_DEPS)

test-asan test-tsan test-fuzz: test-%: robust-deps
	cmake --preset $*
	cmake --build --preset $*
	ctest --preset $*

clean:
	rm -rf build
