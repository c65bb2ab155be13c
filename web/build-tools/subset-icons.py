#!/usr/bin/env python3
"""Cuts the icon font down to the icons the interface draws.

    subset-icons.py SOURCE.woff2 OUTPUT.woff2 < names.json

The interface draws icons by ligature: the text "search" in the icon font becomes the search
symbol. The subset keeps, for every name, the letters it is spelled with, its ligature, its symbol
and the symbol's filled form; every other symbol goes. The weight, grade and optical size the
interface always asks for (600, 0, 24) are fixed, so only the fill axis stays variable. After
writing, the output is read back and every name is looked up through its ligature: a name the
source font lacks, or one the subset lost, ends the build with an error. The output is the same
bytes for the same input (no time stamps are renewed).
"""

import json
import sys

from fontTools import subset
from fontTools.ttLib import TTFont
from fontTools.varLib import instancer

# The variation the interface's style sheet always asks for; only FILL differs between icons.
FIXED_AXES = {"wght": 600, "GRAD": 0, "opsz": 24}


def lookups(font, feature_tags):
    """The GSUB subtables of the features named, extension wrappers unwrapped."""
    gsub = font["GSUB"].table
    indexes = set()
    for record in gsub.FeatureList.FeatureRecord:
        if record.FeatureTag in feature_tags:
            indexes.update(record.Feature.LookupListIndex)
    if getattr(gsub, "FeatureVariations", None):
        for variation in gsub.FeatureVariations.FeatureVariationRecord:
            for sub in variation.FeatureTableSubstitution.SubstitutionRecord:
                if gsub.FeatureList.FeatureRecord[sub.FeatureIndex].FeatureTag in feature_tags:
                    indexes.update(sub.Feature.LookupListIndex)
    for i in sorted(indexes):
        for table in gsub.LookupList.Lookup[i].SubTable:
            yield table.ExtSubTable if hasattr(table, "ExtSubTable") else table


def ligature_glyph(font, name):
    """The glyph the font's ligatures make of the text `name`, or None."""
    cmap = font.getBestCmap()
    glyphs = [cmap.get(ord(c)) for c in name]
    if not glyphs or None in glyphs:
        return None
    for table in lookups(font, {"liga", "rlig", "dlig", "clig"}):
        for lig in getattr(table, "ligatures", {}).get(glyphs[0], []):
            if lig.Component == glyphs[1:]:
                return lig.LigGlyph
    return None


def filled_forms(font, glyph_names):
    """The filled forms of the glyphs, as the font's fill variation substitutes them."""
    out = set()
    for table in lookups(font, {"rclt", "rvrn", "calt"}):
        mapping = getattr(table, "mapping", {})
        out.update(mapping[g] for g in glyph_names if g in mapping)
    return out


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: subset-icons.py SOURCE.woff2 OUTPUT.woff2 < names.json")
    source, output = sys.argv[1], sys.argv[2]
    names = sorted(set(json.load(sys.stdin)))
    font = TTFont(source)
    targets = {}
    for name in names:
        glyph = ligature_glyph(font, name)
        if glyph is None:
            sys.exit(f"subset-icons: the icon font has no icon named {name!r}")
        targets[name] = glyph

    keep = set(targets.values())
    keep |= filled_forms(font, keep)
    options = subset.Options()
    options.layout_closure = False  # only the ligatures of the kept symbols, not of every word
    options.layout_features = ["*"]
    options.name_IDs = ["*"]
    options.notdef_outline = True
    options.flavor = None
    subsetter = subset.Subsetter(options)
    subsetter.populate(glyphs=sorted(keep), text="".join(names))
    subsetter.subset(font)

    font = instancer.instantiateVariableFont(font, FIXED_AXES)
    font.flavor = "woff2"
    font.recalcTimestamp = False  # the source's time stamp stays, so the bytes depend on the input only
    font.save(output, reorderTables=True)

    check = TTFont(output)
    for name in names:
        if ligature_glyph(check, name) is None:
            sys.exit(f"subset-icons: the subset lost the icon {name!r}")


if __name__ == "__main__":
    main()
