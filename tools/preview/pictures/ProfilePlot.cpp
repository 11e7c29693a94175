// Rendering of the profile plot; see ProfilePlot.h.
#include "tools/preview/pictures/ProfilePlot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/preview/pictures/BitmapFont.h"
#include "tools/preview/pictures/Drawing.h"

namespace preview {
namespace {

constexpr int kPanelWidth = 420;
constexpr int kPanelHeight = 300;
constexpr int kText = 2;
constexpr int kMargin = 16;
constexpr int kLineGap = 6;
constexpr int kPanelGap = 40;
constexpr double kTop = 1.15;  // the vertical axis reaches this far over the peak

constexpr Rgb kSmoothed{33, 90, 170};
constexpr Rgb kMeasured{200, 40, 40};
constexpr Rgb kNominal{20, 140, 60};

struct Panel {
    const Profile* profile;
    const Width* width;
    double nominal;
    const char* axis;
};

// The angles a panel shows: 1.5 times the wider of the measured and the nominal width to
// each side of the centre, within the profile's bins.
void panelView(const Panel& p, double& lo, double& hi) {
    const double w = std::max(p.width->found ? p.width->fwhm : 0.0, p.nominal);
    lo = -1.5 * w;
    hi = 1.5 * w;
    if (!p.profile->theta.empty()) {
        lo = std::max(lo, p.profile->theta.front());
        hi = std::min(hi, p.profile->theta.back());
    }
    if (!(hi > lo)) {
        lo = -1.0;
        hi = 1.0;
    }
}

double peakOf(const Panel& p) {
    if (p.width->found && p.width->peak > 0.0) return p.width->peak;
    double peak = 0.0;
    for (double v : p.profile->smoothed) peak = std::max(peak, v);
    return peak;
}

}  // namespace

Picture drawProfilePlot(const FarField& field, double nominalX, double nominalY, const PictureText& text) {
    const Panel panels[2] = {{&field.profileX, &field.x, nominalX, "x"}, {&field.profileY, &field.y, nominalY, "y"}};
    const int line = textHeight(kText) + kLineGap;
    const std::vector<Tick> ticksY = verticalTicks(0.0, kTop, kPanelHeight, kText);
    const int titleLines = static_cast<int>(text.title.size()) + (text.warning.empty() ? 0 : 1);
    const int panelTop = kMargin + titleLines * line + 14 + 2 * line;
    const int axisRoom = textHeight(kText) + 14 + widestLabel(ticksY, kText) + 10;
    // The right margin holds half the last tick label.
    int width = 2 * kMargin + 2 * (axisRoom + kPanelWidth) + kPanelGap + 40;
    width = std::max(width, headingWidth(text, kText, kMargin));
    const int axisTitleY = panelTop + kPanelHeight + 6 + 6 + textHeight(kText) + 12;
    const int legendY = axisTitleY + line + 12;
    const int height = legendY + line + kMargin;

    Canvas canvas(width, height);
    drawHeading(canvas, text, kMargin, line, kText);

    for (int k = 0; k < 2; ++k) {
        const Panel& p = panels[k];
        const int left = kMargin + axisRoom + k * (axisRoom + kPanelWidth + kPanelGap);
        const int right = left + kPanelWidth, bottom = panelTop + kPanelHeight;
        double lo, hi;
        panelView(p, lo, hi);
        const double peak = peakOf(p);
        auto px = [&](double theta) { return left + (theta - lo) / (hi - lo) * kPanelWidth; };
        auto py = [&](double v) { return bottom - (peak > 0.0 ? v / peak : 0.0) / kTop * kPanelHeight; };
        auto inside = [&](double theta) { return theta >= lo && theta <= hi; };

        // Panel heading: the measured width beside the nominal.
        const std::string measured =
            p.width->found ? threeDigits(p.width->fwhm) + kDegree : std::string("not found");
        char nominal[32];
        std::snprintf(nominal, sizeof nominal, "%g", p.nominal);
        canvas.centredText(left + kPanelWidth / 2, panelTop - 2 * line,
                           std::string("along ") + p.axis + ": FWHM " + measured + ", nominal " + nominal + kDegree,
                           kBlack, kText);
        canvas.centredText(left + kPanelWidth / 2, panelTop - line, "peak " + threeDigits(peak) + " W/sr per W",
                           kBlack, kText);

        // Marks first, the profile over them.
        const int halfY = static_cast<int>(std::lround(py(0.5 * peak)));
        canvas.dashedHorizontal(left, right, halfY, kBlack);
        for (double t : {-0.5 * p.nominal, 0.5 * p.nominal})
            if (inside(t)) {
                const int x = static_cast<int>(std::lround(px(t)));
                canvas.dashedVertical(x, panelTop, bottom, kNominal);
                canvas.dashedVertical(x + 1, panelTop, bottom, kNominal);
            }
        if (p.width->found)
            for (double t : {p.width->left, p.width->right})
                if (inside(t)) canvas.line(px(t), panelTop, px(t), bottom, kMeasured, 2);
        const Profile& pr = *p.profile;
        for (std::size_t i = 0; i < pr.theta.size(); ++i)
            if (inside(pr.theta[i])) {
                const int x = static_cast<int>(std::lround(px(pr.theta[i])));
                const int v = static_cast<int>(std::lround(std::max(py(pr.intensity[i]), double(panelTop))));
                canvas.fill(x - 1, v - 1, x + 2, v + 2, kGrey);
            }
        for (std::size_t i = 1; i < pr.theta.size(); ++i)
            if (inside(pr.theta[i - 1]) && inside(pr.theta[i]))
                canvas.line(px(pr.theta[i - 1]), std::max(py(pr.smoothed[i - 1]), double(panelTop)), px(pr.theta[i]),
                            std::max(py(pr.smoothed[i]), double(panelTop)), kSmoothed, 2);
        canvas.frame(left, panelTop, right, bottom, kBlack);

        drawBottomAxis(canvas, horizontalTicks(lo, hi, kPanelWidth, kText), lo, hi, left, bottom, kPanelWidth, kText);
        const int labelsLeft = drawLeftAxis(canvas, ticksY, 0.0, kTop, left, panelTop, kPanelHeight, kText);
        const std::string titleY = "intensity / peak";
        canvas.text(labelsLeft - 14 - textHeight(kText), panelTop + (kPanelHeight + textWidth(titleY, kText)) / 2,
                    titleY, kBlack, kText, true);
        canvas.centredText(left + kPanelWidth / 2, axisTitleY,
                           std::string(kTheta) + p.axis + " from the centre (deg)", kBlack, kText);
    }

    // The legend: a sample of each mark and what it is.
    struct Key {
        const char* what;
        int kind;  // 0 dots, 1 line, 2 dashed, 3 solid mark, 4 dashed mark
        Rgb colour;
    };
    const Key keys[] = {{"bins", 0, kGrey}, {"smoothed", 1, kSmoothed}, {"half maximum", 2, kBlack},
                        {"measured FWHM", 3, kMeasured}, {"nominal", 4, kNominal}};
    int total = 0;
    for (const Key& key : keys) total += 30 + 8 + textWidth(key.what, kText) + 24;
    int x = (width - total) / 2;
    const int mid = legendY + textHeight(kText) / 2;
    for (const Key& key : keys) {
        switch (key.kind) {
            case 0: for (int dx = 3; dx < 30; dx += 8) canvas.fill(x + dx - 1, mid - 1, x + dx + 2, mid + 2, key.colour); break;
            case 1: canvas.line(x, mid, x + 29, mid, key.colour, 2); break;
            case 2: canvas.dashedHorizontal(x, x + 30, mid, key.colour); break;
            case 3: canvas.line(x + 15, legendY, x + 15, legendY + textHeight(kText), key.colour, 2); break;
            default:
                canvas.dashedVertical(x + 15, legendY, legendY + textHeight(kText), key.colour);
                canvas.dashedVertical(x + 16, legendY, legendY + textHeight(kText), key.colour);
        }
        x += 38;
        x = canvas.text(x, legendY, key.what, kBlack, kText).x1 + 24;
    }

    Picture picture = canvas.take();
    addTextFacts(picture, text, "profiles: ");
    picture.facts.push_back({"axes", "projected angles from the pattern's centre, degrees, in the frame turned by "
                                     "the shortest rotation that brings the centre onto the plate normal; intensity "
                                     "over the profile's fitted peak"});
    return picture;
}

}  // namespace preview
