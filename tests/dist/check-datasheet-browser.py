#!/usr/bin/env python3
"""Checks the package's datasheet, CATALOGUE.html, as a browser draws it: headless
Chromium renders it at 1280 and at 900 pixels wide, runs its script and hands back the
page (--dump-dom), and the checks read what the script left there. It renders it at 420
pixels too, a phone's width. Screenshots of the three widths are written beside the test's
work for a person to look at.

  layout      the page, its table and the finder's results fit the window (no sideways
              scrolling, the X column in view); the table's header stays at the top when
              the table is scrolled; at 1280 and 900 px every picture is drawn at 60 % of
              its own size or more, so its labels stay readable;
  sorting     the script, asked through the fragment (#sort=KEY&order=desc), orders the
              rows by that column and marks the column sorted; every width at 30°, the
              widest pairs' included, has its figure and sorts by it;
  filtering   a table of filters and the rows they must leave: bounds and ranges (10..40
              as a range), X matched exactly (60.0000001 is no listed angle), a filter not
              understood said so and not applied;
  finding     #find=X,Y,INCIDENCE lists first the pair whose widths are nearest the wanted
              ones (by the page's own rule, worked out again here from the table), the
              widest pairs included, and says "Nothing close" exactly when no listed pair is
              within 10 % of both widths; an entry not understood leaves no results;
  one rule    every pair's heat map has one angular scale along both axes, as the page
              states it (data-along-x, data-along-y, data-plot-pixels) and the picture's
              own text chunks say; the overview draws every tile on the whole hemisphere.

    check-datasheet-browser.py --chromium chromium --datasheet CATALOGUE.html --work DIR
"""
import argparse
import html
import json
import math
import os
import re
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake"))
from script_common import png_size, png_texts  # noqa: E402

faults = []
KEYS = ["x", "y", "fwhm-x-0", "fwhm-y-0", "leaving-0", "fwhm-x-30", "fwhm-y-30", "leaving-30"]


def chromium(args, width, fragment, extra):
    """Runs headless Chromium on the datasheet with a fresh profile; returns its stdout."""
    with tempfile.TemporaryDirectory() as profile:
        command = [args.chromium, "--headless", "--disable-gpu", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                   "--user-data-dir=" + profile, "--window-size=%d,1000" % width, "--hide-scrollbars"]
        if os.geteuid() == 0:
            command.append("--no-sandbox")
        url = "file://" + os.path.abspath(args.datasheet) + ("#" + fragment if fragment else "")
        done = subprocess.run(command + extra + [url], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=120)
    if done.returncode != 0:
        sys.exit("chromium failed (exit %d) on %s:\n%s" % (done.returncode, url,
                                                          done.stderr.decode(errors="replace")[-2000:]))
    return done.stdout.decode("utf-8")


def dom(args, width, fragment):
    return chromium(args, width, fragment, ["--dump-dom"])


# Headless Chromium lays a page out at least this wide when it dumps the DOM (its
# screenshots keep the width asked for).
WIDEST_MINIMUM = 500


def narrow_layout(args, width, fragment):
    """The layout the datasheet's script measures (#measure) in a window narrower than
    headless Chromium lays out: the page in a frame of that width, in a page of the test's
    own that copies the frame's measurement out once it has loaded (file pages may read
    each other with --allow-file-access-from-files)."""
    holder = os.path.join(args.work, "narrow-%d.html" % width)
    url = "file://" + os.path.abspath(args.datasheet) + "#" + fragment
    with open(holder, "w", encoding="utf-8") as f:
        f.write('<!DOCTYPE html><html><head><meta charset="utf-8"><style>body{margin:0}iframe{border:0;'
                'display:block}</style></head><body><iframe id="page" width="%d" height="1000" src="%s" '
                'onload="document.getElementById(\'layout\').textContent=this.contentDocument.'
                'getElementById(\'layout\').textContent"></iframe><output id="layout"></output></body></html>'
                % (width, html.escape(url)))
    saved = args.datasheet
    try:
        args.datasheet = holder
        return chromium(args, WIDEST_MINIMUM, "", ["--dump-dom", "--allow-file-access-from-files"])
    finally:
        args.datasheet = saved


def table_rows(page):
    """The rows of the table of all pairs, in the page's order: (x, y, hidden, values,
    printed), printed the widths as the preview prints them, by key."""
    body = re.search(r'<table id="pairs">.*?<tbody>(.*?)</tbody>', page, re.S)
    if not body:
        faults.append("no table of all pairs")
        return []
    rows = []
    for m in re.finditer(r'<tr data-x="([^"]+)" data-y="([^"]+)"([^>]*)>(.*?)</tr>', body.group(1), re.S):
        values = [float(v) if v else math.nan for v in re.findall(r'<td class="[^"]*" data-v="([^"]*)"', m.group(4))]
        if len(values) != len(KEYS):
            faults.append("row %s x %s has %d figures, not %d" % (m.group(1), m.group(2), len(values), len(KEYS)))
            continue
        printed = {"%s-%s" % (k, a): html.unescape(t) for k, a, t in
                   re.findall(r'<td class="(fwhm-[xy]) i([0-9]+)"[^>]*data-printed="([^"]*)"', m.group(4))}
        rows.append((m.group(1), m.group(2), "hidden" in m.group(3), dict(zip(KEYS, values)), printed))
    return rows


def check_layout(args, width):
    fragment = "measure&find=20,5,0"
    page = dom(args, width, fragment) if width >= WIDEST_MINIMUM else narrow_layout(args, width, fragment)
    m = re.search(r'<output id="layout">(.*?)</output>', page, re.S)
    if not m or not m.group(1).strip():
        faults.append("%d px: the script wrote no layout" % width)
        return
    layout = json.loads(html.unescape(m.group(1)))
    if layout["window"] != width:
        faults.append("%d px asked, the page laid out %d px wide" % (width, layout["window"]))
    if layout["page"] > layout["window"] or layout["table"] > layout["window"] or layout.get("found", math.inf) > layout["window"]:
        faults.append("%d px: the page is %d px wide, its table %d px and the finder's results %g px: "
                      "it scrolls sideways" % (width, layout["page"], layout["table"], layout.get("found", math.inf)))
    if not 0 <= layout.get("firstColumn", -1) < layout["window"]:
        faults.append("%d px: the X column is at %g px, out of view" % (width, layout.get("firstColumn", -1)))
    if layout["scrolled"] <= 0 or abs(layout["headTop"]) > 1:
        faults.append("%d px: scrolled %d px into the table, its header is at %g px, not at the top"
                      % (width, layout["scrolled"], layout["headTop"]))
    folder = os.path.dirname(args.datasheet)
    heat = 0
    for picture in layout["pictures"]:
        natural = png_size(os.path.join(folder, picture["src"]))
        if width >= 900 and picture["width"] < 0.6 * natural[0]:
            faults.append("%d px: %s drawn %d px wide of its %d: labels too small to read"
                          % (width, picture["src"], picture["width"], natural[0]))
        heat += "/heat-" in picture["src"]
    if heat == 0:
        faults.append("%d px: no heat map drawn" % width)
    chromium(args, width, "", ["--screenshot=" + os.path.join(args.work, "datasheet-%d.png" % width)])


def check_sorting(args, catalogue_order):
    for key in ("fwhm-x-0", "fwhm-x-30", "leaving-30", "y"):
        page = dom(args, 1280, "sort=%s&order=desc" % key)
        rows = table_rows(page)
        values = [r[3][key] for r in rows]
        found = [v for v in values if not math.isnan(v)]
        if len(rows) != len(catalogue_order):
            faults.append("sorted by %s: %d rows, not %d" % (key, len(rows), len(catalogue_order)))
        if any(a < b for a, b in zip(found, found[1:])):
            faults.append("sorted by %s, descending: %s" % (key, found))
        if any(math.isnan(v) for v in values[:len(found)]):
            faults.append("sorted by %s: a row without a figure before a number" % key)
        if key.startswith("fwhm") and len(found) != len(values):
            faults.append("sorted by %s: %d rows without a figure" % (key, len(values) - len(found)))
        if [(r[0], r[1]) for r in rows] == catalogue_order:
            faults.append("sorted by %s: the rows kept the catalogue's order" % key)
        if not re.search(r'<th data-key="%s" aria-sort="descending">' % re.escape(key), page):
            faults.append("sorted by %s: its header is not marked descending" % key)


FILTERS = (  # (column, filter as typed, the rows it must leave, whether it is understood)
    ("x", ">=60", lambda v: v >= 60, True),
    ("x", "10..40", lambda v: 10 <= v <= 40, True),
    ("x", "10 to 40", lambda v: 10 <= v <= 40, True),
    ("x", "60", lambda v: v == 60, True),
    ("x", "60.0000001", lambda v: False, True),
    ("fwhm-x-30", ">60", lambda v: v > 60, True),
    ("fwhm-y-0", "65.98", lambda v: abs(v - 65.98) <= 0.005 * 65.98, True),
    ("y", "10..4x", lambda v: True, False),
    ("y", "5 5", lambda v: True, False),
)


def check_filter(args):
    from urllib.parse import quote
    for key, text, keep, understood in FILTERS:
        page = dom(args, 1280, "filter-%s=%s" % (key, quote(text)))
        rows = table_rows(page)
        shown = sorted((r[0], r[1]) for r in rows if not r[2])
        wanted = sorted((r[0], r[1]) for r in rows if keep(r[3][key]))
        if shown != wanted:
            faults.append("filtered by %s %r: shown %s, wanted %s" % (key, text, shown, wanted))
        said = re.search(r'<span id="shown"[^>]*>(.*?)</span>', page, re.S)
        if ("Not understood" in (said.group(1) if said else "")) == understood:
            faults.append("filtered by %s %r: the page %s it not understood" % (key, text, "says" if understood else "does not say"))
    if not [r for r in table_rows(dom(args, 1280, "filter-fwhm-x-30=%3E60")) if not r[2]]:
        faults.append("filtered by FWHM x at 30 deg > 60: no row, the widest pairs act as missing")


def check_finder(args):
    for want_x, want_y, incidence in ((20, 5, 0), (0.3, 0.3, 0), (60, 1, 0), (12, 45, 30), (100, 100, 30),
                                      (60, 60, 30)):
        page = dom(args, 1280, "find=%g,%g,%d" % (want_x, want_y, incidence))
        rows = table_rows(page)
        def has_number(r):
            return all(" deg" in r[4].get("fwhm-%s-%d" % (a, incidence), "") for a in "xy")
        scored = sorted(
            (math.hypot(math.log(r[3]["fwhm-x-%d" % incidence] / want_x),
                        math.log(r[3]["fwhm-y-%d" % incidence] / want_y)), (r[0], r[1]))
            for r in rows if has_number(r))
        close = any(abs(r[3]["fwhm-x-%d" % incidence] / want_x - 1) <= 0.1 and
                    abs(r[3]["fwhm-y-%d" % incidence] / want_y - 1) <= 0.1 for r in rows if has_number(r))
        said = re.search(r'<p id="finder-result"[^>]*>(.*?)</p>', page, re.S)
        said = said.group(1) if said else ""
        if ("Nothing close" in said) == close:
            faults.append("finding %g x %g at %d deg: a listed pair is %swithin 10 %%, yet the page says %r"
                          % (want_x, want_y, incidence, "" if close else "not ", said))
        found = re.search(r'<table id="found"[^>]*>.*?<tbody>(.*?)</tbody>', page, re.S)
        listed = re.findall(r'<tr[^>]*data-x="([^"]+)" data-y="([^"]+)"', found.group(1) if found else "")
        if not scored:
            faults.append("finding %g x %g at %d deg: no row gives both widths as the preview prints them"
                          % (want_x, want_y, incidence))
        elif not listed or listed[0] != scored[0][1]:
            faults.append("finding %g x %g at %d deg: the page lists %s first, the nearest is %s"
                          % (want_x, want_y, incidence, listed[:1], scored[0][1]))
        elif [p for _, p in scored[:len(listed)]] != listed:
            faults.append("finding %g x %g at %d deg: listed %s, nearest %s"
                          % (want_x, want_y, incidence, listed, [p for _, p in scored[:len(listed)]]))


def check_bad_finder_entry(args):
    """A wanted width not understood: the page says so and lists nothing (no old answer)."""
    for fragment in ("find=10..40,5,0", "find=0,5,0", "find=,5,0"):
        page = dom(args, 1280, fragment)
        found = re.search(r'<table id="found"([^>]*)>.*?<tbody>(.*?)</tbody>', page, re.S)
        said = re.search(r'<p id="finder-result"[^>]*>(.*?)</p>', page, re.S)
        if not found or "hidden" not in found.group(1) or "<tr" in found.group(2):
            faults.append("%s: the finder lists pairs for an entry it cannot read" % fragment)
        if not said or "Not understood" not in said.group(1):
            faults.append("%s: the finder does not say it cannot read the entry" % fragment)


def span(text):
    lo, hi = (float(v) for v in text.split())
    return hi - lo


def check_one_rule(args, page):
    folder = os.path.dirname(args.datasheet)
    tiles = re.findall(r'<img class="heat" src="([^"]+)"[^>]*data-along-x="([^"]+)" data-along-y="([^"]+)" '
                       r'data-plot-pixels="([^"]+)"', page)
    if len(tiles) != 2 * len(table_rows(page)):
        faults.append("%d heat maps with their scale for %d pairs at two incidences"
                      % (len(tiles), len(table_rows(page))))
    for src, theta_x, theta_y, pixels in tiles:
        px, py = (float(v) for v in pixels.split())
        per_x, per_y = span(theta_x) / px, span(theta_y) / py
        if abs(per_x / per_y - 1) > 0.005:
            faults.append("%s: %.4f deg per pixel along x, %.4f along y: not one scale" % (src, per_x, per_y))
        texts = png_texts(os.path.join(folder, src))
        own = " ".join(texts["along x range (deg)"].split(" to ")), " ".join(texts["along y range (deg)"].split(" to "))
        if abs(span(own[0]) - span(theta_x)) > 1e-3 or abs(span(own[1]) - span(theta_y)) > 1e-3:
            faults.append("%s: the page says along x %s, y %s; the picture %s, %s" % ((src, theta_x, theta_y) + own))
    overview = re.search(r'<img class="overview" src="([^"]+)"[^>]*data-along-x="([^"]+)" data-along-y="([^"]+)"', page)
    if not overview:
        faults.append("no overview of every pair on one scale")
    else:
        if span(overview.group(2)) != 180 or span(overview.group(3)) != 180:
            faults.append("the overview's tiles are not the whole hemisphere: %s, %s" % overview.groups()[1:])
        title = png_texts(os.path.join(folder, overview.group(1))).get("Title", "")
        if "every tile the whole hemisphere" not in title:
            faults.append("the overview picture does not say it draws the whole hemisphere: %s" % title)


def main():
    parser = argparse.ArgumentParser()
    for option in ("--chromium", "--datasheet", "--work"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    page = dom(args, 1280, "")
    order = [(r[0], r[1]) for r in table_rows(page)]
    if len(order) < 40:
        sys.exit("%s: only %d rows drawn" % (args.datasheet, len(order)))
    for width in (1280, 900, 420):
        check_layout(args, width)
    check_sorting(args, order)
    check_filter(args)
    check_finder(args)
    check_bad_finder_entry(args)
    check_one_rule(args, page)
    if faults:
        sys.exit("%s in Chromium:\n  %s" % (args.datasheet, "\n  ".join(faults)))
    print("%d pairs: fits 1280, 900 and 420 px, header stays, sorts, filters, finds, one rule per picture; "
          "screenshots in %s" % (len(order), args.work))


if __name__ == "__main__":
    main()
