# Thin wrapper over the CMake presets.
#   make        install missing build dependencies (as root), build the release preset
#               and the Windows DLL (preset windows), then preview the default diffuser
#               (build/release/preview-10x10.png)
#   make test   build and run every test
#   make bench  build and run the benchmarks (release preset; the DLL's under Wine)
#   make dist   the Windows package: dist/EllipticalDiffuser-<version>-win64.zip
#   make explorer-maths  measure the explorer page's maths against the Linux build's, for
#               the difference the page states (tools/explorer/page/maths-difference.json)
#   make bsdf-catalogue  the BSDF table of every listed pair:
#               dist/EllipticalDiffuser-<version>-bsdf.zip
.PHONY: all deps build test bench clean windows-deps windows test-release test-windows dist
.PHONY: preview preview-docs bsdf-catalogue explorer-maths

BUILD_DEPS := cmake ninja-build g++ libgtest-dev libbenchmark-dev
# The tools' libraries: CLI11 (command lines), stb (PNG pictures) and zlib (the picture
# tests check PNG checksums against it); and the locales' sources, from which the tests
# build a German locale (localedef) for a plugin that sets it.
PREVIEW_DEPS := libcli11-dev libstb-dev zlib1g-dev locales
PREVIEW_PNG := build/release/preview-10x10.png
# The explorer page (EXPLORER.html): Debian's emscripten compiles the model to WebAssembly;
# its browser tests run in Chromium.
EXPLORER_DEPS := emscripten chromium
# MinGW-w64 (posix threading flavour: the programs link its runtime statically, the DLL
# links none and takes the Universal C Runtime), its objdump and windres, and Wine to run
# the Windows tests.
WINDOWS_DEPS := g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 wine
# The Windows package's user guide, rendered from Markdown to HTML (Python-Markdown), and
# Chromium, which the package's tests render the datasheet in (headless); the Windows
# tests unpack and check the package, so the Windows build installs them too.
DIST_DEPS := python3-markdown chromium

# clang with its sanitizer and libFuzzer runtimes, for the asan, tsan and fuzz presets
ROBUST_DEPS := clang libclang-rt-14-dev
# clang++ compiles one of the Linux benchmark's baselines (std::mt19937 built with clang).
BENCH_DEPS := clang

all: build windows preview

deps:
	@bash cmake/install-deps.sh $(BUILD_DEPS) $(PREVIEW_DEPS) $(EXPLORER_DEPS)

build: deps
	cmake --preset release
	cmake --build --preset release

test: test-release test-windows test-asan test-tsan test-fuzz

test-release: build
	ctest --preset release

# The Linux benchmarks (the call, then the preview at 10^6 to 10^9 rays: several minutes),
# then the DLL's call and the C runtimes' elementary functions timed
# under Wine. clang goes in before the release build is configured, which looks for it.
.PHONY: bench-deps
bench-deps: deps
	@bash cmake/install-deps.sh $(BENCH_DEPS)

bench: bench-deps build windows
	./build/release/bench/diffuser_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	./build/release/bench/diffuser_bench_preview --benchmark_report_aggregates_only=true
	./build/release/bench/diffuser_bench_density
	./build/release/bench/diffuser_bench_facet_loop
	/usr/bin/python3 bench/explorer-speed.py --page build/release/EXPLORER.html
	cmake/wine-run.sh build/windows/wineprefix build/windows/bench/wine/diffuser_bench_dll.exe \
		build/windows/EllipticalDiffuser.dll --functions

windows-deps: deps
	@bash cmake/install-deps.sh $(WINDOWS_DEPS) $(DIST_DEPS)

windows: windows-deps
	cmake --preset windows
	cmake --build --preset windows

# The Windows tests compare with the Linux build, so both are built first.
test-windows: build windows
	ctest --preset windows
	@cat build/windows/tests/wine/records/comparison.txt

dist: build windows
	cmake --build --preset windows --target dist

bsdf-catalogue: build
	cmake --build --preset release --target bsdf-catalogue

explorer-maths: build
	cmake --build --preset release --target explorer-maths

# The unit tests under AddressSanitizer with UndefinedBehaviorSanitizer, then under
# ThreadSanitizer; then each libFuzzer target for DIFFUSER_FUZZ_SECONDS (a minute).
.PHONY: robust-deps test-asan test-tsan test-fuzz
robust-deps: deps
	@bash cmake/install-deps.sh $(ROBUST_DEPS)

test-asan test-tsan test-fuzz: test-%: robust-deps
	cmake --preset $*
	cmake --build --preset $*
	ctest --preset $*

clean:
	rm -rf build

# diffuser-preview: `make` ends by measuring the default diffuser (10 x 10) and drawing
# its far field. `make preview-docs` refreshes every figure of the user guide (its two
# far-field pictures, the table of pairs and the example report) with the Windows build's
# diffuser-preview.exe under Wine, the program the package ships.
preview: build
	build/release/diffuser-preview -x 10 -y 10 --png $(PREVIEW_PNG)
	@echo "Far-field picture: $(PREVIEW_PNG)"

preview-docs: windows
	/usr/bin/python3 cmake/preview-docs.py --run "cmake/wine-run.sh build/windows/wineprefix" \
		--preview build/windows/diffuser-preview.exe --docs docs
