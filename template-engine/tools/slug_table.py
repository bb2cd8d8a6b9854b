#!/usr/bin/env python3
"""Writes the transcription table of `slugify` (builtins/data/slug.txt).

The table is data of the source tree, compiled into the program; this script is how it
was made, kept for extending it. It is not part of the build. Run it from the folder
template-engine:

    python3 tools/slug_table.py > builtins/data/slug.txt

Sources: hand-written rows for Latin-1, Greek, Cyrillic, punctuation, symbols and the
Hangul jamo; Latin letters with diacritics reduced to their base letters by canonical
decomposition (Python's unicodedata); character names for emoji; Mandarin readings of the
CJK ideographs and the kana readings from ICU's command-line converter `uconv`
(package icu-devtools), with tone marks removed.
"""

import re
import subprocess
import sys
import unicodedata

entries = {}  # code point -> text ("" for an empty transcription)
runs = {}  # first code point -> list of words (None: absent)


def put(cp, text):
    entries[cp] = text


def put_range(first, texts):
    for i, t in enumerate(texts):
        if t is not None:
            put(first + i, t)


# ---- Latin-1 Supplement: symbols and letters ----
LATIN1_SYMBOLS = {
    0xA0: " ", 0xA1: "!", 0xA2: "c", 0xA3: "GBP", 0xA4: "$", 0xA5: "JPY", 0xA6: "|",
    0xA7: "S", 0xA8: "", 0xA9: "(c)", 0xAA: "a", 0xAB: "<<", 0xAC: "!", 0xAD: "",
    0xAE: "(r)", 0xAF: "-", 0xB0: "deg", 0xB1: "+-", 0xB2: "2", 0xB3: "3", 0xB4: "'",
    0xB5: "u", 0xB6: "P", 0xB7: ".", 0xB8: ",", 0xB9: "1", 0xBA: "o", 0xBB: ">>",
    0xBC: "1/4", 0xBD: "1/2", 0xBE: "3/4", 0xBF: "?", 0xC6: "AE", 0xD0: "D", 0xD7: "x",
    0xD8: "O", 0xDE: "Th", 0xDF: "ss", 0xE6: "ae", 0xF0: "d", 0xF7: "/", 0xF8: "o",
    0xFE: "th",
}
for cp, t in LATIN1_SYMBOLS.items():
    put(cp, t)

# Latin letters that do not decompose to an ASCII letter and marks.
LATIN_SPECIAL = {
    0x0110: "D", 0x0111: "d", 0x0126: "H", 0x0127: "h", 0x0131: "i", 0x0132: "IJ",
    0x0133: "ij", 0x0138: "q", 0x013F: "L", 0x0140: "l", 0x0141: "L", 0x0142: "l",
    0x0149: "'n", 0x014A: "NG", 0x014B: "ng", 0x0152: "OE", 0x0153: "oe", 0x0166: "T",
    0x0167: "t", 0x017F: "s", 0x0180: "b", 0x0181: "B", 0x0186: "O", 0x0189: "D",
    0x018E: "E", 0x018F: "E", 0x0190: "E", 0x0191: "F", 0x0192: "f", 0x0194: "G",
    0x0196: "I", 0x0197: "I", 0x019C: "M", 0x019D: "N", 0x019E: "n", 0x019F: "O",
    0x01A2: "OI", 0x01A3: "oi", 0x01A9: "Sh", 0x01B1: "U", 0x01B7: "Zh", 0x01C4: "DZ",
    0x01C5: "Dz", 0x01C6: "dz", 0x01C7: "LJ", 0x01C8: "Lj", 0x01C9: "lj", 0x01CA: "NJ",
    0x01CB: "Nj", 0x01CC: "nj", 0x01DD: "e", 0x01E4: "G", 0x01E5: "g", 0x01F1: "DZ",
    0x01F2: "Dz", 0x01F3: "dz", 0x021C: "Y", 0x021D: "y", 0x0222: "OU", 0x0223: "ou",
    0x0259: "e", 0x1E9E: "SS",
}

NAME_RE = re.compile(r"^LATIN (CAPITAL|SMALL) LETTER ([A-Z]) WITH ")


def latin_base(cp):
    """The ASCII letters of a Latin letter with diacritics, or None."""
    if cp in LATIN_SPECIAL:
        return LATIN_SPECIAL[cp]
    ch = chr(cp)
    base = "".join(c for c in unicodedata.normalize("NFD", ch) if not unicodedata.combining(c))
    if base and all("A" <= c <= "Z" or "a" <= c <= "z" for c in base):
        return base
    m = NAME_RE.match(unicodedata.name(ch, ""))
    if m:
        return m.group(2) if m.group(1) == "CAPITAL" else m.group(2).lower()
    return None


for first, last in ((0xC0, 0xFF), (0x0100, 0x024F), (0x1E00, 0x1EFF)):
    for cp in range(first, last + 1):
        if cp in entries:
            continue
        t = latin_base(cp)
        if t is not None:
            put(cp, t)

# Spacing modifier letters that stand for punctuation; bare accents add nothing.
put_range(0x02B9, ["'", '"', "'", "'", "'"])
for cp in (0x02C6,):
    put(cp, "^")
for cp in (0x02C7, 0x02D8, 0x02D9, 0x02DA, 0x02DB, 0x02DD):
    put(cp, "")
put(0x02DC, "~")

# Combining marks add nothing: a decomposed letter slugs like the precomposed one.
for cp in range(0x0300, 0x0370):
    put(cp, "")

# ---- Greek ----
GREEK_SMALL = {
    "α": "a", "β": "b", "γ": "g", "δ": "d", "ε": "e", "ζ": "z", "η": "e", "θ": "th",
    "ι": "i", "κ": "k", "λ": "l", "μ": "m", "ν": "n", "ξ": "x", "ο": "o", "π": "p",
    "ρ": "r", "ς": "s", "σ": "s", "τ": "t", "υ": "y", "φ": "ph", "χ": "ch", "ψ": "ps",
    "ω": "o", "ϐ": "b", "ϑ": "th", "ϕ": "ph", "ϖ": "p", "ϰ": "k", "ϱ": "r", "ϲ": "s",
    "ϵ": "e",
}


def greek(cp):
    ch = chr(cp)
    base = "".join(c for c in unicodedata.normalize("NFD", ch) if not unicodedata.combining(c))
    if len(base) != 1:
        return None
    small = base.lower()
    if small not in GREEK_SMALL:
        return None
    t = GREEK_SMALL[small]
    return t.capitalize() if base != small else t


for first, last in ((0x0370, 0x03FF), (0x1F00, 0x1FFF)):
    for cp in range(first, last + 1):
        t = greek(cp)
        if t is not None:
            put(cp, t)
put(0x0387, ".")  # Greek ano teleia
put(0x037E, "?")  # Greek question mark

# ---- Cyrillic ----
CYRILLIC_UPPER = [  # U+0400 to U+042F
    "E", "Yo", "Dj", "Gj", "Ye", "Dz", "I", "Yi", "J", "Lj", "Nj", "C", "Kj", "I", "U", "Dz",
    "A", "B", "V", "G", "D", "E", "Zh", "Z", "I", "Y", "K", "L", "M", "N", "O", "P",
    "R", "S", "T", "U", "F", "Kh", "Ts", "Ch", "Sh", "Shch", "", "Y", "", "E", "Yu", "Ya",
]
put_range(0x0400, CYRILLIC_UPPER)
put_range(0x0430, [t.lower() for t in CYRILLIC_UPPER[16:]])  # U+0430 to U+044F
put_range(0x0450, [t.lower() for t in CYRILLIC_UPPER[:16]])  # U+0450 to U+045F
CYRILLIC_MORE = {
    0x0490: "G", 0x0491: "g", 0x0492: "Gh", 0x0493: "gh", 0x0496: "Zh", 0x0497: "zh",
    0x049A: "Q", 0x049B: "q", 0x04A2: "Ng", 0x04A3: "ng", 0x04AE: "U", 0x04AF: "u",
    0x04B0: "U", 0x04B1: "u", 0x04B2: "Kh", 0x04B3: "kh", 0x04BA: "H", 0x04BB: "h",
    0x04D8: "A", 0x04D9: "a", 0x04E8: "O", 0x04E9: "o",
}
for cp, t in CYRILLIC_MORE.items():
    put(cp, t)
for cp in range(0x04C0, 0x0500):  # letters with diacritics: their base letter's text
    if cp in entries:
        continue
    nfd = unicodedata.normalize("NFD", chr(cp))
    if len(nfd) > 1 and ord(nfd[0]) in entries:
        put(cp, entries[ord(nfd[0])])

# ---- Punctuation and spaces ----
for cp in range(0x2000, 0x200B):
    put(cp, " ")
put_range(0x200B, ["", "", "", "", ""])  # zero-width space, joiners, direction marks
put_range(0x2010, ["-", "-", "-", "-", "--", "--", "||", "_", "'", "'", ",", "'", '"', '"',
                   ",,", '"', "+", "++", "*", "*>", ".", "..", "...", "."])
put_range(0x2028, [" ", " ", "", "", "", "", "", " "])
put_range(0x2030, ["%0", "%00", "'", "''", "'''", "`", "``", "```", "^", "<", ">", "*",
                   "!!", "!?", "-"])
put(0x2044, "/")
put(0x204E, "*")
put(0x205F, " ")
for cp in range(0x2060, 0x2065):
    put(cp, "")
put(0xFEFF, "")  # byte order mark

# Superscripts and subscripts.
put_range(0x2070, ["0", "i", None, None, "4", "5", "6", "7", "8", "9", "+", "-", "=", "(",
                   ")", "n", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "+", "-",
                   "=", "(", ")"])

# Currency signs.
CURRENCY = {
    0x20A0: "ECU", 0x20A1: "CRC", 0x20A2: "Cr", 0x20A3: "FRF", 0x20A4: "L", 0x20A5: "mil",
    0x20A6: "NGN", 0x20A7: "Pts", 0x20A8: "Rs", 0x20A9: "KRW", 0x20AA: "ILS", 0x20AB: "VND",
    0x20AC: "EUR", 0x20AD: "LAK", 0x20AE: "MNT", 0x20AF: "GRD", 0x20B0: "Pf", 0x20B1: "PHP",
    0x20B2: "PYG", 0x20B4: "UAH", 0x20B5: "GHS", 0x20B8: "KZT", 0x20B9: "INR", 0x20BA: "TRY",
    0x20BC: "AZN", 0x20BD: "RUB", 0x20BE: "GEL", 0x20BF: "BTC",
}
for cp, t in CURRENCY.items():
    put(cp, t)

# Letterlike symbols and number forms.
for cp, t in {0x2100: "a/c", 0x2101: "a/s", 0x2103: "C", 0x2105: "c/o", 0x2106: "c/u",
              0x2109: "F", 0x2113: "l", 0x2116: "No", 0x2117: "(p)", 0x211E: "Rx",
              0x2120: "SM", 0x2121: "TEL", 0x2122: "TM", 0x2126: "Ohm", 0x212A: "K",
              0x212B: "A", 0x212E: "e"}.items():
    put(cp, t)
put_range(0x2150, ["1/7", "1/9", "1/10", "1/3", "2/3", "1/5", "2/5", "3/5", "4/5", "1/6",
                   "5/6", "1/8", "3/8", "5/8", "7/8", "1/"])
ROMAN = ["I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X", "XI", "XII", "L", "C",
         "D", "M"]
put_range(0x2160, ROMAN)
put_range(0x2170, [r.lower() for r in ROMAN])

# Arrows and a few operators.
put_range(0x2190, ["<-", "^", "->", "v", "<->", "^v"])
put_range(0x21D0, ["<=", "^", "=>", "v", "<=>"])
for cp, t in {0x2212: "-", 0x2215: "/", 0x2216: "\\", 0x2217: "*", 0x2219: ".",
              0x221E: "inf", 0x2223: "|", 0x2236: ":", 0x223C: "~", 0x2248: "~",
              0x2260: "!=", 0x2261: "==", 0x2264: "<=", 0x2265: ">="}.items():
    put(cp, t)

# Circled numbers.
for i in range(20):
    put(0x2460 + i, "(%d)" % (i + 1))

# CJK punctuation and the ideographic space.
put_range(0x3000, [" ", ",", ".", '"', None, None, None, "0", "<", ">", "<<", ">>", "[",
                   "]", "[", "]", "[", "]", None, None, "[", "]", "[", "]", "[", "]", "[",
                   "]", "~", '"', '"', '"'])

# Full-width forms of ASCII.
for cp in range(0xFF01, 0xFF5F):
    put(cp, chr(cp - 0xFF01 + 0x21))


# ---- Readings from ICU's converter ----
def uconv(transform, chars):
    text = "\n".join(chars) + "\n"
    out = subprocess.run(["uconv", "-f", "utf-8", "-t", "utf-8", "-x", transform],
                         input=text.encode(), capture_output=True, check=True).stdout.decode()
    return out.split("\n")[: len(chars)]


def ascii_word(t):
    return t if t and all(c.isascii() and c.isalpha() for c in t) else None


kana = [cp for cp in list(range(0x3041, 0x3097)) + list(range(0x30A1, 0x30FB))]
for cp, reading in zip(kana, uconv("Hiragana-Latin; Katakana-Latin; Latin-ASCII",
                                   [chr(cp) for cp in kana])):
    word = ascii_word(reading.replace("~", "").replace("'", ""))
    if word is not None:
        put(cp, word)
put(0x30FC, "-")  # the prolonged sound mark

# Hangul jamo: syllables are spelled by their lead, vowel and tail jamo.
LEADS = ["g", "kk", "n", "d", "tt", "r", "m", "b", "pp", "s", "ss", "", "j", "jj", "ch", "k",
         "t", "p", "h"]
VOWELS = ["a", "ae", "ya", "yae", "eo", "e", "yeo", "ye", "o", "wa", "wae", "oe", "yo", "u",
          "wo", "we", "wi", "yu", "eu", "ui", "i"]
TAILS = ["g", "kk", "gs", "n", "nj", "nh", "d", "l", "lg", "lm", "lb", "ls", "lt", "lp", "lh",
         "m", "b", "bs", "s", "ss", "ng", "j", "ch", "k", "t", "p", "h"]
put_range(0x1100, LEADS)
put_range(0x1161, VOWELS)
put_range(0x11A8, TAILS)

# CJK unified ideographs: the Mandarin reading, capitalised, followed by a space.
HAN_FIRST, HAN_LAST = 0x4E00, 0x9FFF
han = [chr(cp) for cp in range(HAN_FIRST, HAN_LAST + 1)]
han_words = []
for reading in uconv("Han-Latin; Latin-ASCII", han):
    word = ascii_word(reading.strip())
    han_words.append(word.capitalize() if word else None)
runs[HAN_FIRST] = han_words

# Emoji: the character's name in lower case, followed by a space; in the face block the
# final word "face" is left out. Long names keep as many whole words as fit 33 characters,
# so that no text is longer than 34.


def short_name(name):
    words = name.lower().replace("-", " ").split()
    kept = []
    for w in words:
        if len(" ".join(kept + [w])) > 33:
            break
        kept.append(w)
    return "_".join(kept)


for first, last in ((0x1F300, 0x1F5FF), (0x1F600, 0x1F64F), (0x1F680, 0x1F6FF),
                    (0x1F900, 0x1F9E6)):
    words = []
    for cp in range(first, last + 1):
        name = unicodedata.name(chr(cp), "")
        if first == 0x1F600 and name.endswith(" FACE"):
            name = name[: -len(" FACE")]
        words.append(short_name(name) if name else None)
    runs[first] = words


# ---- Output ----
def escape(t):
    return t.replace("\\", "\\\\").replace(" ", "\\s")


print("""# The transcription table of slugify: non-ASCII code points and their ASCII texts.
# Made by tools/slug_table.py (see there for the sources); edit either, keeping them in step.
#
# Lines, in code point order:
#   XXXX=TEXT      the code point (hex) and its text, to the end of the line; "\\s" stands
#                  for a space and "\\\\" for a backslash. "XXXX=" alone: an empty text
#                  (the character adds nothing).
#   XXXX: W W ...  consecutive code points from XXXX, one word each; the text is the word
#                  with every "_" made a space, followed by one space. The word "-" leaves
#                  its code point out.
# Code points not listed have no transcription. Hangul syllables are spelled by their
# jamo (U+1100 to U+11FF).""")
items = sorted(list(entries.items()) + [(cp, None) for cp in runs])
for cp, text in items:
    if text is not None:
        print("%04X=%s" % (cp, escape(text)))
        continue
    words = runs[cp]
    for i in range(0, len(words), 16):
        print("%04X: %s" % (cp + i, " ".join(w if w is not None else "-" for w in words[i:i + 16])))
