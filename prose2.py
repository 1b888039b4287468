import re, sys
limit, piece = int(sys.argv[1]), sys.argv[2:] == ["piece"]
ansi = re.compile(r"\x1b\[[0-9;]*m")
cjk = re.compile(r"[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]")
paragraphs, lines = [], []
def end_paragraph():
    text = ""
    for line in lines:
        if text[-1:].isascii() and text[-1:].isalnum() and line[0].isascii() and line[0].isalnum():
            text += " "
        text += line
    lines.clear()
    text = text.removeprefix("* ")
    # Prose: mostly Chinese, ending as a sentence ends; no commands, menus or verse.
    if len(text) >= 30 and text[-1] in "。！？”」）…" and not text.startswith("-") \
            and len(cjk.findall(text)) >= 0.8 * len(text.replace(" ", "")):
        paragraphs.append(text)
for raw in open("/usr/share/games/fortunes/chinese", encoding="utf-8"):
    line = ansi.sub("", raw).strip()
    if line == "%" or line.startswith("-- ") or not line:
        end_paragraph()
    else:
        lines.append(line)
end_paragraph()
out, total, i = [], 0, 0
while total + len(paragraphs[i % len(paragraphs)]) <= limit:
    out.append(paragraphs[i % len(paragraphs)])
    total += len(out[-1])
    i += 1
print(" ".join(out) if piece else "\n\n".join(out))
