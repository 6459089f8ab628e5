#!/usr/bin/env python3
"""Reads the walks' screenshots with tesseract.

  ocr.py text IMAGE LANG [WxH+X+Y]      the text read in the image (or the part of it given)
  ocr.py find IMAGE LANG PHRASE [WxH+X+Y]  "X Y": the middle of the phrase's first word, in the
                                        image's pixels (exit 1 when it is not read there)
  ocr.py english IMAGE [WxH+X+Y]        the English texts of the translation table read in a
                                        screen that should be all French (exit 1 when any is)

Screens are read at twice their size: the application's small fonts read far better so.
"""
import glob
import os
import re
import subprocess
import sys
import tempfile
import unicodedata

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def read(image, lang, crop=None, tsv=False):
    with tempfile.TemporaryDirectory() as folder:
        scaled = os.path.join(folder, "scaled.png")
        command = ["convert", image]
        if crop:
            command += ["-crop", crop, "+repage"]
        command += ["-colorspace", "Gray", "-resize", "200%"]
        # Light text on a dark background (the dark appearance) reads better turned over.
        mean = float(subprocess.run(command + ["-format", "%[fx:mean]", "info:"], check=True,
                                    capture_output=True, text=True).stdout)
        subprocess.run(command + (["-negate", "-threshold", "60%"] if mean < 0.5 else []) + [scaled],
                       check=True)
        # One thread: tesseract's own threads wait on each other for minutes when the machine
        # is busy, and one small screen reads as fast on one core.
        out = subprocess.run(["tesseract", scaled, "-", "-l", lang, "--psm", "11" if tsv else "3"]
                             + (["tsv"] if tsv else []),
                             check=True, capture_output=True, text=True,
                             env=dict(os.environ, OMP_THREAD_LIMIT="1")).stdout
    return out


def fold(text):
    text = unicodedata.normalize("NFKC", text).casefold()
    text = text.replace("’", "'").replace("‘", "'").replace("“", '"').replace("”", '"')
    return re.sub(r"\s+", " ", text)


def words(text):
    return re.findall(r"[^\W\d_]+(?:'[^\W\d_]+)?", fold(text))


ROW = re.compile(r'^\{"((?:[^"\\]|\\.)*)",\s*"((?:[^"\\]|\\.)*)"')
# Proper names and words that read the same in both languages never count as English.
NAMES = {"moravela", "final", "cut", "pro", "photos", "fcpxml", "csv", "json", "finder", "mac",
         "macos", "linux", "sha", "ok", "go", "mo", "ko", "gb", "mb", "kb", "tb", "archive",
         "description", "date", "options", "message", "destination", "total", "image",
         "images", "audio", "vidéo", "video", "source", "sources", "type", "format", "version",
         "mode", "stop", "document", "documents", "note", "cache", "index", "media", "rushes",
         "rush", "x", "s", "d"}


def english_fragments():
    """The parts of the table's English texts (between the placeholders) that a French screen
    must not show: two words or more, at least 12 letters, with two words that are neither
    names nor in the French text itself."""
    fragments = set()
    for path in glob.glob(os.path.join(ROOT, "src", "model", "translations", "*rows*.inc")):
        if "counted" in os.path.basename(path) or "display" in os.path.basename(path):
            continue
        for line in open(path, encoding="utf-8"):
            match = ROW.match(line.strip())
            if not match:
                continue
            english, french = (m.replace('\\"', '"').replace("\\n", "\n")
                               for m in match.groups())
            if fold(english) == fold(french):
                continue
            french_words = set(words(french))
            for part in re.split(r"%[@d0-9]+|%\d|\n", english):
                part_words = words(part)
                foreign = [w for w in part_words
                           if w not in french_words and w not in NAMES and len(w) > 2]
                if len(part_words) >= 2 and len("".join(part_words)) >= 12 and len(foreign) >= 2:
                    fragments.add(" ".join(part_words))
    return sorted(fragments)


def main():
    command, image = sys.argv[1], sys.argv[2]
    if command == "text":
        print(read(image, sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None))
        return 0
    if command == "find":
        lang, phrase = sys.argv[3], words(sys.argv[4])
        crop = sys.argv[5] if len(sys.argv) > 5 else None
        dx, dy = (int(v) for v in re.match(r"\d+x\d+\+(\d+)\+(\d+)", crop).groups()) if crop else (0, 0)
        rows = [r.split("\t") for r in read(image, lang, crop, tsv=True).splitlines()[1:]]
        rows = [r for r in rows if len(r) == 12 and r[11].strip()]
        read_words = [(words(r[11]), r) for r in rows]
        flat = [(w, r) for ws, r in read_words for w in ws]
        for i in range(len(flat) - len(phrase) + 1):
            if [w for w, _ in flat[i:i + len(phrase)]] == phrase:
                r = flat[i][1]
                left, top, width, height = (int(v) for v in r[6:10])
                print(dx + (left + width // 2) // 2, dy + (top + height // 2) // 2)
                return 0
        return 1
    if command == "english":
        crop = sys.argv[3] if len(sys.argv) > 3 else None
        screen = " ".join(words(read(image, "fra", crop)))
        if len(screen.split()) < 5:
            print("hardly anything read: " + screen)
            return 1
        # A long text wraps over lines: any four of its words in a row count too.
        padded = " " + screen + " "
        found = []
        for f in english_fragments():
            parts = f.split(" ")
            pieces = [f] + [" ".join(parts[i:i + 4]) for i in range(len(parts) - 3)]
            hit = next((p for p in pieces if " " + p + " " in padded), None)
            if hit:
                found.append(hit if hit == f else hit + "  (of: " + f + ")")
        for f in found:
            print("English on a French screen: " + f)
        return 1 if found else 0
    if command == "fragments":
        print("\n".join(english_fragments()))
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main())
