#!/usr/bin/env python3
"""Packs EXPLORER.html: the page's HTML with its style, the WebAssembly module (emscripten's
single-file build, the module inside as base64) and the page's script inlined, and the
measured maths difference filled in, so the one file opens from a folder with no server."""
import argparse
import json
import pathlib
import re


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--module", required=True, help="emscripten's single-file module (JavaScript)")
    parser.add_argument("--page", required=True, help="folder of explorer.html, .css, .js, maths-difference.json")
    parser.add_argument("--version", required=True)
    parser.add_argument("--product", required=True)
    parser.add_argument("--out", required=True)
    a = parser.parse_args()
    page = pathlib.Path(a.page)
    html = (page / "explorer.html").read_text(encoding="utf-8")
    maths = json.loads((page / "maths-difference.json").read_text(encoding="utf-8"))
    module = pathlib.Path(a.module).read_text(encoding="utf-8")
    # A script's text ends at the first "</script": none may stand inside one.
    # The drawing first: the page's script calls it.
    script = "\n".join((page / name).read_text(encoding="utf-8") for name in ("explorer-draw.js", "explorer.js"))
    for name, text in (("module", module), ("script", script)):
        if "</script" in text.lower():
            raise SystemExit(f"pack-page: the {name} holds '</script'")
    parts = {
        "@STYLE@": (page / "explorer.css").read_text(encoding="utf-8"),
        "@MODULE@": module,
        "@SCRIPT@": script,
        "@MATHS@": json.dumps(maths, sort_keys=True),
        "@MATHS_TEXT@": maths["text"],
        "@VERSION@": a.version,
        "@PRODUCT@": a.product,
    }
    for key in parts:
        if key not in html:
            raise SystemExit(f"pack-page: {key} is missing from explorer.html")
    # One pass, so that nothing inlined is read again for the markers.
    html = re.sub("|".join(map(re.escape, parts)), lambda m: parts[m.group(0)], html)
    out = pathlib.Path(a.out)
    tmp = out.with_suffix(".tmp")
    tmp.write_text(html, encoding="utf-8", newline="\n")
    tmp.replace(out)


if __name__ == "__main__":
    main()
