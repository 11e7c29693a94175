# Thin wrapper over the CMake presets.
#   make        install missing build dependencies (as root), build the release preset
#   make test   build and run every test
.PHONY: all deps build test clean

BUILD_DEPS := cmake ninja-build g++ libgtest-dev libbenchmark-dev

all: build

deps:
	@bash cmake/install-deps.sh $(BUILD_DEPS)

build: deps
	cmake --preset release
	cmake --build --preset release

test: build
	ctest --preset release

clean:
	rm -rf build
