# Thin wrapper over the CMake presets.
#   make        install missing build dependencies (as root), build the release preset
#   make test   build and run every test
#   make bench  build and run the benchmarks (release preset)
.PHONY: all deps build test bench clean

BUILD_DEPS := cmake ninja-build g++ libgtest-dev libbenchmark-dev

all: build

deps:
	@bash cmake/install-deps.sh $(BUILD_DEPS)

build: deps
	cmake --preset release
	cmake --build --preset release

test: build
	ctest --preset release

bench: build
	./build/release/bench/diffuser_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

clean:
	rm -rf build
