// Short pieces of work side by side, each on a thread of its own, for the steps between
// traces (laying out cells, sorting and gathering samples, counting kept rays): the
// first exception any of them throws is rethrown once all have ended.
#pragma once

#include <cstddef>
#include <future>
#include <vector>

namespace preview {

// work(part, b, e) for `parts` slices [b, e) of [begin, end), in order of part.
template <class Work>
void inSlices(std::size_t begin, std::size_t end, unsigned parts, const Work& work) {
    std::vector<std::future<void>> running;
    const std::size_t n = end - begin;
    for (unsigned p = 0; p < parts; ++p) {
        const std::size_t b = begin + n * p / parts, e = begin + n * (p + 1) / parts;
        running.push_back(std::async(std::launch::async, [&work, p, b, e] { work(p, b, e); }));
    }
    for (auto& f : running) f.get();
}

// work(i) for every i in [0, count).
template <class Work>
void eachOnItsOwnThread(std::size_t count, const Work& work) {
    inSlices(0, count, static_cast<unsigned>(count), [&work](unsigned, std::size_t i, std::size_t) { work(i); });
}

}  // namespace preview
