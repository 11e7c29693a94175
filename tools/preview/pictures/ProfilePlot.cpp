// Rendering of the profile plot; see ProfilePlot.h. Two panels side by side under the
// heading, each with its own left axis room (PlotLayout.h), and a legend under both. Each
// panel is in degrees along its arc from the model's centre; the traced profile, measured
// from the traced centre, is moved by the centres' distance along the arc.
#include "tools/preview/pictures/ProfilePlot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/preview/pictures/BitmapFont.h"
#include "tools/preview/pictures/Drawing.h"
#include "tools/preview/pictures/PlotLayout.h"

namespace preview {
namespace {

constexpr int kPanelWidth = 420;
constexpr int kPanelHeight = 300;
constexpr int kPanelGap = 40;
constexpr double kTop = 1.15;  // the vertical axis reaches this far over the peak

constexpr Rgb kSmoothed{33, 90, 170};
constexpr Rgb kMeasured{200, 40, 40};
constexpr Rgb kNominal{20, 140, 60};
constexpr Rgb kModel{0, 0, 0};

struct Panel {
    const Profile* profile;  // traced
    const Width* width;
    double shift;  // the traced centre from the model's, degrees along the arc
    const ModelProfile* model;
    const ModelWidth* modelWidth;
    std::string traced;  // the traced width as the heading gives it
    double nominal;
    const char* axis;
};

// The angles a panel shows: 1.5 times the widest of the model's, the traced and the
// nominal width to each side of the centre, within the model's profile.
void panelView(const Panel& p, double& lo, double& hi) {
    const double w = std::max({p.modelWidth->found ? p.modelWidth->fwhm : 0.0, p.width->found ? p.width->fwhm : 0.0,
                               p.nominal});
    lo = -1.5 * w;
    hi = 1.5 * w;
    if (!p.model->along.empty()) {
        lo = std::max(lo, p.model->along.front());
        hi = std::min(hi, p.model->along.back());
    }
    if (!(hi > lo)) {
        lo = -1.0;
        hi = 1.0;
    }
}

// The model's maximum along the arc; the traced profile's highest without a model.
double peakOf(const Panel& p) {
    if (p.modelWidth->peak > 0.0) return p.modelWidth->peak;
    double peak = 0.0;
    for (double v : p.model->intensity) peak = std::max(peak, v);
    for (double v : p.profile->smoothed) peak = std::max(peak, v);
    return peak;
}

// Where the plot's parts go: two panels side by side under the heading and the panels'
// own two heading lines, each right of its left axis's room; the axis titles and the
// legend under them.
struct ProfilePlan {
    Axis intensity;  // the panels' shared vertical axis
    int panelTop = 0;
    int axisRoom = 0;
    int legendY = 0;
    int width = 0, height = 0;

    Frame panel(int k) const {
        return {kMargin + axisRoom + k * (axisRoom + kPanelWidth + kPanelGap), panelTop, kPanelWidth, kPanelHeight};
    }
};

ProfilePlan planProfilePlot(const PictureText& text) {
    ProfilePlan p;
    p.intensity = {0.0, kTop, verticalTicks(0.0, kTop, kPanelHeight, kTextScale), "intensity / peak"};
    p.panelTop = headingBottom(text) + 14 + 3 * lineHeight();
    p.axisRoom = leftAxisRoom(p.intensity.ticks);
    // The right margin holds half the last tick label.
    p.width = pictureWidth(text, 2 * kMargin + 2 * (p.axisRoom + kPanelWidth) + kPanelGap + 40);
    p.legendY = bottomAxisTitleY(p.panel(0)) + lineHeight() + 12;
    p.height = p.legendY + lineHeight() + kMargin;
    return p;
}

// A panel's pixels: angle across from lo to hi, intensity over the peak up to kTop.
struct PanelScale {
    Frame f;
    double lo, hi, peak;
    double x(double theta) const { return f.left + (theta - lo) / (hi - lo) * f.width; }
    double y(double v) const { return f.bottom() - (peak > 0.0 ? v / peak : 0.0) / kTop * f.height; }
    double yWithin(double v) const { return std::max(y(v), double(f.top)); }  // clipped at the top
    bool inside(double theta) const { return theta >= lo && theta <= hi; }
};

// The model's width as a heading gives it: four significant digits.
std::string modelWidthText(const ModelWidth& w) {
    if (w.reachesHorizon) return "to the horizon";
    if (!w.found) return "none";
    // Four significant digits, trailing zeros kept ("49.00", not "49").
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%#.4g", w.fwhm);
    std::string text = buffer;
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text + kDegree;
}

// Panel heading: the model's width, the traced one and the nominal, and the model's
// maximum the panel is scaled to.
void drawPanelHeading(Canvas& canvas, const Panel& p, const PanelScale& s) {
    char nominal[32];
    std::snprintf(nominal, sizeof nominal, "%g", p.nominal);
    const int line = lineHeight();
    canvas.centredText(s.f.middle(), s.f.top - 3 * line,
                       std::string("along ") + p.axis + ": FWHM " + modelWidthText(*p.modelWidth) + " (model)", kBlack,
                       kTextScale);
    canvas.centredText(s.f.middle(), s.f.top - 2 * line, "traced: " + p.traced + ", nominal " + nominal + kDegree,
                       kBlack, kTextScale);
    canvas.centredText(s.f.middle(), s.f.top - line, "model's maximum " + threeDigits(s.peak) + " W/sr per W", kBlack,
                       kTextScale);
}

// The half maximum, the model's crossings and the nominal width, dashed over them so
// that both show where they coincide.
void drawPanelMarks(Canvas& canvas, const Panel& p, const PanelScale& s) {
    const Frame& f = s.f;
    canvas.dashedHorizontal(f.left, f.right(), static_cast<int>(std::lround(s.y(0.5 * s.peak))), kBlack);
    if (p.modelWidth->found)
        for (double t : {p.modelWidth->left, p.modelWidth->right})
            if (s.inside(t)) canvas.line(s.x(t), f.top, s.x(t), f.bottom(), kMeasured, 2);
    for (double t : {-0.5 * p.nominal, 0.5 * p.nominal})
        if (s.inside(t)) {
            const int x = static_cast<int>(std::lround(s.x(t)));
            canvas.dashedVertical(x, f.top, f.bottom(), kNominal);
            canvas.dashedVertical(x + 1, f.top, f.bottom(), kNominal);
        }
}

// The model's curve, then the traced bins as dots and the smoothed profile as a line over
// them, moved to the model's centre.
void drawPanelProfile(Canvas& canvas, const Panel& p, const PanelScale& s) {
    const ModelProfile& m = *p.model;
    for (std::size_t i = 1; i < m.along.size(); ++i)
        if (s.inside(m.along[i - 1]) && s.inside(m.along[i]))
            canvas.line(s.x(m.along[i - 1]), s.yWithin(m.intensity[i - 1]), s.x(m.along[i]), s.yWithin(m.intensity[i]),
                        kModel, 2);
    const Profile& pr = *p.profile;
    for (std::size_t i = 0; i < pr.theta.size(); ++i)
        if (s.inside(pr.theta[i] + p.shift)) {
            const int x = static_cast<int>(std::lround(s.x(pr.theta[i] + p.shift)));
            const int v = static_cast<int>(std::lround(s.yWithin(pr.intensity[i])));
            canvas.fill(x - 1, v - 1, x + 2, v + 2, kGrey);
        }
    for (std::size_t i = 1; i < pr.theta.size(); ++i)
        if (s.inside(pr.theta[i - 1] + p.shift) && s.inside(pr.theta[i] + p.shift))
            canvas.line(s.x(pr.theta[i - 1] + p.shift), s.yWithin(pr.smoothed[i - 1]), s.x(pr.theta[i] + p.shift),
                        s.yWithin(pr.smoothed[i]), kSmoothed, 2);
}

void drawPanel(Canvas& canvas, const Panel& p, const Frame& frame, const Axis& intensity) {
    PanelScale s{frame, 0.0, 0.0, peakOf(p)};
    panelView(p, s.lo, s.hi);
    drawPanelHeading(canvas, p, s);
    // Marks first, the profiles over them.
    drawPanelMarks(canvas, p, s);
    drawPanelProfile(canvas, p, s);
    if (p.width->raysInBand == 0) {
        const std::string message = kNoTracedRay;
        const int y = frame.top + frame.height / 3, w = textWidth(message, kTextScale);
        canvas.fill(frame.middle() - w / 2 - 6, y - 6, frame.middle() + w / 2 + 6, y + textHeight(kTextScale) + 6, kWhite);
        canvas.centredText(frame.middle(), y, message, kBlack, kTextScale);
    }
    canvas.frame(frame.left, frame.top, frame.right(), frame.bottom(), kBlack);
    const Axis angle{s.lo, s.hi, horizontalTicks(s.lo, s.hi, frame.width, kTextScale),
                     std::string("deg along ") + p.axis + " from the model's centre"};
    drawAxes(canvas, frame, angle, intensity);
}

// The legend: a sample of each mark and what it is, centred in a row from `top`.
// clang-format off
enum class Mark { kDots, kLine, kDashed, kSolidMark, kDashedMark };
// clang-format on

void drawSample(Canvas& canvas, Mark mark, int x, int top, Rgb colour) {
    const int mid = top + textHeight(kTextScale) / 2, bottom = top + textHeight(kTextScale);
    switch (mark) {
        case Mark::kDots:
            for (int dx = 3; dx < 30; dx += 8) canvas.fill(x + dx - 1, mid - 1, x + dx + 2, mid + 2, colour);
            break;
        case Mark::kLine: canvas.line(x, mid, x + 29, mid, colour, 2); break;
        case Mark::kDashed: canvas.dashedHorizontal(x, x + 30, mid, colour); break;
        case Mark::kSolidMark: canvas.line(x + 15, top, x + 15, bottom, colour, 2); break;
        case Mark::kDashedMark:
            canvas.dashedVertical(x + 15, top, bottom, colour);
            canvas.dashedVertical(x + 16, top, bottom, colour);
    }
}

void drawLegend(Canvas& canvas, int top) {
    struct Key {
        const char* what;
        Mark mark;
        Rgb colour;
    };
    const Key keys[] = {{"model", Mark::kLine, kModel},
                        {"traced bins", Mark::kDots, kGrey},
                        {"smoothed", Mark::kLine, kSmoothed},
                        {"half maximum", Mark::kDashed, kBlack},
                        {"model FWHM", Mark::kSolidMark, kMeasured},
                        {"nominal", Mark::kDashedMark, kNominal}};
    int total = 0;
    for (const Key& key : keys) total += 30 + 8 + textWidth(key.what, kTextScale) + 24;
    int x = (canvas.width() - total) / 2;
    for (const Key& key : keys) {
        drawSample(canvas, key.mark, x, top, key.colour);
        x = canvas.text(x + 38, top, key.what, kBlack, kTextScale).x1 + 24;
    }
}

}  // namespace

Picture drawProfilePlot(const FarField& field, const ModelFarField& model, const ProfileText& traced,
                        double nominalX, double nominalY, const PictureText& text) {
    // The traced centre from the model's, along each arc.
    const double shiftX = (field.centreX - model.centreX) * field.profileX.arcRadius;
    const double shiftY = (field.centreY - model.centreY) * field.profileY.arcRadius;
    const bool centred = field.x.found && field.y.found;
    const Panel panels[2] = {
        {&field.profileX, &field.x, centred ? shiftX : 0.0, &model.profileX, &model.x, traced.x, nominalX, "x"},
        {&field.profileY, &field.y, centred ? shiftY : 0.0, &model.profileY, &model.y, traced.y, nominalY, "y"}};
    const ProfilePlan plan = planProfilePlot(text);

    Canvas canvas(plan.width, plan.height);
    drawHeading(canvas, text);
    for (int k = 0; k < 2; ++k) drawPanel(canvas, panels[k], plan.panel(k), plan.intensity);
    drawLegend(canvas, plan.legendY);

    Picture picture = canvas.take();
    addTextFacts(picture, text, "profiles: ");
    picture.facts.push_back({"axes",
                             "degrees along the arcs through the pattern's centre (along x the arc of "
                             "constant direction cosine beta y; along y that of constant beta x) from the "
                             "model's centre; intensity over the model's maximum along the arc; the traced profile moved from the "
                             "traced centre to the model's"});
    return picture;
}

}  // namespace preview
