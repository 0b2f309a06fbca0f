#!/usr/bin/env python3
"""Checks the layering of src/: a folder includes only from the folders
before it in LAYERS, and only ui/ and app/ include GTK, GDK or libadwaita.

Usage: check-layers.py <project folder>. Prints each breach; exit 1 if any.
"""
import pathlib
import re
import sys

LAYERS = ["base", "image", "device", "document", "ocr", "export", "config", "controllers", "ui", "app"]
TOOLKIT = re.compile(r'#include\s*<(gtk/|gdk/|gdk-pixbuf/|adwaita\.h)')
LOCAL = re.compile(r'#include\s*"(?:scanner/)?([a-z_]+)/')


def layer_of(path: pathlib.Path, src: pathlib.Path) -> str:
    parts = path.relative_to(src).parts
    return parts[1] if parts[0] == "scanner" else parts[0]


def breaches(root: pathlib.Path):
    src = root / "src"
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or len(path.relative_to(src).parts) < 2:
            continue
        layer = layer_of(path, src)
        if layer not in LAYERS:
            yield f"{path.relative_to(root)}: in no known layer"
            continue
        rank = LAYERS.index(layer)
        for number, line in enumerate(path.read_text().splitlines(), 1):
            if TOOLKIT.search(line) and layer not in ("ui", "app"):
                yield f"{path.relative_to(root)}:{number}: {layer}/ includes the toolkit"
            match = LOCAL.search(line)
            if match and match.group(1) in LAYERS and LAYERS.index(match.group(1)) > rank:
                yield f"{path.relative_to(root)}:{number}: {layer}/ includes {match.group(1)}/"


def main() -> int:
    found = list(breaches(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
