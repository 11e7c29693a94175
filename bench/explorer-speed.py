#!/usr/bin/env python3
"""The explorer page's speed in headless Chromium, side by side in one run: the page's load (from
navigation to the first figures drawn), its redraw after a change of incidence (one pair, then two
side by side; the pair's accept rule already swept), and a change of pair (its sweep included), for a
round, an elongated and the widest pair on 256 x 256 views, and a change of the screen's distance alone;
and the file's size. A benchmark, not a
test: it asserts nothing and prints the medians.
    bench/explorer-speed.py --page build/release/EXPLORER.html [--repeat 10]"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "explorer", "tests"))
from browser import Browser  # noqa: E402

PAIRS = [(10, 10), (60, 1), (100, 100)]


def redraw(b, field, value):
    before = b.evaluate("window.explorerTimings.redraws.length")
    b.evaluate(f"(() => {{ const e = document.getElementById('{field}'); e.value = '{value}';"
               " e.dispatchEvent(new Event('input', {bubbles: true})); })()")
    b.wait_for(f"window.explorerTimings.redraws.length > {before}")
    return b.evaluate("window.explorerTimings.redraws[window.explorerTimings.redraws.length - 1]")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--page", required=True)
    parser.add_argument("--repeat", type=int, default=10)
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    a = parser.parse_args()
    size = os.path.getsize(a.page)
    loads, wall = [], []
    for _ in range(a.repeat):
        with Browser(a.chromium) as b:
            t = time.monotonic()
            b.open(a.page)
            wall.append(1000 * (time.monotonic() - t))
            loads.append(b.evaluate("window.explorerTimings.load"))
    print(f"EXPLORER.html: {size / 1e6:.3f} MB")
    print(f"load, navigation to the first figures drawn (page's clock): median {statistics.median(loads):.0f} ms "
          f"(max {max(loads):.0f}); as the driver waits for it: {statistics.median(wall):.0f} ms; {a.repeat} loads")
    with Browser(a.chromium) as b:
        b.open(a.page)
        print(f"{'pair':<12}{'new pair (sweep)':>18}{'incidence, one pair':>22}{'of which the model':>20}"
              f"{'incidence, two pairs':>22}{'screen, one pair':>18}")
        for x, y in PAIRS:
            # The page opens on (10, 10), whose accept rule is swept by then: it has no new-pair time.
            default = b.evaluate("document.getElementById('a-x').defaultValue + ',' + "
                                 "document.getElementById('a-y').defaultValue") == f"{x},{y}"
            redraw(b, "a-y", "0.01")
            redraw(b, "a-x", x)
            first = redraw(b, "a-y", y)["ms"]
            one = [redraw(b, "incidence", 10 + k) for k in range(a.repeat)]
            screen = [redraw(b, "distance", 1000 + 10 * k) for k in range(a.repeat)]
            b.evaluate("document.getElementById('b-on').checked = true")
            redraw(b, "b-x", y)
            redraw(b, "b-y", x)
            two = [redraw(b, "incidence", 30 + k) for k in range(a.repeat)]
            b.evaluate("document.getElementById('b-on').checked = false")
            redraw(b, "incidence", 0)
            new_pair = "swept at load" if default else f"{first:.0f} ms"
            print(f"{'(%g, %g)' % (x, y):<12}{new_pair:>18}{statistics.median(r['ms'] for r in one):>19.0f} ms"
                  f"{statistics.median(r['model'] for r in one):>17.0f} ms"
                  f"{statistics.median(r['ms'] for r in two):>19.0f} ms"
                  f"{statistics.median(r['ms'] for r in screen):>15.0f} ms")
    print("(medians of", a.repeat, "changes; the redraw is the page's own clock from the input to the views drawn)")


if __name__ == "__main__":
    main()
