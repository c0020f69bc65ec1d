"""Puts the page together: the template with its style sheet, the converter's
JavaScript glue, its WebAssembly (as base64 text) and the page's own script
written into it, so that the page is one file that fetches nothing.

    python3 inline.py TEMPLATE STYLE MODULE WASM SCRIPT OUTPUT
"""
import base64
import sys


def read(path):
    with open(path, encoding="utf-8") as file:
        return file.read()


def main(template, style, module, wasm, script, output):
    with open(wasm, "rb") as file:
        wasm_text = base64.b64encode(file.read()).decode("ascii")
    parts = {
        "/*STYLE*/": read(style),
        "/*MODULE*/": read(module),
        "/*WASM*/": wasm_text,
        "/*SCRIPT*/": read(script),
    }
    page = read(template)
    for mark, text in parts.items():
        if page.count(mark) != 1:
            sys.exit(f"inline.py: {template} must hold {mark} once")
        # Inside a <script> element, "</script" would end it early.
        page = page.replace(mark, text.replace("</script", "<\\/script"))
    with open(output, "w", encoding="utf-8", newline="\n") as file:
        file.write(page)


if __name__ == "__main__":
    if len(sys.argv) != 7:
        sys.exit(__doc__)
    main(*sys.argv[1:])
