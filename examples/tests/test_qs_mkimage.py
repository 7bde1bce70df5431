#!/usr/bin/env python3
"""The sample client judged by the tools of the field.

Both variants of a small generated tree are read back by isoinfo (Joliet listing), xorriso and,
for the UDF bridge, udfinfo; progress on a standard error that is no terminal is one plain line
per phase; an existing image is refused without -f and replaced with it; a Ctrl-C during the
write leaves no image behind. Usage: test_qs_mkimage.py QS_MKIMAGE
"""
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("failed: " + what, file=sys.stderr)


# No image of these trees comes near this size: a client that writes past it has run away, and the
# limit stops it before it fills the disk.
FILE_SIZE_LIMIT = 512 << 20


def limit_file_size():
    resource.setrlimit(resource.RLIMIT_FSIZE, (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT))


def run(args, **kwargs):
    kwargs.setdefault("encoding", "utf-8")
    return subprocess.run(args, capture_output=True, errors="replace", preexec_fn=limit_file_size, **kwargs)


def joliet_names(listing):
    # Files carry the version ";1" in the Joliet tree.
    return {line[:-2] if line.endswith(";1") else line for line in listing.splitlines()}


def make_tree(root):
    files = {
        "readme.txt": b"a sample tree\n",
        "empty.dat": b"",
        "docs/a long file name.text": os.urandom(3000),
        "docs/deep/deeper/block.bin": os.urandom(2048 * 5),
        "Ünïcødé/naïve.txt": "ü".encode() * 100,
    }
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)
    os.makedirs(os.path.join(root, "empty folder"))
    return files


PHASES = ("formatting", "mounting", "planning", "writing", "closing", "verifying")


def check_progress_lines(stderr, expected, what):
    """Standard error that is no terminal: only "PHASE N%" lines, one per phase as it ends, each
    complete phase at 100%, no carriage return and no phase twice in a row."""
    check("\r" not in stderr, what + ": no carriage return on a pipe: " + repr(stderr[:200]))
    lines = [line for line in stderr.splitlines() if line]
    shape = [re.fullmatch(r"([a-z]+) (\d{1,3})%", line) for line in lines]
    check(lines and all(shape), what + ": every line is one phase and its percent: " + repr(lines))
    phases = [m.group(1) for m in shape if m]
    check(all(p in PHASES for p in phases), what + ": the phases are named: " + repr(phases))
    check(all(m.group(2) == "100" for m in shape if m), what + ": a phase that ended is at 100%: " + repr(lines))
    check(all(a != b for a, b in zip(phases, phases[1:])), what + ": one line per phase: " + repr(phases))
    for phase in expected:
        check(phase in phases, what + ": the %s phase is shown: %r" % (phase, phases))
    check(phases.index("planning") < phases.index("writing") if {"planning", "writing"} <= set(phases) else False,
          what + ": planning comes before writing: " + repr(phases))


def main():
    client = sys.argv[1]
    scratch = tempfile.mkdtemp(prefix="qs_mkimage_")
    try:
        tree = os.path.join(scratch, "tree")
        files = make_tree(tree)

        # ISO 9660 + Joliet.
        joliet = os.path.join(scratch, "joliet.iso")
        made = run([client, "--label", "SAMPLE", tree, joliet])
        check(made.returncode == 0, "the Joliet image is made: " + made.stderr)
        check("%" in made.stderr, "progress goes to standard error")
        check_progress_lines(made.stderr, ("planning", "writing"), "the Joliet image's progress")
        # isoinfo knows no UTF-8 output; every name of the tree is Latin-1.
        listing = run(["isoinfo", "-J", "-j", "iso8859-1", "-f", "-i", joliet], encoding="latin-1")
        check(listing.returncode == 0, "isoinfo reads the Joliet image")
        names = joliet_names(listing.stdout)
        for name in files:
            check("/" + name in names, "isoinfo -J lists /" + name)
        long_listing = run(["isoinfo", "-J", "-l", "-i", joliet])
        check("block.bin" in long_listing.stdout, "isoinfo -J -l shows the files")
        found = run(["xorriso", "-indev", joliet, "-find", "/", "-type", "f"])
        check(found.returncode == 0, "xorriso reads the Joliet image: " + found.stderr[-300:])
        check("'/docs/deep/deeper/block.bin'" in found.stdout, "xorriso finds the deep file")
        extracted = os.path.join(scratch, "joliet.out")
        got = run(["xorriso", "-osirrox", "on", "-indev", joliet, "-extract", "/docs", extracted])
        check(got.returncode == 0, "xorriso extracts the image")
        with open(os.path.join(extracted, "deep", "deeper", "block.bin"), "rb") as back:
            check(back.read() == files["docs/deep/deeper/block.bin"], "a file's bytes come back")

        # ISO 9660 + UDF bridge.
        bridge = os.path.join(scratch, "bridge.iso")
        made = run([client, "--udf", "--verify", tree, bridge])
        check(made.returncode == 0, "the UDF bridge image is made: " + made.stderr)
        check_progress_lines(made.stderr, ("planning", "writing", "verifying"), "the verified bridge image's progress")
        info = run(["udfinfo", bridge])
        check(info.returncode == 0, "udfinfo reads the bridge image: " + info.stderr)
        check("label=tree" in info.stdout, "the UDF label is the folder's name: " + info.stdout)
        check(run(["isoinfo", "-f", "-i", bridge]).returncode == 0, "isoinfo reads the bridge image")
        found = run(["xorriso", "-indev", bridge, "-find", "/", "-type", "f"])
        check(found.returncode == 0 and "BLOCK.BIN" in found.stdout.upper(),
              "xorriso reads the bridge image's ISO 9660 tree")

        # An existing image needs -f.
        before = os.stat(joliet)
        refused = run([client, tree, joliet])
        check(refused.returncode != 0, "an existing image is refused without -f")
        check("-f" in refused.stderr, "the refusal names -f: " + refused.stderr)
        after = os.stat(joliet)
        check((before.st_size, before.st_mtime_ns) == (after.st_size, after.st_mtime_ns),
              "the refused image is left as it was")
        replaced = run([client, "-f", "--udf", tree, joliet])
        check(replaced.returncode == 0, "-f replaces the image")
        check(run(["udfinfo", joliet]).returncode == 0, "the replaced image is the new variant")

        # Ctrl-C while writing: the write is cancelled and the partial image removed.
        big = os.path.join(scratch, "big")
        os.makedirs(big)
        for i in range(16):
            with open(os.path.join(big, "part%02d.bin" % i), "wb") as out:
                out.write(os.urandom(4 << 20))
        cancelled = os.path.join(scratch, "cancelled.iso")
        process = subprocess.Popen([client, big, cancelled], stderr=subprocess.PIPE, preexec_fn=limit_file_size)
        # The first percent shows that the handler is in place and the work under way.
        while True:
            byte = process.stderr.read(1)
            if not byte or byte == b"%":
                break
        process.send_signal(signal.SIGINT)
        rest = process.stderr.read().decode(errors="replace")
        code = process.wait()
        check(code == 130, "a cancel ends with status 130, not %d: %s" % (code, rest))
        check("-97120" in rest, "the cancel prints its status: " + rest)
        check(not os.path.exists(cancelled), "a cancelled write leaves no image")

        # A folder that does not exist is refused with its reason.
        missing = run([client, os.path.join(scratch, "nothing"), os.path.join(scratch, "n.iso")])
        check(missing.returncode != 0 and "not a folder" in missing.stderr, "a missing folder is refused")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
