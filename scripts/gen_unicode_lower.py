#!/usr/bin/env python3
"""Writes the simple lower-case mapping table of src/util/unicode_text.cpp.

Each run is (first code point, count, delta, stride): the code points
first, first+stride, ... (count of them) map to themselves plus delta.
U+0130 maps to U+0069 (its simple mapping; Python's lower() gives the
two-code-point full mapping)."""
import unicodedata

pairs = []
for cp in range(0x110000):
    if 0xD800 <= cp <= 0xDFFF:
        continue
    low = chr(cp).lower()
    if low == chr(cp):
        continue
    if len(low) == 1:
        pairs.append((cp, ord(low)))
    elif cp == 0x130:
        pairs.append((cp, 0x69))
    else:
        raise SystemExit(f"unexpected full mapping for U+{cp:04X}")

runs = []
i = 0
while i < len(pairs):
    s, t = pairs[i]
    d = t - s
    j = i + 1
    while j < len(pairs) and pairs[j][0] == pairs[j - 1][0] + 1 and pairs[j][1] - pairs[j][0] == d:
        j += 1
    k = i + 1
    while k < len(pairs) and pairs[k][0] == pairs[k - 1][0] + 2 and pairs[k][1] - pairs[k][0] == d:
        k += 1
    if k - i > j - i and k - i > 1:
        runs.append((s, k - i, d, 2))
        i = k
    else:
        runs.append((s, j - i, d, 1))
        i = j

print(f"// Unicode {unicodedata.unidata_version} simple lower-case mapping, {len(pairs)} code points.")
print("constexpr LowerRun kLowerRuns[] = {")
for s, n, d, st in runs:
    print(f"    {{0x{s:04X}, {n}, {d}, {st}}},")
print("};")
