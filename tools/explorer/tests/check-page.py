#!/usr/bin/env python3
"""The explorer page driven in headless Chromium, one check a run:
  figures      a table of listed pairs at 0, 30, 60 and 80 deg from two azimuths on two indices:
               the page's figures match diffuser-preview's model figures within the page's stated
               maths difference (plus one unit of the last digit either prints)
  unlisted     a typed unlisted pair: the fallback said plainly, the fallback's figures, and the
               preview's figures for that pair
  bad-inputs   letters, out-of-range angles, an index below 1, empty fields: a message beside the
               field, no figures left standing, and the figures back once the input is good
  finder       wanted widths no listed pair comes within 10 % of, and widths one pair meets
  keyboard     every input reached by Tab, and typed into
  screen       a moved screen as one computed afresh; the peak irradiance I / D² of a narrow
               pattern from a thin beam; a wide beam spreading it
  screenshots  the page at 1280, 900 and 420 px wide, written for looking at; nothing wider than
               the window
"""
import argparse
import json
import math
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser import Browser  # noqa: E402

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def set_value(b, field, value):
    """Types `value` into `field` as a user would (the input event), and waits for the redraw."""
    before = b.evaluate("window.explorerTimings.redraws.length")
    b.evaluate(f"(() => {{ const e = document.getElementById({json.dumps(field)}); e.value = {json.dumps(value)};"
               " e.dispatchEvent(new Event('input', {bubbles: true})); })()")
    b.wait_for(f"window.explorerTimings.redraws.length > {before}")


def page_text(b, selector):
    return b.evaluate(f"document.querySelector({json.dumps(selector)}).textContent")


# The model's figures as diffuser-preview's report and the page print them.
FIGURE_LINES = {
    "shares": r"model shares:\s+(\S+) transmitted by the diffuser, (\S+) lost to TIR at the back face, (\S+) out of the plate",
    "centre": r"model centre:\s+theta x (\S+) deg, theta y (\S+) deg",
    "x": r"model FWHM x:\s+(.*)",
    "y": r"model FWHM y:\s+(.*)",
    "peak": r"model peak:\s+(\S+) W/sr per W",
}


def figures_of(text):
    out = {}
    for key, pattern in FIGURE_LINES.items():
        m = re.search(pattern, text)
        out[key] = m.groups() if m else None
    return out


def last_unit(text):
    """One unit of the last digit printed in `text` ("59.33" -> 0.01, "46" -> 1)."""
    mantissa = text.split("e")[0]
    decimals = len(mantissa.split(".")[1]) if "." in mantissa else 0
    exponent = int(text.split("e")[1]) if "e" in text else 0
    return 10.0 ** (exponent - decimals)


def near(page, preview, relative, absolute):
    a, b = float(page), float(preview)
    return abs(a - b) <= relative * abs(b) + absolute + last_unit(page) + last_unit(preview)


def width_parts(text):
    """A width's line: its number (or None) and its words after it."""
    m = re.match(r"([-0-9.e+]+) deg(.*)", text)
    return (m.group(1), m.group(2)) if m else (None, text)


def compare(case, page, preview, maths):
    for key in FIGURE_LINES:
        if (page[key] is None) != (preview[key] is None):
            check(False, f"{case}: the line '{key}' printed by one only (page {page[key]}, preview {preview[key]})")
            return
    if page["shares"] is None:
        return
    for p, q in zip(page["shares"], preview["shares"]):
        check(near(p, q, 0.0, maths["share"]["value"]), f"{case}: share {p} against the preview's {q}")
    if page["centre"] is None:
        return
    for p, q in zip(page["centre"], preview["centre"]):
        check(near(p, q, 0.0, maths["centre"]["value"]), f"{case}: centre {p} against the preview's {q}")
    for axis in ("x", "y"):
        (pn, pw), (qn, qw) = width_parts(page[axis][0]), width_parts(preview[axis][0])
        check(pw.strip() == qw.strip(), f"{case}: FWHM {axis} '{page[axis][0]}' against the preview's '{preview[axis][0]}'")
        if pn is not None and qn is not None:
            check(near(pn, qn, maths["width"]["value"], 0.0), f"{case}: FWHM {axis} {pn} against the preview's {qn}")
    check(near(page["peak"][0], preview["peak"][0], maths["peak"]["value"], 0.0),
          f"{case}: peak {page['peak'][0]} against the preview's {preview['peak'][0]}")


def preview_report(preview, x, y, incidence, azimuth, index):
    # Few rays: only the model's figures are read, which no ray changes.
    r = subprocess.run([preview, "-x", str(x), "-y", str(y), "--incidence", str(incidence), "--azimuth", str(azimuth),
                        "--index", str(index), "--rays", "2000", "--threads", "2"],
                       capture_output=True, text=True, check=True)
    return r.stdout


def show(b, x, y, incidence, azimuth, index):
    for field, value in (("a-x", x), ("a-y", y), ("incidence", incidence), ("azimuth", azimuth), ("index", index)):
        if b.evaluate(f"document.getElementById('{field}').value") != str(value):
            set_value(b, field, str(value))
    return page_text(b, "#column-a .figures")


# The table: every incidence from both azimuths on both indices, the pairs taken in turn so that
# round, elongated, wide and narrow pairs each meet oblique beams.
PAIRS = [(10, 10), (60, 1), (3, 50), (100, 100), (40, 10), (1, 60), (90, 25), (30, 5)]
INCIDENCES = [0, 30, 60, 80]
AZIMUTHS = [0, 90]
INDICES = [1.5, 1.9]


def run_figures(b, a, maths):
    k = 0
    for index in INDICES:
        for azimuth in AZIMUTHS:
            for incidence in INCIDENCES:
                x, y = PAIRS[k % len(PAIRS)]
                k += 1
                case = f"({x}, {y}) at {incidence} deg from azimuth {azimuth}, index {index}"
                page = figures_of(show(b, x, y, incidence, azimuth, index))
                preview = figures_of(preview_report(a.preview, x, y, incidence, azimuth, index))
                check(preview["shares"] is not None, f"{case}: the preview printed no model shares")
                compare(case, page, preview, maths)
                print("checked", case, page["x"], page["y"])


def run_unlisted(b, a, maths):
    fallback = figures_of(show(b, 0.01, 0.01, 30, 0, 1.5))
    text = show(b, 12, 7, 30, 0, 1.5)
    unlisted = page_text(b, "#column-a .unlisted")
    hidden = b.evaluate("document.querySelector('#column-a .unlisted').hidden")
    check(not hidden and "(12, 7) is not in the diffuser's angle catalogue" in unlisted and "0.01 x 0.01" in unlisted,
          f"the unlisted pair's warning: '{unlisted}'")
    check(figures_of(text) == fallback, "an unlisted pair's figures are the 0.01 x 0.01 fallback's")
    compare("(12, 7) at 30 deg", figures_of(text), figures_of(preview_report(a.preview, 12, 7, 30, 0, 1.5)), maths)
    check(page_text(b, "#column-a .command") == "diffuser-preview.exe -x 12 -y 7 --incidence 30 --azimuth 0 --index 1.5",
          "the command line names the typed pair")
    check(b.evaluate("document.getElementById('a-listed').value") == "typed", "the list shows the pair as typed")
    show(b, 10, 10, 30, 0, 1.5)
    check(b.evaluate("document.querySelector('#column-a .unlisted').hidden"), "a listed pair has no warning")


BAD = [  # field, text typed, what the message beside it says
    ("incidence", "abc", "is not a number"),
    ("incidence", "95", "0 to 89.9"),
    ("incidence", "-1", "0 to 89.9"),
    ("azimuth", "12deg", "is not a number"),
    ("index", "0.9", "below 1"),
    ("index", "", "Empty"),
    ("a-x", "", "Empty"),
    ("a-y", "-5", "0 deg or more"),
    ("a-x", "1,5", "is not a number"),
    ("distance", "0", "above 0"),
    ("diameter", "ten", "is not a number"),
]


def run_bad_inputs(b, a, maths):
    good = show(b, 60, 1, 30, 0, 1.5)
    check("model FWHM x:" in good, "the good figures are shown first")
    for field, text, message in BAD:
        was = b.evaluate(f"document.getElementById('{field}').value")
        set_value(b, field, text)
        shown = b.evaluate(f"document.getElementById('{field}-msg').textContent")
        invalid = b.evaluate(f"document.getElementById('{field}').getAttribute('aria-invalid')")
        check(message in shown and invalid == "true", f"'{text}' in {field}: message '{shown}', aria-invalid {invalid}")
        figures = page_text(b, "#column-a .figures") + page_text(b, "#column-a .command")
        check("model" not in figures and "diffuser-preview.exe" not in figures,
              f"'{text}' in {field}: the last good figures are still shown: '{figures}'")
        stale = b.evaluate("Array.from(document.querySelectorAll('figure')).every(f => f.classList.contains('stale'))")
        check(stale, f"'{text}' in {field}: the views are not cleared")
        set_value(b, field, was)
        check(page_text(b, "#column-a .figures") == good and
              b.evaluate(f"document.getElementById('{field}-msg').textContent") == "",
              f"{field} restored: the figures come back as they were and the message goes")


def run_finder(b, a, maths):
    show(b, 10, 10, 0, 0, 1.5)
    for wanted, within in (((150, 2), False), ((10.05, 10.05), True)):
        for field, value in zip(("want-x", "want-y"), wanted):
            b.evaluate(f"document.getElementById('{field}').value = '{value}'")
        b.evaluate("document.getElementById('finder-state').dataset.within = ''")
        b.evaluate("document.getElementById('find').click()")
        b.wait_for("document.getElementById('finder-state').dataset.within !== ''", timeout=120)
        state = page_text(b, "#finder-state")
        rows = b.evaluate("Array.from(document.querySelectorAll('#finder-table tbody tr')).map(r => r.cells[0].textContent)")
        if within:
            check("No listed pair within 10 %" not in state and rows and rows[0] == "(10, 10)",
                  f"wanted {wanted}: (10, 10) first and within 10 %: '{state}' {rows}")
        else:
            check(state.startswith("No listed pair within 10 %") and rows, f"wanted {wanted}: '{state}' {rows}")
    # Bad wanted widths are refused beside the field.
    b.evaluate("document.getElementById('want-x').value = 'wide'")
    b.evaluate("document.getElementById('find').click()")
    check("is not a number" in b.evaluate("document.getElementById('want-x-msg').textContent"),
          "a wanted width in letters is refused beside its field")


def screen_of(b):
    return b.evaluate("(() => { const f = window.explorerFigures[0];"
                      " return {grid: f.screen.grid, irradiance: Array.from(f.irradiance)}; })()")


def run_screen(b, a, maths):
    # A change of screen alone moves the screen (the pair is not computed again): the same
    # irradiance as the pair computed afresh on that screen.
    show(b, 60, 10, 40, 90, 1.5)
    set_value(b, "distance", "800")
    moved = screen_of(b)
    set_value(b, "incidence", "41")
    set_value(b, "incidence", "40")
    check(screen_of(b) == moved, "the moved screen is the screen computed afresh")
    # A narrow pattern lit normally with a beam far smaller than it: the peak irradiance is
    # the peak intensity over the distance squared, I / D² (to 1 %), at twice the distance
    # a quarter.
    show(b, 10, 10, 0, 0, 1.5)
    set_value(b, "diameter", "0")
    peaks = {}
    for distance in (1000, 2000):
        set_value(b, "distance", str(distance))
        peaks[distance] = max(screen_of(b)["irradiance"])
        intensity = b.evaluate("window.explorerFigures[0].peak")
        check(abs(peaks[distance] * distance ** 2 / intensity - 1) < 0.01,
              f"peak irradiance {peaks[distance]} W/mm2 at {distance} mm against I / D^2 = {intensity / distance ** 2}")
    check(abs(peaks[1000] / peaks[2000] - 4) < 0.04, f"twice as far, a quarter: ratio {peaks[1000] / peaks[2000]}")
    # The footprint spreads a narrow pattern: a 200 mm beam lowers the peak.
    set_value(b, "diameter", "200")
    check(max(screen_of(b)["irradiance"]) < 0.9 * peaks[2000], "a wide beam spreads the light on the screen")


INPUTS = ["a-listed", "a-x", "a-y", "b-on", "b-listed", "b-x", "b-y", "incidence", "azimuth", "index", "distance",
          "diameter", "want-x", "want-y", "find"]


def run_keyboard(b, a, maths):
    b.evaluate("document.activeElement && document.activeElement.blur()")
    reached = []
    for _ in range(60):
        b.key("Tab", "Tab", 9)
        reached.append(b.evaluate("document.activeElement ? document.activeElement.id : ''"))
    missing = [i for i in INPUTS if i not in reached]
    check(not missing, f"not reached by Tab: {missing} (reached {reached})")
    # Typed into from the keyboard: the incidence, all of it selected first.
    b.evaluate("document.getElementById('incidence').focus(); document.getElementById('incidence').select()")
    before = b.evaluate("window.explorerTimings.redraws.length")
    b.type_text("45")
    b.wait_for(f"window.explorerTimings.redraws.length > {before}")
    check(b.evaluate("document.getElementById('incidence').value") == "45" and
          "--incidence 45" in page_text(b, "#column-a .command"), "the incidence typed from the keyboard is used")


def run_screenshots(b, a, maths):
    show(b, 60, 1, 30, 0, 1.5)
    b.evaluate("document.getElementById('b-on').click()")
    b.wait_for("!document.getElementById('column-b').hidden")
    set_value(b, "b-x", "10")
    set_value(b, "b-y", "40")
    for width in (1280, 900, 420):
        b.viewport(width, 900)
        b.wait_for(f"window.innerWidth === {width}")
        overflow = b.evaluate("document.documentElement.scrollWidth - window.innerWidth")
        check(overflow <= 0, f"at {width} px the page is {overflow} px wider than the window")
        path = os.path.join(a.out, f"explorer-{width}.png")
        b.screenshot(path)
        print("wrote", path)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("check", choices=["figures", "unlisted", "bad-inputs", "finder", "keyboard", "screen",
                                          "screenshots"])
    parser.add_argument("--page", required=True)
    parser.add_argument("--preview", help="diffuser-preview (Linux build)")
    parser.add_argument("--maths", required=True, help="the page's maths-difference.json (its Linux comparison)")
    parser.add_argument("--out", default=".", help="folder for the screenshots")
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    a = parser.parse_args()
    with open(a.maths, encoding="utf-8") as f:
        # The page against the Linux build, whose diffuser-preview the figures are checked with.
        maths = json.load(f)["platforms"]["linux"]
    with Browser(a.chromium) as b:
        b.open(a.page)
        {"figures": run_figures, "unlisted": run_unlisted, "bad-inputs": run_bad_inputs, "finder": run_finder,
         "keyboard": run_keyboard, "screen": run_screen, "screenshots": run_screenshots}[a.check](b, a, maths)
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
