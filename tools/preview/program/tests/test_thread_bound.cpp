// --threads bounds the work of every mode: the BSDF export, with its many stages side by
// side (layouts, refinements, fits, rows), starts no more threads than a single diffuser's
// run does, and neither starts more than the workers asked for. Threads are counted by a
// library preloaded into the program that counts pthread_create.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tools/preview/program/tests/PreviewProgram.h"

namespace preview_test {
namespace {

class ThreadBound : public Preview {
protected:
    // The threads the program started for `args`.
    unsigned threadsStarted(const std::vector<std::string>& args) const {
        const fs::path count = dir_ / "threads.txt";
        fs::remove(count);
        std::vector<std::string> env{"-c",
                                     "LD_PRELOAD=" + std::string(THREAD_COUNTER) + " THREAD_COUNT_FILE=" +
                                         count.string() + " exec \"$0\" \"$@\"",
                                     PREVIEW_PROGRAM};
        env.insert(env.end(), args.begin(), args.end());
        const Result r = ScratchDirectory::run("/bin/sh", env);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string text = slurp(count);
        EXPECT_FALSE(text.empty()) << "the counter wrote nothing";
        return text.empty() ? 0u : static_cast<unsigned>(std::stoul(text));
    }
};

TEST_F(ThreadBound, EveryModeStartsNoMoreThreadsThanItsWorkers) {
    for (const unsigned workers : {1u, 3u}) {
        SCOPED_TRACE(::testing::Message() << workers << " workers");
        const std::string t = std::to_string(workers);
        const unsigned single = threadsStarted({"-x", "10", "-y", "10", "--rays", "300000", "--threads", t});
        const unsigned png = threadsStarted({"-x", "60", "-y", "1", "--rays", "100000", "--threads", t, "--png", "m.png"});
        const unsigned bsdf = threadsStarted({"--angles", "60", "1", "--bsdf", "t.bsdf", "--bsdf-traced", "--bsdf-rays",
                                              "20000", "--bsdf-azimuth-step", "0.5", "--threads", t});
        const unsigned density = threadsStarted({"--angles", "30", "5", "--bsdf", "d.bsdf", "--bsdf-incidence", "0,60",
                                                 "--threads", t});
        const unsigned table = threadsStarted({"--all", "--rays", "5000", "--threads", t});
        EXPECT_GE(single, 1u);
        EXPECT_LE(single, workers);
        EXPECT_LE(png, workers);
        EXPECT_LE(bsdf, single);
        EXPECT_LE(density, workers);
        EXPECT_LE(table, workers);
    }
}

}  // namespace
}  // namespace preview_test
