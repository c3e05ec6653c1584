#!/usr/bin/env python3
"""Writes the installer's licence pages from the About page's own document, so the two never
differ:  licence_text.py SOURCE_DIR VERSION OUT_RU OUT_EN

The documents are the RU_DOC / EN_DOC raw strings of src/app/about_page.cpp, with the
holder and contact of about_page.h. The text goes out as UTF-8 with a byte order mark and
CRLF line ends, which the licence page of a Unicode NSIS installer reads."""
import html
import html.parser
import pathlib
import re
import sys


class TextOf(html.parser.HTMLParser):
    BLOCKS = {"h1", "h2", "p"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts = []

    def handle_starttag(self, tag, attrs):
        if tag == "br":
            self.parts.append("\n")

    def handle_endtag(self, tag):
        if tag in self.BLOCKS:
            self.parts.append("\n\n")

    def handle_data(self, data):
        # Source line breaks inside a paragraph are spaces.
        self.parts.append(re.sub(r"\s+", " ", data))

    def text(self):
        lines = [line.strip() for line in "".join(self.parts).split("\n")]
        return re.sub(r"\n{3,}", "\n\n", "\n".join(lines)).strip() + "\n"


def main():
    src, version, out_ru, out_en = sys.argv[1:5]
    page = pathlib.Path(src, "src/app/about_page.cpp").read_text(encoding="utf-8")
    header = pathlib.Path(src, "src/app/about_page.h").read_text(encoding="utf-8")

    def constant(name):
        m = re.search(r'%s\s*=\s*"([^"]*)"' % name, header)
        if not m:
            sys.exit("licence_text: %s not found in about_page.h" % name)
        return m.group(1)

    holder, mail = constant("RIGHTS_HOLDER"), constant("CONTACT")
    for name, out in (("RU_DOC", out_ru), ("EN_DOC", out_en)):
        m = re.search(r'%s\s*=\s*R"html\((.*?)\)html"' % name, page, re.S)
        if not m:
            sys.exit("licence_text: %s not found in about_page.cpp" % name)
        doc = m.group(1).replace("{HOLDER}", holder).replace("{MAIL}", mail)
        doc = doc.replace("{VERSION}", html.escape(version))
        parser = TextOf()
        parser.feed(doc)
        parser.close()
        text = parser.text()
        if "EULA" not in text:
            sys.exit("licence_text: %s has no licence agreement" % name)
        pathlib.Path(out).write_bytes(b"\xef\xbb\xbf" + text.replace("\n", "\r\n").encode("utf-8"))


main()
