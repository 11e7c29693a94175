# Thin wrapper over the CMake presets.
#   make        install missing build dependencies (as root), build the release preset
#               and the Windows DLL (preset windows)
#   make test   build and run every test
#   make bench  build and run the benchmarks (release preset)
#   make dist   the Windows package: dist/EllipticalDiffuser-<version>-win64.zip
.PHONY: all deps build test bench clean windows-deps windows test-release test-windows dist

BUILD_DEPS := cmake ninja-build g++ libgtest-dev libbenchmark-dev
# MinGW-w64 (posix threading flavour, runtime linked statically), its objdump and windres,
# and Wine to run the Windows tests.
WINDOWS_DEPS := g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64

all: build windows

deps:
	@bash cmake/install-deps.sh $(BUILD_DEPS)

build: deps
	cmake --preset release
	cmake --build --preset release

test: test-release test-windows

test-release: build
	ctest --preset release

bench: build
	./build/release/bench/diffuser_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

windows-deps: deps
	@bash cmake/install-deps.sh $(WINDOWS_DEPS)

windows: windows-deps
	cmake --preset windows
	cmake --build --preset windows

# The Windows tests compare with the Linux build, so both are built first.
test-windows: build windows
	ctest --preset windows
	@cat build/windows/tests/wine/records/comparison.txt

dist: build windows
	cmake --build --preset windows --target dist

clean:
	rm -rf build
