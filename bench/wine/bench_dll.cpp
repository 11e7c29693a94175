// Cost of one call into the Windows DLL, loaded by path with LoadLibrary and called
// through the address GetProcAddress gives, as the host calls it; run under Wine by
// `make bench`. Measured side by side in one run:
//   (a) UserScatterDefinition of the DLL;
//   (c) the seeding recurrence alone up to state word 398, compiled into this program:
//       the part of (a) that no implementation of the reference sequence can skip;
//   (m) (a) with the floating-point exceptions masked for the call and the caller's
//       environment restored after it, through <cfenv>; (n) the same through the SSE
//       control register alone (bench/MaskedCall.h): (m)/(a) and (n)/(a) are what
//       masking would cost a call.
// and, with --functions, each elementary function the library calls, from the C runtime
// the DLL imports it from (ucrtbase.dll), from msvcrt.dll, and as the toolchain links it
// into a program on msvcrt (MinGW-w64's libmingwex for sin, cos, log and pow).
//
// Not Google Benchmark: Debian packages it for Linux only, not for MinGW-w64. This is the
// little of it that the comparison needs: alternating batches, so that the machine's
// load and clock affect every side alike, and medians over many batches of the per-call
// times and of their ratio.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#  define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "bench/BenchInputs.h"
#include "bench/MaskedCall.h"
#include "tools/plugin/PluginLibrary.h"

namespace {

using diffuser::bench::kPairs;
using diffuser::bench::Pair;
using diffuser::bench::Record;
using Clock = std::chrono::steady_clock;

constexpr int kBatch = 256;  // calls per timed batch

// Keeps the compiler from dropping or hoisting work whose result is not otherwise used.
template <class T>
inline void keep(T& value) {
    asm volatile(""
                 :
                 : "r,m"(value)
                 : "memory");
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double nsPerCall(Clock::time_point t0, Clock::time_point t1) {
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / kBatch;
}

// (a), (c), (m) and (n) in alternating batches; medians of the per-call times and of the
// ratios.
void sideBySide(diffuser::plugin::ScatterFunction scatter, int batches) {
    std::printf("Per call, medians of %d alternating batches of %d calls\n", batches, kBatch);
    std::printf("%-16s %10s %10s %10s %10s %10s %10s %10s\n", "pair", "(a) ns", "(c) ns", "(a)/(c)", "(m) ns",
                "(n) ns", "(m)/(a)", "(n)/(a)");
    std::uint32_t words[399];
    std::uint32_t seed = 1;
    for (const Pair& p : kPairs) {
        const std::vector<Record> records = diffuser::bench::makeRecords(p, 2);
        std::vector<double> a, c, ratio, m, n, mRatio, nRatio;
        std::size_t next = 0;
        auto calls = [&](auto call) {
            const auto t0 = Clock::now();
            for (int k = 0; k < kBatch; ++k) {
                Record r = records[next];
                next = (next + 1) % records.size();
                std::int32_t status = call(r.data());
                keep(status);
                keep(r);
            }
            return nsPerCall(t0, Clock::now());
        };
        for (int b = 0; b < batches; ++b) {
            a.push_back(calls(scatter));
            const auto t1 = Clock::now();
            for (int k = 0; k < kBatch; ++k) {
                seed = diffuser::bench::seedingChain(seed + 1, words);
                keep(words);
            }
            c.push_back(nsPerCall(t1, Clock::now()));
            m.push_back(calls([scatter](double* r) { return diffuser::bench::maskedByFenv(scatter, r); }));
            n.push_back(calls([scatter](double* r) { return diffuser::bench::maskedByMxcsr(scatter, r); }));
            ratio.push_back(a.back() / c.back());
            mRatio.push_back(m.back() / a.back());
            nRatio.push_back(n.back() / a.back());
        }
        std::printf("%-16s %10.0f %10.0f %10.2f %10.0f %10.0f %10.3f %10.3f\n", p.label, median(a), median(c),
                    median(ratio), median(m), median(n), median(mRatio), median(nRatio));
    }
}

// --- the elementary functions, one runtime against another -----------------------------

using Unary = double (*)(double);

// pow as the library calls it, with the exponent 0.5 of the tilt's radial term.
using PowFunction = double (*)(double, double);
PowFunction ucrtPow = nullptr;
PowFunction msvcrtPow = nullptr;
double ucrtPowHalf(double x) { return ucrtPow(x, 0.5); }
double msvcrtPowHalf(double x) { return msvcrtPow(x, 0.5); }
double toolchainPowHalf(double x) { return std::pow(x, 0.5); }

struct Function {
    const char* name;
    Unary toolchain;     // as linked into a MinGW-w64 program on msvcrt
    const char* symbol;  // exported name in the DLLs
    double lo, hi;       // arguments as the library's calls see them
};

// One dependent chain of kBatch calls over the arguments: each call's input waits for the
// previous result (y * 0.0 is not folded without fast-math), as in the library's
// composed calls such as cos(atan(τ)).
double chain(Unary f, const std::vector<double>& args) {
    double y = 0.0;
    for (int k = 0; k < kBatch; ++k) y = f(args[static_cast<std::size_t>(k)] + y * 0.0);
    return y;
}

void functions(int batches) {
    const HMODULE ucrt = LoadLibraryW(L"ucrtbase.dll");
    const HMODULE msvcrt = LoadLibraryW(L"msvcrt.dll");
    if (!ucrt || !msvcrt) {
        std::fprintf(stderr, "ucrtbase.dll or msvcrt.dll not found\n");
        return;
    }
    auto find = [](HMODULE m, const char* name) {
        return reinterpret_cast<Unary>(reinterpret_cast<void*>(GetProcAddress(m, name)));
    };
    ucrtPow = reinterpret_cast<PowFunction>(reinterpret_cast<void*>(GetProcAddress(ucrt, "pow")));
    msvcrtPow =
        reinterpret_cast<PowFunction>(reinterpret_cast<void*>(GetProcAddress(msvcrt, "pow")));
    const double twoPi = 6.283185307179586;
    const Function table[] = {
        {"sin", static_cast<Unary>(std::sin), "sin", 0.0, twoPi},
        {"cos", static_cast<Unary>(std::cos), "cos", 0.0, twoPi},
        {"atan", static_cast<Unary>(std::atan), "atan", 0.0, 2.0},
        {"acos", static_cast<Unary>(std::acos), "acos", -1.0, 1.0},
        {"asin", static_cast<Unary>(std::asin), "asin", 0.0, 1.0},
        {"log", static_cast<Unary>(std::log), "log", 0x1p-32, 1.0},
        {"pow(x, 0.5)", toolchainPowHalf, "pow", 0.0, 5.0},
    };
    std::printf("\nElementary functions, ns per call in dependent chains (medians of %d batches)\n",
                batches);
    std::printf("%-12s %12s %12s %12s\n", "function", "ucrtbase", "msvcrt", "toolchain");
    std::mt19937_64 rng(7);
    for (const Function& fn : table) {
        std::uniform_real_distribution<double> arg(fn.lo, fn.hi);
        std::vector<double> args(kBatch);
        for (double& x : args) x = arg(rng);
        const bool isPow = std::string(fn.symbol) == "pow";
        const Unary sides[3] = {isPow ? ucrtPowHalf : find(ucrt, fn.symbol),
                                isPow ? msvcrtPowHalf : find(msvcrt, fn.symbol), fn.toolchain};
        std::vector<double> ns[3];
        for (int b = 0; b < batches; ++b) {
            for (int s = 0; s < 3; ++s) {
                const auto t0 = Clock::now();
                double y = chain(sides[s], args);
                const auto t1 = Clock::now();
                keep(y);
                ns[s].push_back(nsPerCall(t0, t1));
            }
        }
        std::printf("%-12s %12.1f %12.1f %12.1f\n", fn.name, median(ns[0]), median(ns[1]),
                    median(ns[2]));
    }
}

int usage() {
    std::fprintf(stderr,
                 "usage: diffuser_bench_dll PLUGIN.dll [--batches N] [--functions]\n"
                 "  times the plugin's scatter call against the MT19937 seeding chain\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    int batches = 2000;
    bool withFunctions = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--functions") {
            withFunctions = true;
        } else if (arg == "--batches" && i + 1 < argc) {
            char* end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || n < 1 || n > 1000000) {
                std::fprintf(stderr, "--batches wants a whole number from 1 to 1000000\n");
                return 2;
            }
            batches = static_cast<int>(n);
        } else {
            return usage();
        }
    }
    try {
        const diffuser::plugin::PluginLibrary plugin(argv[1]);
        std::printf("%s\n", plugin.path().c_str());
        sideBySide(plugin.scatter(), batches);
    } catch (const diffuser::plugin::PluginError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    if (withFunctions) functions(batches);
    return 0;
}
