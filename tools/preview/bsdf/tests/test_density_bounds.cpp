// Tables from the density: the misses, integrals and blends each file states, measured
// again from its own values against the density, and an unlisted pair's description.
#include "tools/preview/bsdf/tests/BsdfTesting.h"

using namespace bsdf_test;

// Every value and every interval: each stored value is the density's at its grid
// direction to the file's six digits; halfway along every interval between neighbouring
// rows, radially and in azimuth, and at the centre of every cell (read bilinearly from its
// four corners), the file's values read as a reader reads them miss the density by no more
// than the file states, wherever the density is above 1 % of its block's peak: where the
// density is smooth by the stated halfway and centre misses (across the accept share's
// azimuth cells too, where it is linear), across its steps (a piece of its law changing,
// or falling to 0) by the stated step miss unless the finest rows bracket the step. The
// stated figures are the file's to their printed decimal (0.05 percentage points) and the
// six digits of its values (1e-5).
TEST_F(BsdfExport, EveryIntervalAReaderInterpolatesIsWithinTheMissTheFileStates) {
    preview::WorkerPool pool(8);
    struct Case {
        double x, y;
        const char* incidence;
        bool withinOnePercent;  // the rows reach the 1 % bound where the density is smooth
    };
    for (const Case c : {Case{3, 50, "10,80", false}, Case{90, 60, "20,80", true}, Case{0.5, 0.5, "80", true}}) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
        const std::string path = (dir_ / "i.bsdf").string();
        const Result r = run({"--bsdf", path, "--angles", std::to_string(c.x), std::to_string(c.y), "--bsdf-incidence",
                              c.incidence, "--bsdf-budget", "24"});
        ASSERT_EQ(r.status, 0) << r.err;
        const BsdfFile f = parseBsdf(slurp(path));
        ASSERT_TRUE(f.complete);
        std::string comments;
        for (const auto& line : f.comments) comments += line + "\n";
        const double halfway = statedFraction(
            comments, R"(halfway between rows where the density is smooth a reader's value (?:is within|may miss the density by up to) ([0-9.]+) %)");
        const double centre = statedFraction(comments, R"(at the centre of a cell read bilinearly (?:from its four corners within|by up to) ([0-9.]+) %)");
        const double acrossSteps = comments.find("bracket every step") != std::string::npos
                                       ? 0.01
                                       : statedFraction(comments, R"(halfway across a step a reader's value may miss the density by up to ([0-9.]+) %)");
        ASSERT_FALSE(std::isnan(halfway) || std::isnan(centre) || std::isnan(acrossSteps)) << comments;
        if (c.withinOnePercent) {
            EXPECT_LE(halfway, 0.0105) << comments;
        }
        preview::BtdfGrid grid;
        grid.rotation = f.rotation;
        grid.incidence = f.incidence;
        const preview::BlockDensities d(density::plateOf(c.x, c.y), grid, pool);
        const std::size_t A = f.azimuth.size(), R = f.radial.size(), M = f.incidence.size();
        struct Worst {
            double value = 0.0, smooth = 0.0, centre = 0.0, step = 0.0;
            std::size_t judged = 0, crossing = 0;
        };
        Worst all;
        std::string where;
        for (std::size_t k = 0; k < f.data.size(); ++k) {
            const double rotation = f.rotation[k / M], incidence = f.incidence[k % M];
            if (rotation > 90.0) continue;  // mirror copies, checked bit for bit by their own test
            const std::size_t b = d.blockAt(
                static_cast<std::size_t>(std::find(d.traced().begin(), d.traced().end(), rotation) - d.traced().begin()), k % M);
            const auto& v = f.data[k];
            double peak = 0.0;
            for (std::size_t i = 0; i < A; ++i)
                for (std::size_t j = 0; j < R; ++j)
                    if (density::gridDirection(rotation, incidence, f.radial[j], f.azimuth[i]).z >= std::sin(rad(2.0)))
                        peak = std::max(peak, v[i][j]);
            std::vector<Worst> rows(A);
            pool.forEach(A, [&](std::size_t i) {
                Worst& w = rows[i];
                for (std::size_t j = 0; j < R; ++j) {
                    const double exact = d.value(b, f.radial[j], f.azimuth[i]);
                    w.value = std::max(w.value, exact == 0.0 ? std::fabs(v[i][j]) : std::fabs(v[i][j] / exact - 1.0));
                }
                // Whether the density is smooth over these points: one piece, nowhere 0.
                auto smooth = [&](std::initializer_list<std::pair<double, double>> at,
                                  std::initializer_list<double> values) {
                    for (double x : values)
                        if (x == 0.0) return false;
                    const int first = d.piece(b, at.begin()->first, at.begin()->second);
                    for (const auto& [r, p] : at)
                        if (d.piece(b, r, p) != first) return false;
                    return first >= 0;
                };
                auto judge = [&](double r0, double p0, double r1, double p1, double a, double e, bool finest) {
                    const double rm = 0.5 * (r0 + r1), pm = 0.5 * (p0 + p1), exact = d.value(b, rm, pm);
                    if (!(exact > 0.01 * peak)) return;
                    const double miss = std::fabs(0.5 * (a + e) / exact - 1.0);
                    if (smooth({{r0, p0}, {r1, p1}, {rm, pm}}, {a, e})) {
                        ++w.judged, w.smooth = std::max(w.smooth, miss);
                    } else if (!finest) {
                        ++w.crossing, w.step = std::max(w.step, miss);
                    }
                };
                for (std::size_t j = 0; j + 1 < R; ++j) {
                    judge(f.radial[j], f.azimuth[i], f.radial[j + 1], f.azimuth[i], v[i][j], v[i][j + 1],
                          f.radial[j + 1] - f.radial[j] <= 0.01 + 1e-9);
                    if (i + 1 == A) continue;
                    const double p0 = f.azimuth[i], p1 = f.azimuth[i + 1];
                    if (f.radial[j] > 0.0) judge(f.radial[j], p0, f.radial[j], p1, v[i][j], v[i + 1][j], p1 - p0 <= 0.02 + 1e-9);
                    // The cell's centre.
                    const double r0 = f.radial[j], r1 = f.radial[j + 1], rm = 0.5 * (r0 + r1), pm = 0.5 * (p0 + p1);
                    const double exact = d.value(b, rm, pm);
                    const double c4[4] = {v[i][j], v[i + 1][j], v[i][j + 1], v[i + 1][j + 1]};
                    if (exact > 0.01 * peak &&
                        smooth({{r0, p0}, {r0, p1}, {r1, p0}, {r1, p1}, {rm, pm}}, {c4[0], c4[1], c4[2], c4[3]}))
                        w.centre = std::max(w.centre, std::fabs(0.25 * (c4[0] + c4[1] + c4[2] + c4[3]) / exact - 1.0));
                }
            });
            for (std::size_t i = 0; i < A; ++i) {
                all.judged += rows[i].judged, all.crossing += rows[i].crossing;
                all.value = std::max(all.value, rows[i].value), all.centre = std::max(all.centre, rows[i].centre);
                all.step = std::max(all.step, rows[i].step);
                if (rows[i].smooth > all.smooth) {
                    all.smooth = rows[i].smooth;
                    where = "rotation " + std::to_string(rotation) + ", incidence " + std::to_string(incidence) +
                            ", azimuth row " + std::to_string(f.azimuth[i]);
                }
            }
        }
        EXPECT_GT(all.judged, 10000u);
        EXPECT_LE(all.value, 5e-6);  // six significant digits
        EXPECT_LE(all.smooth, halfway + 5e-4 + 1e-5) << where << "\n" << comments;
        EXPECT_LE(all.centre, centre + 5e-4 + 1e-5) << comments;
        EXPECT_LE(all.step, acrossSteps + 5e-4 + 1e-5) << all.crossing << " intervals across steps\n" << comments;
    }
}

// A reader's integral: each block of the file integrated as a reader reads it (bilinear
// between its rows, here on a 4 × 4 midpoint rule in every cell, with cos θs and the solid
// angle of each point from the file's stated conventions) against the block's TIS; the
// worst block's is what the file states, to its printed decimal (0.05 percentage points,
// and the two rules' difference, well under 0.1 points on these grids), at the block it
// names where it stands out; and a file more than 5 % off says so in its first lines. (10, 10), round, with
// its default angles of incidence, is near its TIS and needs no warning; (60, 1) at 30°
// incidence, every rotation in a 4 MiB budget, reads some 20 % above it at rotation 90 (its
// long axis in the plane of incidence), where its 1° line falls between azimuth rows;
// (90, 60) is the widest with steps.
TEST_F(BsdfExport, EachFileStatesItsWorstIntegralAgainstItsTis) {
    struct Case {
        double x, y;
        const char* rotations;  // nullptr: the pair's own
        const char* incidence;  // nullptr: the default ones
        const char* budget;     // MiB
    };
    for (const Case c : {Case{10, 10, nullptr, nullptr, "24"}, Case{60, 1, nullptr, "30", "4"},
                         Case{90, 60, "0,45", "20,80", "24"}}) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
        const std::string path = (dir_ / "g.bsdf").string();
        std::vector<std::string> args{"--bsdf", path, "--angles", std::to_string(c.x), std::to_string(c.y),
                                      "--bsdf-budget", c.budget};
        if (c.incidence) args.insert(args.end(), {"--bsdf-incidence", c.incidence});
        if (c.rotations) args.insert(args.end(), {"--bsdf-rotations", c.rotations});
        const Result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const BsdfFile f = parseBsdf(slurp(path));
        ASSERT_TRUE(f.complete);
        std::string comments;
        for (const auto& line : f.comments) comments += line + "\n";
        std::smatch m;
        ASSERT_TRUE(std::regex_search(
            comments, m,
            std::regex(R"(is within ([0-9.]+) % of the block's TIS \(worst at (?:rotation ([0-9.]+) deg, )?incidence ([0-9.]+) deg, (above|below) it\))")))
            << comments;
        const double stated = std::stod(m[1]) / 100.0 * (m[4] == "above" ? 1.0 : -1.0);
        const double statedRotation = m[2].matched ? std::stod(m[2]) : f.rotation.front();
        const double statedIncidence = std::stod(m[3]);
        const std::size_t M = f.incidence.size(), A = f.azimuth.size(), R = f.radial.size();
        double worst = 0.0, worstRotation = 0.0, worstIncidence = 0.0;
        for (std::size_t k = 0; k < f.data.size(); ++k) {
            const double rotation = f.rotation[k / M], incidence = f.incidence[k % M];
            double sum = 0.0;
            for (std::size_t i = 0; i + 1 < A; ++i)
                for (std::size_t j = 0; j + 1 < R; ++j) {
                    const double dr = f.radial[j + 1] - f.radial[j], dp = f.azimuth[i + 1] - f.azimuth[i];
                    for (int q = 0; q < 16; ++q) {
                        const double u = (q % 4 + 0.5) / 4.0, w = (q / 4 + 0.5) / 4.0;
                        const double radial = f.radial[j] + w * dr, azimuth = f.azimuth[i] + u * dp;
                        const double z = density::gridDirection(rotation, incidence, radial, azimuth).z;
                        if (!(z > 0.0)) continue;
                        const auto& v = f.data[k];
                        const double value = (1 - u) * ((1 - w) * v[i][j] + w * v[i][j + 1]) +
                                             u * ((1 - w) * v[i + 1][j] + w * v[i + 1][j + 1]);
                        sum += value * z * std::sin(rad(radial)) * rad(dr) * rad(dp) / 16.0;
                    }
                }
            const double off = sum / f.tis[k] - 1.0;
            if (std::fabs(off) > std::fabs(worst)) worst = off, worstRotation = rotation, worstIncidence = incidence;
        }
        EXPECT_NEAR(worst, stated, 1e-3) << comments;
        // The block named, or its mirror image (the same values), where the worst stands out
        // of the others (near its TIS every block is within the rules' difference).
        if (std::fabs(worst) > 0.01) {
            EXPECT_EQ(worstIncidence, statedIncidence);
            EXPECT_TRUE(worstRotation == statedRotation || worstRotation == 180.0 - statedRotation ||
                        worstRotation == 180.0 + statedRotation || worstRotation == 360.0 - statedRotation)
                << worstRotation << " against " << statedRotation;
        }
        const bool warned = f.comments.size() > 2 && f.comments[1].find("NOT A TABLE TO STAND FOR THE DIFFUSER") != std::string::npos &&
                            f.comments[2].find("use the DLL") != std::string::npos;
        if (std::fabs(worst) > 0.05 + 1e-3) {
            EXPECT_TRUE(warned) << comments;
            EXPECT_NE(f.comments[1].find("integral of a block is up to"), std::string::npos) << f.comments[1];
            EXPECT_NE(f.comments[2].find("--bsdf-rotations 90"), std::string::npos) << f.comments[2];
        }
        if (c.x == 10.0) {
            EXPECT_LT(std::fabs(worst), 0.01);
            EXPECT_FALSE(warned) << comments;
        }
        if (c.x == 60.0) {
            EXPECT_GT(worst, 0.05);  // the fault this statement exists for
        }
    }
}

// Between blocks: the misplaced power a file states for a reader blending two neighbouring
// blocks halfway between them, re-measured from the file's own values against the second
// path's density at the mid-rotations and mid-incidences (∫|blend − exact| cos θs dΩ over
// the mean of the blend's and the exact power, each value weighted by its cell's solid
// angle), within 5 % of itself;
// and at the worst of each, the blend's full width at half maximum across the plane of
// incidence (along azimuths 90 and 270) against the density's, within a percentage point
// of what the file states.
TEST_F(BsdfExport, StatedBlendingErrorIsWhatAReaderBlendingTheBlocksMisplaces) {
    preview::WorkerPool pool(8);
    for (const density::Pair pair : {density::Pair{30, 5, "0,40"}, density::Pair{60, 1, "40"}}) {
        SCOPED_TRACE(testing::Message() << "(" << pair.x << ", " << pair.y << ")");
        const std::string path = (dir_ / "b.bsdf").string();
        const Result r = run({"--bsdf", path, "--angles", std::to_string(pair.x), std::to_string(pair.y),
                              "--bsdf-incidence", pair.incidence});
        ASSERT_EQ(r.status, 0) << r.err;
        const BsdfFile f = parseBsdf(slurp(path));
        ASSERT_TRUE(f.complete);
        std::string comments;
        for (const auto& c : f.comments) comments += c + "\n";
        std::smatch m;
        double statedRotation = 0.0, statedIncidence = 0.0;
        if (std::regex_search(comments, m, std::regex(R"(up to ([0-9.]+) % of the power halfway between two rotations)")))
            statedRotation = std::stod(m[1]) / 100.0;
        else
            ADD_FAILURE() << "no blending error between rotations stated:\n"
                          << comments;
        if (std::regex_search(comments, m, std::regex(R"(up to ([0-9.]+) % halfway between two angles of incidence)")))
            statedIncidence = std::stod(m[1]) / 100.0;
        const std::size_t M = f.incidence.size(), A = f.azimuth.size() - 1;
        // The blend's width across the plane over the density's, less 1.
        auto width = [&](std::size_t a, std::size_t b, double rotation, double incidence) {
            const density::SecondPath second(density::plateOf(pair.x, pair.y), incidence, rotation, pool);
            const std::size_t plus = static_cast<std::size_t>(std::find(f.azimuth.begin(), f.azimuth.end(), 90.0) - f.azimuth.begin());
            const std::size_t minus = static_cast<std::size_t>(std::find(f.azimuth.begin(), f.azimuth.end(), 270.0) - f.azimuth.begin());
            std::vector<double> s, blend, exact;
            // The line through the direct transmission: −r along 270, then +r along 90.
            for (std::size_t j = f.radial.size(); j-- > 1;) {
                s.push_back(-f.radial[j]);
                blend.push_back(0.5 * (f.data[a][minus][j] + f.data[b][minus][j]));
                const density::Vec3 u = density::gridDirection(rotation, incidence, f.radial[j], 270.0);
                exact.push_back(u.z > 0.0 ? second.btdf(u) : 0.0);
            }
            for (std::size_t j = 0; j < f.radial.size(); ++j) {
                s.push_back(f.radial[j]);
                blend.push_back(0.5 * (f.data[a][plus][j] + f.data[b][plus][j]));
                const density::Vec3 u = density::gridDirection(rotation, incidence, f.radial[j], 90.0);
                exact.push_back(u.z > 0.0 ? second.btdf(u) : 0.0);
            }
            return halfMaximumWidth(s, blend) / halfMaximumWidth(s, exact) - 1.0;
        };
        auto misplaced = [&](std::size_t a, std::size_t b, double rotation, double incidence) {
            const density::SecondPath second(density::plateOf(pair.x, pair.y), incidence, rotation, pool);
            std::vector<double> off(A, 0.0), power(A, 0.0);
            pool.forEach(A, [&](std::size_t i) {
                const double left = i == 0 ? f.azimuth[A - 1] - 360.0 : f.azimuth[i - 1];
                const double step = rad(0.5 * (f.azimuth[i + 1] - left));
                for (std::size_t j = 0; j < f.radial.size(); ++j) {
                    const double lo = j == 0 ? 0.0 : 0.5 * (f.radial[j - 1] + f.radial[j]);
                    const double hi = j + 1 == f.radial.size() ? f.radial[j] : 0.5 * (f.radial[j] + f.radial[j + 1]);
                    const density::Vec3 u = density::gridDirection(rotation, incidence, f.radial[j], f.azimuth[i]);
                    if (!(u.z > 0.0) || !(u.x * u.x + u.y * u.y < 1.0)) continue;
                    const double w = (std::cos(rad(lo)) - std::cos(rad(hi))) * step * u.z;
                    const double exact = second.btdf(u), blend = 0.5 * (f.data[a][i][j] + f.data[b][i][j]);
                    off[i] += w * std::fabs(blend - exact);
                    power[i] += w * 0.5 * (exact + blend);
                }
            });
            double o = 0.0, p = 0.0;
            for (std::size_t i = 0; i < A; ++i) o += off[i], p += power[i];
            return o / p;
        };
        double worstRotation = 0.0, worstIncidence = 0.0, widthRotation = 0.0, widthIncidence = 0.0;
        std::vector<double> traced;
        for (double rotation : f.rotation)
            if (rotation <= 90.0) traced.push_back(rotation);
        auto block = [&](double rotation, std::size_t k) {
            return static_cast<std::size_t>(std::find(f.rotation.begin(), f.rotation.end(), rotation) - f.rotation.begin()) * M + k;
        };
        for (std::size_t t = 0; t + 1 < traced.size(); ++t)
            for (std::size_t k = 0; k < M; ++k) {
                const std::size_t a = block(traced[t], k), b = block(traced[t + 1], k);
                const double mid = 0.5 * (traced[t] + traced[t + 1]), off = misplaced(a, b, mid, f.incidence[k]);
                if (off > worstRotation) worstRotation = off, widthRotation = width(a, b, mid, f.incidence[k]);
            }
        for (double rotation : traced)
            for (std::size_t k = 0; k + 1 < M; ++k) {
                const std::size_t a = block(rotation, k), b = block(rotation, k + 1);
                const double mid = 0.5 * (f.incidence[k] + f.incidence[k + 1]), off = misplaced(a, b, rotation, mid);
                if (off > worstIncidence) worstIncidence = off, widthIncidence = width(a, b, rotation, mid);
            }
        EXPECT_NEAR(widthRotation, statedWidth(comments, "halfway between two rotations"), 0.01) << comments;
        if (M > 1) {
            EXPECT_NEAR(widthIncidence, statedWidth(comments, "halfway between two angles of incidence"), 0.01);
        }
        EXPECT_GT(worstRotation, 0.05);  // narrow elongated pairs: far from the pattern between rotations
        EXPECT_NEAR(worstRotation / statedRotation, 1.0, 0.05) << worstRotation << " against " << statedRotation;
        if (M > 1) {
            EXPECT_NEAR(worstIncidence / statedIncidence, 1.0, 0.05) << worstIncidence << " against " << statedIncidence;
        }
    }
}

// An unlisted pair's file and warning say what the library does with it only when the library's
// version is known (the one built with the program); a copy elsewhere, of no known version,
// gets what the model's catalogue says instead.
TEST_F(BsdfExport, AnUnlistedPairIsDescribedByWhatIsKnownOfTheLibrary) {
    namespace fs = std::filesystem;
    const fs::path copy = dir_ / "copy.so";
    fs::copy_file(DIFFUSER_LIBRARY_PATH, copy);
    const struct {
        std::string library, says, warns;
    } cases[] = {
        {DIFFUSER_LIBRARY_PATH, "(not listed: the library uses its 0.01 deg fallback)",
         "; the library will use its 0.01 x 0.01 degree fallback for it"},
        {copy.string(), "(not listed: the model's catalogue replaces it by the 0.01 deg fallback)",
         "; the model's catalogue replaces it by the 0.01 x 0.01 degree fallback for it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        const std::string path = (dir_ / "u.bsdf").string();
        const Result r = run({"--library", c.library, "--bsdf", path, "-x", "7", "-y", "7", "--bsdf-incidence", "0"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("(7, 7) is not in the diffuser's angle catalogue" + c.warns), std::string::npos) << r.err;
        const BsdfFile f = parseBsdf(slurp(path));
        std::string comments;
        for (const auto& line : f.comments) comments += line + "\n";
        EXPECT_NE(comments.find("diffuser: X direction angle 7 deg, Y direction angle 7 deg " + c.says), std::string::npos)
            << comments;
    }
}
