// What the BTDF tests share; see BsdfTesting.h.
#include "tools/preview/bsdf/tests/BsdfTesting.h"

namespace bsdf_test {

// Turns BSDF text back into arrays and takes integrals, widths and stated figures from them.
// parseBsdf keeps the file's order, so the index k used below is a block index whose angle of
// incidence is k modulo the number of incidences. tracedTable goes the whole way round, from
// tracing through formatting to parsing, and previewFarField traces the same kind of plate for the
// preview's own analysis. Shape is tested with EXPECT, which records a failure and carries on, so
// a BsdfFile can come back from malformed text with `complete` false.
std::vector<double> numbers(const std::string& line) {
    std::istringstream in(line);
    std::vector<double> v;
    double x;
    while (in >> x) v.push_back(x);
    return v;
}


BsdfFile parseBsdf(const std::string& text) {
    BsdfFile f;
    std::istringstream in(text);
    std::string line;
    // Moves `line` on to the next line that is not a comment, gathering comments wherever they
    // stand. Empty lines are handed back too, because the blank line before Monochrome is itself
    // checked.
    auto nextLine = [&]() -> bool {
        while (std::getline(in, line)) {
            if (!line.empty() && line[0] == '#') {
                f.comments.push_back(line);
                continue;
            }
            return true;
        }
        return false;
    };
    // Expects `line` to hold the keyword and its count already, so nextLine() has to run before
    // each call; the values are then taken from the line after it.
    auto counted = [&](const std::string& keyword, std::vector<double>& values) {
        std::istringstream words(line);
        std::string k;
        std::size_t n = 0;
        words >> k >> n;
        EXPECT_EQ(k, keyword);
        EXPECT_TRUE(nextLine());
        values = numbers(line);
        EXPECT_EQ(values.size(), n) << keyword << " says " << n;
    };
    for (const char* keyword : {"Source", "Symmetry", "SpectralContent", "ScatterType"}) {
        EXPECT_TRUE(nextLine());
        // rfind from position 0 can only match at the very start, which makes it a prefix test.
        EXPECT_EQ(line.rfind(std::string(keyword) + " ", 0), 0u) << line;
        f.header[keyword] = line.substr(std::string(keyword).size() + 1);
    }
    EXPECT_TRUE(nextLine());
    counted("SampleRotation", f.rotation);
    EXPECT_TRUE(nextLine());
    counted("AngleOfIncidence", f.incidence);
    EXPECT_TRUE(nextLine());
    counted("ScatterAzimuth", f.azimuth);
    EXPECT_TRUE(nextLine());
    counted("ScatterRadial", f.radial);
    EXPECT_TRUE(nextLine());
    EXPECT_EQ(line, "");
    EXPECT_TRUE(nextLine());
    EXPECT_EQ(line, "Monochrome");
    EXPECT_TRUE(nextLine());
    EXPECT_EQ(line, "DataBegin");
    for (std::size_t k = 0; k < f.rotation.size() * f.incidence.size(); ++k) {
        EXPECT_TRUE(nextLine());
        EXPECT_EQ(line.rfind("TIS ", 0), 0u) << line;
        f.tis.push_back(std::stod(line.substr(4)));
        f.lines.push_back(line + "\n");
        std::vector<std::vector<double>> rows;
        for (std::size_t i = 0; i < f.azimuth.size(); ++i) {
            EXPECT_TRUE(nextLine());
            f.lines.back() += line + "\n";
            rows.push_back(numbers(line));
            EXPECT_EQ(rows.back().size(), f.radial.size()) << "incidence " << k << ", azimuth row " << i;
        }
        f.data.push_back(rows);
    }
    EXPECT_TRUE(nextLine());
    EXPECT_EQ(line, "DataEnd");
    // HasFailure covers the whole running test, so a failure recorded before this call also leaves
    // `complete` false.
    f.complete = !::testing::Test::HasFailure();
    return f;
}


double integrate(const BsdfFile& f, std::size_t k) {
    const double ti = rad(f.incidence[k % f.incidence.size()]);
    // The rotation can be left out: turning the beam about +z does not change the z component of a
    // direction, and only z is used below.
    const double D[3] = {-std::sin(ti), 0.0, std::cos(ti)}, e0[3] = {std::cos(ti), 0.0, std::sin(ti)};
    const std::size_t n = f.azimuth.size() - 1;  // the last column repeats the first
    double sum = 0.0;
    for (std::size_t j = 0; j < f.radial.size(); ++j) {
        // Band edges lie halfway to the neighbours, except that the first band starts at 0 and the
        // last ends at its own angle: radial angles 0, 1, 3 give 0 to 0.5, 0.5 to 2 and 2 to 3.
        const double lo = j == 0 ? 0.0 : 0.5 * (f.radial[j - 1] + f.radial[j]);
        const double hi = j + 1 == f.radial.size() ? f.radial[j] : 0.5 * (f.radial[j] + f.radial[j + 1]);
        const double band = std::cos(rad(lo)) - std::cos(rad(hi));
        for (std::size_t i = 0; i < n; ++i) {
            // The first azimuth's left neighbour is the last distinct one, a turn back: for 0, 90,
            // 180, 270, 360 it is 270 − 360 = −90, so the step is (90 + 90) / 2 = 90°.
            const double left = i == 0 ? f.azimuth[n - 1] - 360.0 : f.azimuth[i - 1];
            const double step = rad(0.5 * (f.azimuth[i + 1] - left));
            const double r = rad(f.radial[j]), p = rad(f.azimuth[i]);
            const double z = std::cos(r) * D[2] + std::sin(r) * std::cos(p) * e0[2];
            if (z > 0) sum += f.data[k][i][j] * z * band * step;
        }
    }
    return sum;
}

double statedNoise(const BsdfFile& f) {
    std::string comments;
    for (const auto& c : f.comments) comments += c + "\n";
    const std::regex noise(R"(relative noise \(standard error\) at most ([0-9.]+) %)");
    std::smatch m;
    if (!std::regex_search(comments, m, noise)) return std::nan("");
    return std::stod(m[1]) / 100.0;
}

// The pattern's first group must capture a number in percent: 12.5 comes back as 0.125.
double statedFraction(const std::string& comments, const char* pattern) {
    std::smatch m;
    if (!std::regex_search(comments, m, std::regex(pattern))) return std::nan("");
    return std::stod(m[1]) / 100.0;
}

// Walks outwards from the first highest value while the neighbours stay at or above half, then
// interpolates across the crossing on each side. Positions 0 to 4 with values 0, 1, 4, 1, 0 have
// half 2, crossings at 1.33 and 2.67, and width 1.33. A side that never falls below half ends at
// the line's end, so the width is then only what the line covers. `v` must not be empty.
double halfMaximumWidth(const std::vector<double>& s, const std::vector<double>& v) {
    const std::size_t top = static_cast<std::size_t>(std::max_element(v.begin(), v.end()) - v.begin());
    const double half = 0.5 * v[top];
    std::size_t lo = top, hi = top;
    while (lo > 0 && v[lo - 1] >= half) --lo;
    while (hi + 1 < v.size() && v[hi + 1] >= half) ++hi;
    const double left = lo == 0 ? s.front() : s[lo] - (v[lo] - half) / (v[lo] - v[lo - 1]) * (s[lo] - s[lo - 1]);
    const double right = hi + 1 == v.size() ? s.back() : s[hi] + (v[hi] - half) / (v[hi] - v[hi + 1]) * (s[hi + 1] - s[hi]);
    return right - left;
}

double statedWidth(const std::string& comments, const std::string& after) {
    std::smatch m;
    // `after` must occur in the comments, as substr throws for npos; cutting there makes the
    // search find the first width stated after it.
    const std::string tail = comments.substr(comments.find(after));
    if (!std::regex_search(tail, m, std::regex(R"(there ([0-9.]+) % (narrower|wider) across the plane of incidence)")))
        return tail.find("there as wide across the plane") != std::string::npos ? 0.0 : std::nan("");
    return (m[2] == "narrower" ? -1.0 : 1.0) * std::stod(m[1]) / 100.0;
}

BsdfFile tracedTable(const preview::Plate& diffuser, const std::vector<double>& incidence, std::uint64_t rays,
                     std::uint64_t seed, const std::vector<double>& rotations) {
    // Static, so the library is loaded on the first call and stays loaded for later ones.
    static const diffuser::plugin::PluginLibrary plugin{DIFFUSER_LIBRARY_PATH};
    BtdfGrid grid = preview::defaultBtdfGrid();
    grid.incidence = incidence;
    grid.rotation = rotations;
    // One radial list serves every angle of incidence, so it is laid out for the largest;
    // `incidence` must not be empty.
    grid.radial = preview::defaultRadialAngles(*std::max_element(incidence.begin(), incidence.end()),
                                               preview::btdfFinestRadialStep(diffuser.diffuser.traced()));
    preview::BtdfOptions options;
    options.fixedRays = rays;
    options.seed = seed;
    preview::WorkerPool pool(std::max(1u, std::thread::hardware_concurrency()));
    const preview::BtdfTable table = preview::measureBtdf(plugin.scatter(), diffuser, grid, options, pool);
    return parseBsdf(preview::formatBsdf(table, {"traced by the test"}));
}

preview::FarField previewFarField(const preview::Plate& diffuser, double incidence, std::uint64_t rays) {
    static const diffuser::plugin::PluginLibrary plugin{DIFFUSER_LIBRARY_PATH};
    preview::WorkerPool pool(std::max(1u, std::thread::hardware_concurrency()));
    const preview::Trace trace = preview::traceBeam(plugin.scatter(), preview::btdfPlate(diffuser, incidence), 7,
                                                    rays, pool);
    return preview::analyseFarField(preview::farFieldSamples(trace), rays);
}

double tableFwhm(const BsdfFile& f, std::size_t k, double azimuth, double windowDeg) {
    // Matches exactly, so both `azimuth` and `azimuth` + 180 must be listed as they stand.
    auto rowOf = [&f](double a) {
        const auto it = std::find(f.azimuth.begin(), f.azimuth.end(), a);
        EXPECT_NE(it, f.azimuth.end()) << "azimuth " << a << " not listed";
        return static_cast<std::size_t>(it - f.azimuth.begin());
    };
    const double ti = rad(f.incidence[k % f.incidence.size()]);
    std::vector<std::pair<double, double>> line;  // signed angle along the circle, intensity
    for (const auto& [a, sign] : {std::pair{azimuth, 1.0}, std::pair{azimuth + 180.0, -1.0}}) {
        const std::size_t i = rowOf(a);
        // The opposite row starts at its second radial angle, since radial 0 is the same direction
        // in both rows and would be entered twice.
        for (std::size_t j = sign > 0 ? 0 : 1; j < f.radial.size(); ++j) {
            const double r = rad(f.radial[j]);
            const double z = std::cos(r) * std::cos(ti) + std::sin(r) * std::cos(rad(a)) * std::sin(ti);
            line.push_back({sign * f.radial[j], f.data[k][i][j] * std::max(z, 0.0)});
        }
    }
    std::sort(line.begin(), line.end());
    if (windowDeg > 0.0) {
        // The means go to a separate array so that each is taken over unaveraged values; every
        // point lies in its own window, so the count is at least 1.
        std::vector<std::pair<double, double>> mean(line.size());
        for (std::size_t m = 0; m < line.size(); ++m) {
            double sum = 0.0, count = 0.0;
            for (const auto& [t, v] : line)
                if (std::fabs(t - line[m].first) <= windowDeg) sum += v, count += 1.0;
            mean[m] = {line[m].first, sum / count};
        }
        line = std::move(mean);
    }
    std::size_t top = 0;
    for (std::size_t m = 0; m < line.size(); ++m)
        if (line[m].second > line[top].second) top = m;
    const double half = 0.5 * line[top].second;
    auto crossing = [&](int direction) {
        for (std::size_t m = top;;) {
            // Stepping by −1 from index 0 wraps to a huge unsigned value, so the one comparison
            // below catches both ends. A side that never drops below half gives NaN, which carries
            // into the returned width.
            const std::size_t next = m + direction;
            if (next >= line.size()) return std::nan("");
            if (line[next].second < half) {
                const auto [t0, v0] = line[m];
                const auto [t1, v1] = line[next];
                // With half 2, a fall from 3 at 1° to 1 at 2° crosses at 1 + (3 − 2) / (3 − 1) =
                // 1.5°.
                return t0 + (v0 - half) / (v0 - v1) * (t1 - t0);
            }
            m = next;
        }
    };
    return crossing(1) - crossing(-1);
}

}  // namespace bsdf_test
