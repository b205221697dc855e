#!/usr/bin/env python3
"""Scores other CW decoders on the automatic mode's family recordings.

    AUTO_CER_WRITE=DIR build/release/bench/auto_cer 0 SEED > DIR/auto_cer.txt
    scripts/compare_decoders.py DIR

auto_cer writes each family recording as raw unsigned 8-bit samples with the text sent beside
it, and prints its own CER for each in the same order. This runs multimon-ng (MORSE_CW, through
sox at 22050 Hz, 6 dB down so that nothing clips) and morse2ascii on the same files, scores them as auto_cer does (blanks folded,
edit distance over the text's length, capped at 1; the neighbour's text is as right as the
wanted one), and prints the mean CER per family beside keldora's. A decoder that is not
installed is left out.
"""
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile


def normalise(text):
    return " ".join(text.upper().split())


def cer(decoded, sent):
    a, b = normalise(decoded), normalise(sent)
    if not b:
        return 0.0 if not a else 1.0
    row = list(range(len(b) + 1))
    for i in range(1, len(a) + 1):
        diagonal, row[0] = row[0], i
        for j in range(1, len(b) + 1):
            above = row[j]
            row[j] = min(row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1]))
            diagonal = above
    return min(1.0, row[len(b)] / len(b))


def sox_to(raw, rate, args, out):
    subprocess.run(["sox", "-v", "0.5", "-t", "raw", "-e", "unsigned", "-b", "8", "-r", str(rate), "-c", "1",
                    raw] + args + [out], check=True, stderr=subprocess.DEVNULL)


def multimon(raw, rate, scratch):
    pcm = os.path.join(scratch, "in.s16")
    sox_to(raw, rate, ["-t", "raw", "-e", "signed", "-b", "16", "-r", "22050", "-c", "1"], pcm)
    with open(pcm, "rb") as f:
        out = subprocess.run(["multimon-ng", "-q", "-a", "MORSE_CW", "-t", "raw", "-"], stdin=f,
                             capture_output=True, text=True, errors="replace").stdout
    return out


def morse2ascii(raw, rate, scratch):
    wav = os.path.join(scratch, "in.wav")
    sox_to(raw, rate, ["-b", "16"], wav)
    out = subprocess.run(["morse2ascii", wav], capture_output=True, text=True,
                         errors="replace").stdout
    # The decoded text follows its heading.
    return out.split("decoded morse data:", 1)[-1]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: compare_decoders.py DIR (written by auto_cer with AUTO_CER_WRITE=DIR)")
    folder = sys.argv[1]
    stems = sorted(f[:-3] for f in os.listdir(folder) if f.endswith(".u8"))
    if not stems:
        sys.exit(f"compare_decoders.py: no recordings in {folder}")
    decoders = [(name, run) for name, run, tool in
                [("multimon-ng", multimon, "multimon-ng"), ("morse2ascii", morse2ascii,
                                                            "morse2ascii")]
                if shutil.which(tool) and shutil.which("sox")]
    ours = []
    log = os.path.join(folder, "auto_cer.txt")
    if os.path.exists(log):
        text = open(log).read().split("mean CER per family")[0]
        ours = [float(m.group(1)) for m in re.finditer(r"^\S+\s+\d+\s+[\d.]+\s+-?[\d.]+ \|\s+([\d.]+)",
                                                       text, re.M)]
    if ours and len(ours) != len(stems):
        print(f"note: {len(ours)} keldora figures for {len(stems)} recordings; left out",
              file=sys.stderr)
        ours = []
    sums = collections.defaultdict(lambda: collections.defaultdict(list))
    order = []
    with tempfile.TemporaryDirectory() as scratch:
        for k, stem in enumerate(stems):
            family, rate = re.match(r"\d+_(.+)_(\d+)$", stem).groups()
            if family not in order:
                order.append(family)
            path = os.path.join(folder, stem)
            sent = [open(path + ".txt").read()]
            if os.path.exists(path + ".alt.txt"):
                sent.append(open(path + ".alt.txt").read())
            if ours:
                sums[family]["keldora --auto"].append(ours[k])
            for name, run in decoders:
                decoded = run(path + ".u8", int(rate), scratch)
                sums[family][name].append(min(cer(decoded, s) for s in sent))
            print(f"\r{k + 1}/{len(stems)}", end="", file=sys.stderr, flush=True)
    print(file=sys.stderr)
    names = (["keldora --auto"] if ours else []) + [n for n, _ in decoders]
    print("| family | " + " | ".join(names) + " |")
    print("|---|" + "---|" * len(names))
    for family in order:
        cells = []
        for name in names:
            values = sums[family][name]
            cells.append(f"{sum(values) / len(values):.3f}" if values else "-")
        print(f"| {family.replace('_', '/')} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
