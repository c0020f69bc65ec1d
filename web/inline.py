"""Puts the page together: the template with its style sheet, the converter's
JavaScript glue, its WebAssembly (gzipped, then as base64 text), the example
song (as base64 text) and the page's own scripts, its modules joined into
one (bundle.cjs), written into it, so that the page is one file that
fetches nothing. The script goes into one <script>, inside one function, so
that nothing it declares is seen by any other script on the page.

    python3 inline.py TEMPLATE STYLE MODULE WASM EXAMPLE OUTPUT SCRIPT
"""
import base64
import gzip
import re
import sys


def read(path):
    with open(path, encoding="utf-8") as file:
        return file.read()


def base64_of(path, packed=False):
    with open(path, "rb") as file:
        data = file.read()
    # The WebAssembly is two thirds of the page as it is, and a third of that
    # gzipped; the browser's own DecompressionStream unpacks it. No time in
    # the header, so that one build always gives the same page.
    if packed:
        data = gzip.compress(data, compresslevel=9, mtime=0)
    return base64.b64encode(data).decode("ascii")


def compact_style(text):
    # The style sheet without its comments and indentation, for the page's
    # size: a line of CSS means the same however it is indented.
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return "\n".join(line.strip() for line in text.splitlines() if line.strip())


def as_script(text):
    # Inside a <script> element, "</script" would end it early.
    return text.replace("</script", "<\\/script")


def main(template, style, module, wasm, example, output, script):
    parts = {
        "/*STYLE*/": compact_style(read(style)),
        "/*MODULE*/": as_script(read(module)),
        "/*WASM*/": base64_of(wasm, packed=True),
        "/*EXAMPLE*/": base64_of(example),
        "<!--SCRIPTS-->": "<script>(() => {\n'use strict';\n" + as_script(read(script)) + "})();</script>",
    }
    page = read(template)
    for mark, text in parts.items():
        if page.count(mark) != 1:
            sys.exit(f"inline.py: {template} must hold {mark} once")
        page = page.replace(mark, text)
    with open(output, "w", encoding="utf-8", newline="\n") as file:
        file.write(page)
    # The size, said by the build that makes it, rather than kept in prose
    # that every change would have to mend; bench/RESULTS.md keeps figures.
    print(f"{output}: {len(page.encode('utf-8')):,} bytes")


if __name__ == "__main__":
    if len(sys.argv) != 8:
        sys.exit(__doc__)
    main(*sys.argv[1:8])
