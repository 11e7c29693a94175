#!/usr/bin/env python3
"""The user guide's picture of the explorer's screen view, docs/explorer-screen.png: pair (60, 10)
lit at 40 deg from azimuth 90 on glass of index 1.5, a screen 500 mm behind the plate, a 20 mm beam.
    tools/explorer/guide-picture.py --page build/release/EXPLORER.html --out docs/explorer-screen.png"""
import argparse
import base64
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "tests"))
from browser import Browser  # noqa: E402

SETTINGS = {"a-x": "60", "a-y": "10", "incidence": "40", "azimuth": "90", "index": "1.5", "distance": "500",
            "diameter": "20"}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--page", required=True)
    parser.add_argument("--out", required=True)
    a = parser.parse_args()
    with Browser() as b:
        b.open(a.page)
        for field, value in SETTINGS.items():
            before = b.evaluate("window.explorerTimings.redraws.length")
            b.evaluate(f"(() => {{ const e = document.getElementById('{field}'); e.value = {json.dumps(value)};"
                       " e.dispatchEvent(new Event('input', {bubbles: true})); })()")
            b.wait_for(f"window.explorerTimings.redraws.length > {before}")
        # The canvas and its caption below it.
        box = b.evaluate("(() => { const c = document.querySelector('figure[data-slot=\"0\"] canvas.screen');"
                         " const r = c.getBoundingClientRect(), f = c.closest('figure').getBoundingClientRect();"
                         " return {x: r.left + scrollX, y: r.top + scrollY, width: r.width,"
                         " height: f.bottom - r.top}; })()")
        box["scale"] = 1
        data = b.send("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": True, "clip": box})["data"]
    with open(a.out, "wb") as f:
        f.write(base64.b64decode(data))


if __name__ == "__main__":
    main()
