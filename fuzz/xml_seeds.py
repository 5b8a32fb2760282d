#!/usr/bin/env python3
"""Seeds for the xml fuzz target: every XML part (document, headers, content, meta) of the real
.docx and .odt packages, at most 1 MiB of each, written under its SHA-1 so repeats collapse.

    xml_seeds.py CORPUS_ROOT OUT_DIR

Packages that cannot be opened are skipped: a seed set with gaps still serves."""
import hashlib
import os
import sys
import zipfile


def main(root, out):
    for kind in ("docx", "odt"):
        d = os.path.join(root, kind)
        for f in sorted(os.listdir(d)) if os.path.isdir(d) else []:
            try:
                with zipfile.ZipFile(os.path.join(d, f)) as z:
                    for n in z.namelist():
                        if n.endswith(".xml"):
                            data = z.read(n)[:1 << 20]
                            with open(os.path.join(out, hashlib.sha1(data).hexdigest()), "wb") as seed:
                                seed.write(data)
            except Exception:
                pass


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
