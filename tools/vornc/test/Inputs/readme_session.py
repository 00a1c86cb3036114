# Replays the README's "A graph on four tiles" session in DIR (which holds block.graph) with the
# given vornc first on the PATH, and prints what differs from the README: each `$ ` line of its
# console block is run and its output compared with the lines shown below it, and tile 0's
# listing with the one shown after it. Exits 1 on any difference.
import os
import re
import subprocess
import sys

readme, vornc, folder = sys.argv[1], sys.argv[2], sys.argv[3]
text = open(readme, encoding="utf-8").read()
section = text[text.index("### A graph on four tiles"):]


def block(fence):
    start = section.index(fence) + len(fence)
    return section[start:section.index("```", start)]


environment = dict(os.environ, PATH=os.path.dirname(vornc) + os.pathsep + os.environ["PATH"])


def run(command):
    return subprocess.run(command, shell=True, cwd=folder, env=environment, capture_output=True, text=True).stdout


failed = False
session = block("```console\n").splitlines()[1:]  # without `cd examples/formats`
commands = [i for i, line in enumerate(session) if line.startswith("$ ")] + [len(session)]
for here, after in zip(commands, commands[1:]):
    shown = "".join(line + "\n" for line in session[here + 1:after])
    seen = run(session[here][2:])
    if seen != shown:
        failed = True
        print(f"{session[here]}\n--- the README shows\n{shown}--- the tool prints\n{seen}")
summary = re.search(r"<summary>(\d+) words: the listing of tile 0</summary>\n\n```\n", section)
listing = block(summary.group(0))
seen = run("vornc disasm block/tile-0.img --symbols block/manifest.txt")
if seen != listing:
    failed = True
    print("tile 0's listing differs from the README's")
if int(summary.group(1)) != len(seen.splitlines()):
    failed = True
    print("the README counts the listing's words wrong")
sys.exit(1 if failed else 0)
