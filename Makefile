# Thin wrapper over the CMake presets.
#   make        install missing build dependencies (as root), build the release preset,
#               then preview the default diffuser (build/release/preview-10x10.png)
#   make test   build and run every test
.PHONY: all deps build test clean preview-deps preview preview-docs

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

# diffuser-preview: `make` ends by measuring the default diffuser (10 x 10) and drawing
# its far field; `make preview-docs` refreshes the README's picture and prints its table.
PREVIEW_DEPS := libcli11-dev libstb-dev
PREVIEW_PNG := build/release/preview-10x10.png

deps: preview-deps
all: preview

preview-deps:
	@bash cmake/install-deps.sh $(PREVIEW_DEPS)

preview: build
	build/release/diffuser-preview -x 10 -y 10 --png $(PREVIEW_PNG)
	@echo "Far-field picture: $(PREVIEW_PNG)"

preview-docs: preview
	cp $(PREVIEW_PNG) docs/preview-10x10.png
	build/release/diffuser-preview --all --format markdown
