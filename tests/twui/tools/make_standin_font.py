"""Copies a TrueType font under another family name, as a stand-in for the
launcher's typeface in tests.

    /usr/bin/python3 make_standin_font.py <source.ttf> <target.ttf> <family> [<style>]

The family (name IDs 1 and 16) becomes <family>; with a style, the style
(name IDs 2 and 17) becomes it too, otherwise the source's style stays.
Full and PostScript names follow.
"""
import sys

from fontTools.ttLib import TTFont


def main():
    source, target, family = sys.argv[1:4]
    style = sys.argv[4] if len(sys.argv) > 4 and sys.argv[4] else None
    font = TTFont(source)
    names = font["name"]
    if style is None:
        style = names.getDebugName(2) or "Regular"
    full = family if style in ("Regular", "Book") else family + " " + style
    for record in list(names.names):
        if record.nameID in (16, 17, 21, 22):
            names.removeNames(nameID=record.nameID)
    for name_id, value in ((1, family), (2, style), (3, full), (4, full), (6, full.replace(" ", "-"))):
        names.setName(value, name_id, 3, 1, 0x409)
        names.setName(value, name_id, 1, 0, 0)
    font.save(target)


if __name__ == "__main__":
    main()
