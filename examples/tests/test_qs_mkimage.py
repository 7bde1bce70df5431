#!/usr/bin/env python3
"""The sample client judged by the tools of the field.

Both variants of a small generated tree are read back by isoinfo (Joliet listing), xorriso and,
for the UDF bridge, udfinfo; progress on a standard error that is no terminal is one plain line
per phase; an existing image is refused without -f and replaced with it; a Ctrl-C during the
write leaves no image behind. With -f, a run that fails or is cancelled leaves the old image byte
for byte; what cannot be read is named with its reason before anything is planned (run as an
unprivileged user when the test runs as root); special files and the image itself are left out
with a warning each. An existing IMAGE that is no regular file is never replaced; SIGINT, SIGTERM
and SIGHUP end a run with 128 + the signal's number and SIGKILL leaves nothing either; a full file
system is named as the reason; labels are checked and read back by iso-info and udfinfo. The
tmpfs cases need root (to mount). Usage: test_qs_mkimage.py QS_MKIMAGE
"""
import contextlib
import os
import re
import resource
import socket
import stat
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


def limit_file_size_to(limit):
    """A write past `limit` fails with EFBIG instead of ending the process."""
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


def read_bytes(path):
    """The file's bytes, or None when it is gone."""
    try:
        with open(path, "rb") as source:
            return source.read()
    except FileNotFoundError:
        return None


def leftovers(folder, keep):
    """Files in `folder` other than `keep`: a partial image that was not removed."""
    return sorted(set(os.listdir(folder)) - set(keep))


def unprivileged_prefix():
    """A command prefix that runs the client as a user refused by permissions: none when the test is
    not root; as root, root without the capabilities that pass over permissions (so the client is
    reached wherever the build tree lies), else su to nobody; None when neither works."""
    if os.geteuid() != 0:
        return []
    candidates = []
    if shutil.which("setpriv"):
        candidates.append(["setpriv", "--inh-caps=-dac_override,-dac_read_search",
                           "--bounding-set=-dac_override,-dac_read_search"])
    if shutil.which("su"):
        candidates.append(["su", "nobody", "-s", "/bin/sh", "-c", '"$0" "$@"'])
    with tempfile.TemporaryDirectory() as folder:
        os.chmod(folder, 0o755)
        locked = os.path.join(folder, "locked")
        with open(locked, "w") as data:
            data.write("locked\n")
        os.chmod(locked, 0)
        for prefix in candidates:
            probe = subprocess.run(prefix + ["/bin/sh", "-c", 'test ! -r "$0"', locked], capture_output=True)
            if probe.returncode == 0:
                return prefix
    return None


def before_planning(stderr):
    """Nothing of the library's work was shown: the refusal came first."""
    return not any(phase in stderr for phase in PHASES)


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


PHASES = ("formatting", "mounting", "planning", "writing", "closing", "verifying", "syncing")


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
    client = os.path.abspath(sys.argv[1])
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

        check_replacement_keeps_old_image(client, scratch, tree, big)
        check_refusals_before_planning(client, scratch)
        check_unreadable_entries(client, scratch)
        check_left_out_entries(client, scratch)
        check_image_inside_its_folder(client, scratch)
        check_long_joliet_names(client, scratch)
        check_backslash_names(client, scratch)
        check_irregular_targets(client, scratch, tree)
        check_signals(client, scratch, big)
        check_labels(client, scratch)
        check_full_file_system(client, scratch)
        check_full_ext4(client, scratch)
        check_full_ext4(client, scratch, "ext2")
        check_image_that_fits_its_disk(client, scratch)
        check_shrinking_source(client, scratch, big)
        check_hard_link_of_replaced_image(client, scratch)
        check_proc_files(client, scratch)
        check_counts_only_with_an_image(client, scratch)
        check_printed_names(client, scratch)
        check_label_in_every_descriptor(client, scratch)
        check_deep_tree(client, scratch)
        check_folder_paths_as_resolved(client, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("%d failed" % len(failures))
    return 1 if failures else 0


def check_replacement_keeps_old_image(client, scratch, tree, big):
    """-f writes beside IMAGE: a run that fails while writing, or is cancelled, leaves the old
    image byte for byte and no other file behind."""
    folder = os.path.join(scratch, "replace")
    os.makedirs(folder)
    old = os.path.join(folder, "old.iso")
    made = run([client, tree, old])
    check(made.returncode == 0, "the image to replace is made: " + made.stderr)
    original = read_bytes(old)

    # The write fails: the new image grows past the file-size limit.
    failed = subprocess.run([client, "-f", big, old], capture_output=True, encoding="utf-8", errors="replace",
                            preexec_fn=limit_file_size_to(len(original) + (1 << 20)))
    check(failed.returncode == 1, "a write past the file-size limit fails: %d %s" % (failed.returncode, failed.stderr))
    check("writing" in failed.stderr or "cannot write" in failed.stderr,
          "the failure comes while writing: " + failed.stderr)
    check("cannot write the image: File too large" in failed.stderr,
          "the failure gives the system's reason: " + failed.stderr)
    check(read_bytes(old) == original, "a failed -f run leaves the old image byte for byte")
    check(leftovers(folder, ["old.iso"]) == [], "a failed run leaves no partial image: %r" % os.listdir(folder))

    # Ctrl-C while writing.
    process = subprocess.Popen([client, "-f", big, old], stderr=subprocess.PIPE, preexec_fn=limit_file_size)
    while True:
        byte = process.stderr.read(1)
        if not byte or byte == b"%":
            break
    process.send_signal(signal.SIGINT)
    rest = process.stderr.read().decode(errors="replace")
    code = process.wait()
    check(code == 130, "a cancelled -f run ends with status 130, not %d: %s" % (code, rest))
    check(read_bytes(old) == original, "a cancelled -f run leaves the old image byte for byte")
    check(leftovers(folder, ["old.iso"]) == [], "a cancelled run leaves no partial image: %r" % os.listdir(folder))

    # A run that succeeds replaces it, and leaves only the image.
    replaced = run([client, "-f", "--udf", tree, old])
    check(replaced.returncode == 0 and read_bytes(old) != original, "-f replaces the image: " + replaced.stderr)
    check(leftovers(folder, ["old.iso"]) == [], "a replacing run leaves only the image: %r" % os.listdir(folder))


def check_refusals_before_planning(client, scratch):
    """A missing folder to image, a missing output folder or one that is a file fail by path
    and reason before the library plans anything."""
    tree = os.path.join(scratch, "small")
    os.makedirs(tree)
    with open(os.path.join(tree, "a.txt"), "w") as out:
        out.write("a\n")
    plain = os.path.join(scratch, "plain.txt")
    with open(plain, "w") as out:
        out.write("not a folder\n")
    cases = [
        ([os.path.join(scratch, "nothing"), os.path.join(scratch, "n.iso")],
         os.path.join(scratch, "nothing") + " is not a folder: No such file or directory"),
        ([plain, os.path.join(scratch, "p.iso")], plain + " is not a folder: Not a directory"),
        ([tree, os.path.join(scratch, "missing", "x.iso")],
         "cannot write into " + os.path.join(scratch, "missing") + ": No such file or directory"),
        ([tree, os.path.join(plain, "x.iso")], "cannot write into " + plain + ": Not a directory"),
    ]
    for args, message in cases:
        refused = run([client] + args)
        check(refused.returncode == 1 and message in refused.stderr,
              "refused with %r: %d %s" % (message, refused.returncode, refused.stderr))
        check(before_planning(refused.stderr), "refused before planning: " + refused.stderr)


def check_unreadable_entries(client, scratch):
    """A file and a folder the user cannot read are named with the reason, before planning; a
    read-only output folder is refused by path and reason. Needs an unprivileged user."""
    prefix = unprivileged_prefix()
    if prefix is None:
        print("skipped: the unreadable-entry cases need an unprivileged user (no setpriv or su to nobody)")
        return
    shared = os.path.join(scratch, "shared")
    tree = os.path.join(shared, "tree")
    out = os.path.join(shared, "out")
    read_only = os.path.join(shared, "read-only")
    os.makedirs(os.path.join(tree, "open", "deeper"))
    os.makedirs(os.path.join(tree, "locked"))
    os.makedirs(out)
    os.makedirs(read_only)
    for name in ("open/deeper/ok.txt", "locked/inside.txt", "open/secret.txt"):
        with open(os.path.join(tree, name), "w") as data:
            data.write(name + "\n")
    os.chmod(os.path.join(tree, "open", "secret.txt"), 0)
    os.chmod(os.path.join(tree, "locked"), 0)
    os.chmod(out, 0o777)
    os.chmod(read_only, 0o555)
    for folder in (scratch, shared):
        os.chmod(folder, 0o755)

    image = os.path.join(out, "tree.iso")
    refused = run(prefix + [client, tree, image])
    check(refused.returncode == 1, "an unreadable entry fails the image: " + refused.stderr)
    for path in ("open/secret.txt", "locked"):
        message = "cannot read %s: Permission denied" % os.path.join(tree, path)
        check(message in refused.stderr, "the failure names %s and its reason: %s" % (path, refused.stderr))
    check("ok.txt" not in refused.stderr, "a readable file is not named: " + refused.stderr)
    check(before_planning(refused.stderr), "unreadable entries are found before planning: " + refused.stderr)
    check(os.listdir(out) == [], "no image and no partial file is left: %r" % os.listdir(out))

    os.chmod(os.path.join(tree, "open", "secret.txt"), 0o644)
    os.chmod(os.path.join(tree, "locked"), 0o755)
    refused = run(prefix + [client, tree, os.path.join(read_only, "x.iso")])
    check(refused.returncode == 1 and ("cannot write into %s: Permission denied" % read_only) in refused.stderr,
          "a read-only output folder is refused by path and reason: " + refused.stderr)
    check(before_planning(refused.stderr), "a read-only output folder is refused before planning: " + refused.stderr)
    made = run(prefix + [client, tree, image])
    check(made.returncode == 0, "the readable tree images as the unprivileged user: " + made.stderr)


def check_left_out_entries(client, scratch):
    """A FIFO, a socket and (as root) a device node are left out with a warning each and a count;
    the add never waits on the FIFO."""
    tree = os.path.join(scratch, "special")
    os.makedirs(tree)
    with open(os.path.join(tree, "kept.txt"), "w") as out:
        out.write("kept\n")
    os.mkfifo(os.path.join(tree, "fifo"))
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(os.path.join(tree, "socket"))
    expected = {"fifo": "it is a FIFO", "socket": "it is a socket"}
    if os.geteuid() == 0:
        os.mknod(os.path.join(tree, "null"), 0o644 | stat.S_IFCHR, os.makedev(1, 3))
        expected["null"] = "it is a character device"
    for variant in ([], ["--udf"]):
        image = os.path.join(scratch, "special%s.iso" % len(variant))
        try:
            made = run([client] + variant + [tree, image], timeout=30)
        except subprocess.TimeoutExpired:
            check(False, "the add of a folder with a FIFO ends (%r)" % variant)
            continue
        check(made.returncode == 0, "a folder with special files images (%r): %s" % (variant, made.stderr))
        for name, reason in expected.items():
            line = "warning: %s left out: %s" % (os.path.join(tree, name), reason)
            check(line in made.stderr, "the warning %r is shown: %s" % (line, made.stderr))
        check("%d entries left out" % len(expected) in made.stderr, "the warnings are counted: " + made.stderr)
        found = run(["xorriso", "-indev", image, "-find", "/"])
        names = {line.strip("'").lstrip("/").split(";")[0].lower() for line in found.stdout.splitlines()}
        check("kept.txt" in names, "the regular file is in the image: %r" % sorted(names))
        check(not names & set(expected), "no special file is in the image: %r" % sorted(names))
    listener.close()


def check_image_inside_its_folder(client, scratch):
    """An image made inside the folder it images holds neither itself nor, with -f, the image it
    replaces; either way the image is named once and counted once."""
    tree = os.path.join(scratch, "self")
    os.makedirs(tree)
    with open(os.path.join(tree, "data.txt"), "w") as out:
        out.write("data\n")
    image = os.path.join(tree, "self.iso")
    for args in ([], ["-f"]):
        made = run([client] + args + [tree, image])
        check(made.returncode == 0, "an image inside its folder is made %r: %s" % (args, made.stderr))
        reason = "it is the image being replaced" if args else "it is the image being made"
        check("warning: %s left out: %s" % (image, reason) in made.stderr,
              "the image itself is named as left out: " + made.stderr)
        check(made.stderr.count(image) == 1 and "1 entry left out" in made.stderr,
              "the image is named and counted once %r: %s" % (args, made.stderr))
        listing = run(["isoinfo", "-J", "-f", "-i", image])
        names = joliet_names(listing.stdout)
        check(names == {"/data.txt"}, "the image holds only the folder's file: %r" % sorted(names))
        check(sorted(os.listdir(tree)) == ["data.txt", "self.iso"], "nothing else is left: %r" % os.listdir(tree))


def check_long_joliet_names(client, scratch):
    """Names of 100 and 200 characters fit a Joliet image, and one of 255 bytes a bridge image: the
    client turns on name truncation, and the cut names stay unique."""
    tree = os.path.join(scratch, "long")
    os.makedirs(tree)
    names = ["a" * 100 + ".txt", "b" * 200 + ".txt", "b" * 199 + "c.txt"]
    for name in names:
        with open(os.path.join(tree, name), "w") as out:
            out.write(name[-5:] + "\n")
    image = os.path.join(scratch, "long.iso")
    made = run([client, tree, image])
    check(made.returncode == 0, "a Joliet image of long names is made: " + made.stderr)
    listing = run(["isoinfo", "-J", "-f", "-i", image])
    found = joliet_names(listing.stdout)
    check(len(found) == len(names), "every long name has an entry of its own: %r" % sorted(found))
    check("/" + names[0] in found, "a name of 104 characters is kept whole: %r" % sorted(found))

    # A 255-byte name (Linux allows it; UDF records hold 254) in a bridge image.
    longest = os.path.join(scratch, "longest")
    os.makedirs(longest)
    with open(os.path.join(longest, "d" * 251 + ".txt"), "w") as out:
        out.write("longest\n")
    bridge = os.path.join(scratch, "longest.iso")
    made = run([client, "--udf", longest, bridge])
    check(made.returncode == 0, "a bridge image of a 255-byte name is made: " + made.stderr)
    info = run(["udfinfo", bridge])
    check(info.returncode == 0 and "numfiles=1" in info.stdout, "udfinfo counts its file: " + info.stdout[-300:])



def check_backslash_names(client, scratch):
    """A backslash is a character of a Linux name: a file a\\b.txt and a folder x\\y are imaged as
    those names (no folder a or x is made up), verified, and read back byte for byte from the
    Joliet tree by xorriso and from the bridge's UDF tree by 7z (its ISO 9660 names are legal
    8.3 forms)."""
    tree = os.path.join(scratch, "backslash")
    files = {"a\\b.txt": b"named a backslash b\n", "x\\y/in.txt": b"in a folder named x backslash y\n"}
    for name, data in files.items():
        os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
        with open(os.path.join(tree, name), "wb") as out:
            out.write(data)
    for variant, options in (("joliet", []), ("bridge", ["--udf"])):
        image = os.path.join(scratch, "backslash-%s.iso" % variant)
        made = run([client, "--verify"] + options + [tree, image])
        check(made.returncode == 0, "the %s image of backslash names is made and verified: %s" % (variant, made.stderr))
        extracted = os.path.join(scratch, "backslash-%s.out" % variant)
        if variant == "joliet":
            found = run(["xorriso", "-indev", image, "-find", "/", "-type", "f"])
            listed = found.stdout
            for name in files:
                check("'/%s'" % name in listed, "xorriso finds /%s in the Joliet image: %s" % (name, listed))
            got = run(["xorriso", "-osirrox", "on", "-indev", image, "-extract", "/", extracted])
        else:
            listed = run(["7z", "l", "-tudf", image]).stdout
            for name in files:
                check(" " + name + "\n" in listed, "7z finds %s in the UDF tree: %s" % (name, listed[-600:]))
            got = run(["7z", "x", "-tudf", "-o" + extracted, image])
        check(got.returncode == 0, "the %s image is extracted: %s" % (variant, got.stderr[-300:]))
        top = sorted(os.listdir(extracted)) if os.path.isdir(extracted) else []
        check(top == ["a\\b.txt", "x\\y"], "no folder is made up from a name in the %s image: %r" % (variant, top))
        for name, data in files.items():
            path = os.path.join(extracted, name)
            check(os.path.isfile(path) and read_bytes(path) == data,
                  "the bytes of %s come back from the %s image" % (name, variant))


def wait_for_writing(process):
    """Reads standard error up to the end of the planning phase: the write is under way. Returns what
    was read."""
    seen = b""
    while b"planning 100%" not in seen:
        byte = process.stderr.read(1)
        if not byte:
            break
        seen += byte
    return seen.decode(errors="replace")


def signal_while_writing(args, number):
    """Runs the client and sends it signal `number` once it writes (stopped around the sending, so
    that the signal lands in the write, wherever the write got to). Returns (exit status, stderr)."""
    process = subprocess.Popen(args, stderr=subprocess.PIPE, preexec_fn=limit_file_size)
    seen = wait_for_writing(process)
    os.kill(process.pid, signal.SIGSTOP)
    os.kill(process.pid, number)
    os.kill(process.pid, signal.SIGCONT)
    rest = process.stderr.read().decode(errors="replace")
    return process.wait(), seen + rest


@contextlib.contextmanager
def private_tmpfs(path, size):
    """A tmpfs of `size` mounted at `path` for the block's time (None when it cannot be mounted)."""
    os.makedirs(path)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0755" % size, "tmpfs", path],
                             capture_output=True, encoding="utf-8", errors="replace")
    check(mounted.returncode == 0, "a tmpfs is mounted at %s (the case needs root): %s" % (path, mounted.stderr))
    try:
        yield path if mounted.returncode == 0 else None
    finally:
        if mounted.returncode == 0 and subprocess.run(["umount", path]).returncode != 0:
            subprocess.run(["umount", "-l", path])


def check_irregular_targets(client, scratch, tree):
    """An IMAGE that exists and is no regular file is never replaced, with -f or without: the run is
    refused before planning, naming IMAGE, and a FIFO is never opened (the run would wait). A
    regular file is replaced with -f."""
    folder = os.path.join(scratch, "targets")
    os.makedirs(folder)
    kept = os.path.join(folder, "kept.iso")
    with open(kept, "wb") as out:
        out.write(b"not an image\n")
    makers = {
        "fifo": (os.mkfifo, stat.S_ISFIFO, "a FIFO"),
        "link": (lambda path: os.symlink("kept.iso", path), stat.S_ISLNK, "a symbolic link"),
    }
    if os.geteuid() == 0:
        # The numbers of /dev/null, in a private folder: a replaced node harms nothing.
        makers["node"] = (lambda path: os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3)), stat.S_ISCHR,
                          "a character device")
    for name, (make, kind, what) in makers.items():
        target = os.path.join(folder, name)
        make(target)
        for force in ([], ["-f"]):
            try:
                refused = run([client] + force + [tree, target], timeout=30)
            except subprocess.TimeoutExpired:
                check(False, "a run onto %s %r ends" % (what, force))
                continue
            message = "%s is not a regular file (it is %s)" % (target, what)
            check(refused.returncode == 1 and message in refused.stderr,
                  "%s %r is refused with %r: %d %s" % (name, force, message, refused.returncode, refused.stderr))
            check(before_planning(refused.stderr), "%s is refused before planning: %s" % (name, refused.stderr))
            check(kind(os.lstat(target).st_mode), "%s %r is still %s" % (name, force, what))
    check(read_bytes(kept) == b"not an image\n", "the file a refused link names is untouched")
    check(sorted(os.listdir(folder)) == sorted(["kept.iso"] + list(makers)),
          "refused runs leave nothing beside their targets: %r" % os.listdir(folder))
    replaced = run([client, "-f", tree, kept])
    check(replaced.returncode == 0 and stat.S_ISREG(os.lstat(kept).st_mode) and read_bytes(kept) != b"not an image\n",
          "-f replaces a regular file: " + replaced.stderr)
    listing = run(["isoinfo", "-J", "-f", "-i", kept])
    check("/readme.txt" in joliet_names(listing.stdout), "the replaced file is the new image: " + listing.stdout)


def check_signals(client, scratch, big):
    """SIGINT, SIGTERM and SIGHUP during the write end the run with 128 + the signal's number, leave
    the old image byte for byte and nothing beside it; SIGKILL, where the file system has unnamed
    files (tmpfs), leaves nothing either."""
    folder = os.path.join(scratch, "signals")
    os.makedirs(folder)
    old = os.path.join(folder, "old.iso")
    small = os.path.join(scratch, "signals-tree")
    os.makedirs(small)
    with open(os.path.join(small, "one.txt"), "w") as out:
        out.write("one\n")
    made = run([client, small, old])
    check(made.returncode == 0, "the image to keep is made: " + made.stderr)
    original = read_bytes(old)
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        for args in ([big, os.path.join(folder, "new.iso")], ["-f", big, old]):
            code, stderr = signal_while_writing([client] + args, number)
            what = "%s during %r" % (number.name, args[:-2])
            check(code == 128 + number, "%s ends with status %d, not %d: %s" % (what, 128 + number, code, stderr))
            check("-97120" in stderr, "%s prints the cancel: %s" % (what, stderr))
            check(read_bytes(old) == original, "%s leaves the old image byte for byte" % what)
            check(leftovers(folder, ["old.iso"]) == [], "%s leaves nothing behind: %r" % (what, os.listdir(folder)))

    with private_tmpfs(os.path.join(scratch, "killed"), "256m") as mounted:
        if mounted is None:
            return
        shutil.copy(old, os.path.join(mounted, "old.iso"))
        for args in ([big, os.path.join(mounted, "new.iso")], ["-f", big, os.path.join(mounted, "old.iso")]):
            used = used_blocks(mounted)
            code, stderr = signal_while_writing([client] + args, signal.SIGKILL)
            check(code == -signal.SIGKILL, "SIGKILL ends the run %r: %d %s" % (args[:-2], code, stderr))
            check(leftovers(mounted, ["old.iso"]) == [], "SIGKILL leaves nothing behind: %r" % os.listdir(mounted))
            check(used_blocks(mounted) == used, "SIGKILL leaves no space taken: %d blocks, not %d"
                  % (used_blocks(mounted), used))
            check(read_bytes(os.path.join(mounted, "old.iso")) == original, "SIGKILL leaves the old image")


def used_blocks(folder):
    info = os.statvfs(folder)
    return info.f_blocks - info.f_bfree


def iso_info_volume(image):
    """The Joliet volume id as iso-info reads it (it prefers the Joliet descriptor)."""
    info = run(["iso-info", "--no-header", "-i", image])
    found = re.search(r"^Volume\s*: ?(.*)$", info.stdout, re.M)
    return found.group(1).rstrip() if found else None


def udf_label(image):
    info = run(["udfinfo", image])
    found = re.search(r"^label=(.*)$", info.stdout, re.M)
    return found.group(1) if found else None


def check_labels(client, scratch):
    """The default label is the real name of FOLDER (".", "sub/..", a link to it), cut on a
    character boundary; the root's and a name that is not UTF-8 are CDROM; an empty label and one
    that is not UTF-8 are refused before planning. The Joliet tree (iso-info) and the bridge's UDF
    volume (udfinfo) carry the same label."""
    base = os.path.join(scratch, "labels")
    named = os.path.join(base, "Vølume")
    long_name = "a" + "é" * 20  # 41 bytes: 32 bytes end inside an "é"
    os.makedirs(os.path.join(named, "sub"))
    os.makedirs(os.path.join(base, long_name))
    os.makedirs(os.path.join(base.encode(), b"caf\xe9"))
    os.symlink("Vølume", os.path.join(base, "alias"))
    for folder in (named, os.path.join(base, long_name), os.path.join(base.encode(), b"caf\xe9")):
        with open(os.path.join(folder, b"f.txt" if isinstance(folder, bytes) else "f.txt"), "w") as out:
            out.write("f\n")
    out = os.path.join(scratch, "labels-out")
    os.makedirs(out)
    # (arguments before FOLDER IMAGE, FOLDER, working folder, label in the image, warning)
    cases = [
        ([], ".", named, "Vølume", None),
        ([], "sub/..", named, "Vølume", None),
        ([], "Vølume/", base, "Vølume", None),
        ([], "alias", base, "Vølume", None),
        ([], long_name, base, "a" + "é" * 15, None),
        ([], b"caf\xe9", base, "CDROM", "is not UTF-8: the volume is labelled CDROM"),
        (["--label", "Ünïcødé naïve"], ".", named, "Ünïcødé naïve", None),
    ]
    for number, (options, folder, cwd, label, warning) in enumerate(cases):
        for variant, read in (([], iso_info_volume), (["--udf"], udf_label)):
            image = os.path.join(out, "%d%s.iso" % (number, len(variant)))
            args = [client] + variant + options + [folder, image]
            made = subprocess.run([a.encode() if isinstance(a, str) else a for a in args], cwd=cwd,
                                  capture_output=True, preexec_fn=limit_file_size)
            stderr = made.stderr.decode(errors="replace")
            what = "%r %r in %s" % (variant + options, folder, os.path.basename(cwd))
            check(made.returncode == 0, "%s is made: %s" % (what, stderr))
            found = read(image)
            check(found == label, "%s is labelled %r, not %r" % (what, label, found))
            if warning is not None:
                check(warning in stderr, "%s warns %r: %s" % (what, warning, stderr))
    # An empty label is a usage error (2); one that is not UTF-8 is refused as text (1).
    for label, code in ((b"", 2), (b"caf\xe9", 1), (b"\xed\xa0\x80", 1), (b"\xc0\xaf", 1)):
        image = os.path.join(out, "refused.iso")
        refused = subprocess.run([client.encode(), b"--label", label, named.encode(), image.encode()],
                                 capture_output=True, preexec_fn=limit_file_size)
        stderr = refused.stderr.decode(errors="replace")
        check(refused.returncode == code and "the label is" in stderr,
              "the label %r is refused: %d %s" % (label, refused.returncode, stderr))
        check(before_planning(stderr) and not os.path.exists(image), "the label %r is refused first" % label)
        if os.path.exists(image):
            os.remove(image)


def check_full_file_system(client, scratch):
    """A write that fills its file system names the system's reason; nothing is left on it, and an
    image that -f would have replaced stays as it was."""
    tree = os.path.join(scratch, "full-tree")
    os.makedirs(tree)
    for i in range(4):
        with open(os.path.join(tree, "part%d.bin" % i), "wb") as out:
            out.write(os.urandom(1 << 20))
    with private_tmpfs(os.path.join(scratch, "full"), "2m") as mounted:
        if mounted is None:
            return
        old = os.path.join(mounted, "old.iso")
        with open(old, "wb") as out:
            out.write(b"the old image\n")
        for args in ([tree, os.path.join(mounted, "new.iso")], ["--udf", tree, os.path.join(mounted, "new.iso")],
                     ["-f", tree, old]):
            failed = run([client] + args)
            check(failed.returncode == 1 and "cannot write the image: No space left on device" in failed.stderr,
                  "a full file system is named %r: %d %s" % (args[:-2], failed.returncode, failed.stderr))
            check(leftovers(mounted, ["old.iso"]) == [], "a full run leaves nothing: %r" % os.listdir(mounted))
            check(read_bytes(old) == b"the old image\n", "a full run leaves the old image")


@contextlib.contextmanager
def loop_ext4(path, megabytes, kind="ext4"):
    """An ext4 (or `kind`) file system of `megabytes` MiB on a loop device, mounted at `path` for the
    block's time; None, with the reason printed, where the machine cannot make one (it needs root,
    mkfs.`kind` and a loop device)."""
    os.makedirs(path)
    backing = path + "." + kind
    reason = None
    mkfs = "mkfs." + kind
    if os.geteuid() != 0:
        reason = "it needs root"
    elif not shutil.which(mkfs):
        reason = mkfs + " is missing"
    else:
        with open(backing, "wb") as out:
            out.truncate(megabytes << 20)
        made = subprocess.run([mkfs, "-q", "-F", backing], capture_output=True, encoding="utf-8",
                              errors="replace")
        mounted = made.returncode == 0 and subprocess.run(["mount", "-o", "loop", backing, path], capture_output=True,
                                                          encoding="utf-8", errors="replace")
        if made.returncode != 0:
            reason = mkfs + " failed: " + made.stderr.strip()
        elif mounted.returncode != 0:
            reason = "no loop mount: " + mounted.stderr.strip()
    if reason is not None:
        print("skipped: the %s cases (%s)" % (kind, reason))
    try:
        yield path if reason is None else None
    finally:
        if reason is None and subprocess.run(["umount", path]).returncode != 0:
            subprocess.run(["umount", "-l", path])
        if os.path.exists(backing):
            os.remove(backing)


def check_full_ext4(client, scratch, kind="ext4"):
    """On ext4, where a write that fails for space is granted a little more space right after, and on
    ext2, which takes no reservation (no fallocate) and gives back blocks after the failed write, the
    full disk is named all the same, in every variant; nothing is left, the old image is kept, and no
    count of left-out entries is printed for an image that is not made."""
    tree = os.path.join(scratch, kind + "-tree")
    os.makedirs(tree)
    for i in range(4):
        with open(os.path.join(tree, "part%d.bin" % i), "wb") as out:
            out.write(os.urandom(8 << 20))
    os.mkfifo(os.path.join(tree, "fifo"))
    with loop_ext4(os.path.join(scratch, kind), 24, kind) as mounted:
        if mounted is None:
            return
        old = os.path.join(mounted, "old.iso")
        with open(old, "wb") as out:
            out.write(b"the old image\n")
        for args in ([tree, os.path.join(mounted, "new.iso")], ["--udf", tree, os.path.join(mounted, "new.iso")],
                     ["-f", tree, old], [tree, os.path.join(mounted, "new.gi")]):
            failed = run([client] + args)
            what = "a full %s %r" % (kind, args[:-2] + [os.path.splitext(args[-1])[1]])
            check(failed.returncode == 1 and "cannot write the image: No space left on device" in failed.stderr,
                  "%s is named: %d %s" % (what, failed.returncode, failed.stderr))
            check("left out of the image" not in failed.stderr, "%s counts nothing left out: %s" % (what, failed.stderr))
            check(leftovers(mounted, ["old.iso", "lost+found"]) == [], "%s leaves nothing: %r" % (what, os.listdir(mounted)))
            check(read_bytes(old) == b"the old image\n", "%s leaves the old image" % what)


def check_folder_paths_as_resolved(client, scratch):
    """A folder path is taken as the system resolves it: doubled separators, a trailing one and a
    leading "//" name the folder they name without them."""
    tree = os.path.join(scratch, "resolved", "a", "b")
    os.makedirs(tree)
    with open(os.path.join(tree, "f.txt"), "wb") as out:
        out.write(b"resolved\n")
    top = os.path.join(scratch, "resolved")
    for folder in (top + "/a//b", top + "/a/b//", "/" + top + "/a/b"):
        image = os.path.join(scratch, "resolved.iso")
        made = run([client, folder, image])
        check(made.returncode == 0, "the folder %r is added: %s" % (folder, made.stderr))
        listing = run(["isoinfo", "-J", "-f", "-i", image])
        check("/f.txt" in listing.stdout, "the image of %r holds the folder's file: %s" % (folder, listing.stdout))
        if os.path.exists(image):
            os.remove(image)


def check_image_that_fits_its_disk(client, scratch):
    """The space the client takes before it writes is the image's own size, on Joliet and the UDF
    bridge, for 3,000 small files (where counting them once missed the image by a fifth): on a
    tmpfs just large enough the image is written whole; on one a page short of the image and an
    old one that -f replaces, the run is refused before it writes, for the image's exact size,
    and leaves nothing but the old image as it was."""
    tree = os.path.join(scratch, "fits-tree")
    for i in range(3000):
        folder = os.path.join(tree, "d%d" % (i // 100))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "f%d.txt" % i), "wb") as out:
            out.write(b"x" * (i % 700))
    for variant in ([], ["--udf"]):
        what = "the %s image" % ("bridge" if variant else "Joliet")
        probe = os.path.join(scratch, "fits-probe.iso")
        made = run([client] + variant + [tree, probe])
        check(made.returncode == 0, "%s is made: %s" % (what, made.stderr))
        size = os.path.getsize(probe)
        os.remove(probe)
        # A tmpfs counts whole pages of file data, and nothing else.
        pages = (size + 4095) // 4096 * 4096
        name = "fits" + "".join(variant).replace("-", "_")
        with private_tmpfs(os.path.join(scratch, name), str(pages)) as mounted:
            if mounted is None:
                return
            image = os.path.join(mounted, "fits.iso")
            made = run([client] + variant + [tree, image])
            check(made.returncode == 0, "%s fits its disk exactly: %d %s" % (what, made.returncode, made.stderr))
            check(read_bytes(image) is not None and os.path.getsize(image) == size, "%s is whole on its disk" % what)
        with private_tmpfs(os.path.join(scratch, name + "_short"), str(pages)) as mounted:
            if mounted is None:
                return
            old = os.path.join(mounted, "old.iso")
            with open(old, "wb") as out:
                out.write(b"the old image\n")
            refused = run([client, "-f"] + variant + [tree, old])
            check(refused.returncode == 1 and "cannot write the image: No space left on device (%d bytes are needed)"
                  % size in refused.stderr, "%s a page short is refused for its size: %d %s"
                  % (what, refused.returncode, refused.stderr))
            check("writing" not in refused.stderr, "%s is refused before it writes: %s" % (what, refused.stderr))
            check(leftovers(mounted, ["old.iso"]) == [], "a refused run leaves nothing: %r" % os.listdir(mounted))
            check(read_bytes(old) == b"the old image\n", "a refused run keeps the old image")


def check_hard_link_of_replaced_image(client, scratch):
    """With -f, an image in FOLDER that has a second name (a hard link) is left out by every name:
    the warnings, the count and the image agree."""
    tree = os.path.join(scratch, "linked")
    os.makedirs(tree)
    with open(os.path.join(tree, "kept.txt"), "w") as out:
        out.write("kept\n")
    old = os.path.join(tree, "old.iso")
    check(run([client, os.path.join(scratch, "tree"), old]).returncode == 0, "the image to replace is made")
    os.link(old, os.path.join(tree, "copy.iso"))
    for options in ([], ["--udf"]):
        made = run([client, "-f"] + options + [tree, old])
        what = "-f with a hard link of the image %r" % options
        check(made.returncode == 0, "%s makes the image: %s" % (what, made.stderr))
        for name in ("old.iso", "copy.iso"):
            check("%s left out: it is the image being replaced" % os.path.join(tree, name) in made.stderr,
                  "%s names %s: %s" % (what, name, made.stderr))
        check("2 entries left out" in made.stderr, "%s counts both names: %s" % (what, made.stderr))
        if options:
            listed = run(["7z", "l", "-slt", "-tudf", old]).stdout.splitlines()
            names = {"/" + line[7:] for line in listed if line.startswith("Path = ")} - {"/" + old}
        else:
            names = joliet_names(run(["isoinfo", "-J", "-f", "-i", old]).stdout)
        check("/kept.txt" in names and not {"/old.iso", "/copy.iso"} & names,
              "%s holds neither name: %r" % (what, sorted(names)))
        # The new image has one name again; the next run links it anew.
        os.remove(os.path.join(tree, "copy.iso"))
        os.link(old, os.path.join(tree, "copy.iso"))


def check_proc_files(client, scratch):
    """Files of /proc tell a size of 0 and give bytes when read: each one the image holds empty is
    named, and counted."""
    folder = "/proc/sys/kernel/random"
    if not os.path.isdir(folder):
        print("skipped: the /proc case (%s is missing)" % folder)
        return
    files = sorted(name for name in os.listdir(folder) if os.path.isfile(os.path.join(folder, name))
                   and os.access(os.path.join(folder, name), os.R_OK))
    image = os.path.join(scratch, "proc.iso")
    made = run([client, folder, image])
    check(made.returncode == 0, "an image of %s is made: %s" % (folder, made.stderr))
    for name in files:
        check("warning: %s is written empty: its size is 0" % os.path.join(folder, name) in made.stderr,
              "the /proc file %s is named: %s" % (name, made.stderr))
    check("%d files are written empty" % len(files) in made.stderr, "they are counted: " + made.stderr)


def check_counts_only_with_an_image(client, scratch):
    """A run that makes no image (an entry cannot be read) prints no count of what the image leaves out."""
    prefix = unprivileged_prefix()
    if prefix is None:
        print("skipped: the count case needs an unprivileged user (no setpriv or su to nobody)")
        return
    tree = os.path.join(scratch, "uncounted")
    os.makedirs(tree)
    os.mkfifo(os.path.join(tree, "fifo"))
    with open(os.path.join(tree, "secret.txt"), "w") as out:
        out.write("secret\n")
    os.chmod(os.path.join(tree, "secret.txt"), 0)
    os.chmod(tree, 0o755)
    os.chmod(scratch, 0o755)
    out = os.path.join(scratch, "uncounted-out")
    os.makedirs(out)
    os.chmod(out, 0o777)
    refused = run(prefix + [client, tree, os.path.join(out, "x.iso")])
    check(refused.returncode == 1 and "cannot read" in refused.stderr, "the unreadable tree fails: " + refused.stderr)
    check("warning: %s left out: it is a FIFO" % os.path.join(tree, "fifo") in refused.stderr,
          "the FIFO is still named: " + refused.stderr)
    check("left out of the image" not in refused.stderr, "no count without an image: " + refused.stderr)


def check_printed_names(client, scratch):
    """Names with a newline, an ESC, a C1 control or bytes that are not UTF-8 are printed escaped
    (\\n, \\x1b, \\xc2\\x9b, \\xff): each warning and note stays one line and no control byte reaches
    the terminal."""
    tree = os.path.join(scratch, "controls").encode()
    os.makedirs(tree)
    names = {b"new\nline": "new\\nline", b"esc\x1b[31mred": "esc\\x1b[31mred", b"csi\xc2\x9bx": "csi\\xc2\\x9bx",
             b"bad\xff": "bad\\xff", b"tab\there": "tab\\there"}
    for name in names:
        os.mkfifo(os.path.join(tree, name))
    with open(os.path.join(tree, b"latin\xe9.txt"), "w") as out:
        out.write("x")
    made = subprocess.run([client.encode(), tree, os.path.join(scratch, "controls.iso").encode()], capture_output=True,
                          preexec_fn=limit_file_size)
    stderr = made.stderr.decode("utf-8", errors="surrogateescape")
    check(made.returncode == 0, "the image of control names is made: " + repr(stderr))
    shown = tree.decode()
    for name, escaped in names.items():
        line = "warning: %s/%s left out: it is a FIFO\n" % (shown, escaped)
        check(line in stderr, "%r is shown as %s on one line: %r" % (name, escaped, stderr))
    check("%s/latin\\xe9.txt: the name is not UTF-8" % shown in stderr, "a note shows the name escaped: %r" % stderr)
    raw = made.stderr.replace(b"\n", b"")
    check(not any(byte < 0x20 or byte == 0x7f for byte in raw) and b"\xc2\x9b" not in raw and b"\xff" not in raw,
          "no control byte and no byte that is not UTF-8 is printed: %r" % made.stderr)


def check_label_in_every_descriptor(client, scratch):
    """A label longer than 32 bytes is cut to 32 on a character boundary, with a note, in every
    descriptor: the UDF logical volume (udfinfo's label), the ISO 9660 volume and Joliet's 16
    characters; Joliet writes "_" for the characters it reserves, UDF keeps them."""
    tree = os.path.join(scratch, "sync-label")
    os.makedirs(tree)
    with open(os.path.join(tree, "f.txt"), "w") as out:
        out.write("f\n")
    label = "A:*?;\\/BCDEFGHIJKLMNOPQRSTUVWXY" + "é" * 5  # 32 bytes end inside an "é"
    cut = label.encode()[:32].decode(errors="ignore")
    bridge = os.path.join(scratch, "label-bridge.iso")
    made = run([client, "--udf", "--label", label, tree, bridge])
    check(made.returncode == 0 and "the label is cut to 32 bytes" in made.stderr, "a long label is cut: " + made.stderr)
    check(udf_label(bridge) == cut, "the UDF label is cut to 32 bytes: %r, not %r" % (udf_label(bridge), cut))
    joliet = os.path.join(scratch, "label-joliet.iso")
    made = run([client, "--label", label, tree, joliet])
    check(made.returncode == 0, "the Joliet image of a long label is made: " + made.stderr)
    with open(joliet, "rb") as image:
        data = image.read(40 * 2048)
    svd = [data[n * 2048:(n + 1) * 2048] for n in range(16, 40)
           if data[n * 2048 + 1:n * 2048 + 6] == b"CD001" and data[n * 2048] == 2]
    found = svd[0][40:72].decode("utf-16-be").rstrip() if svd else None
    check(found == "A______" + cut[7:16], "Joliet holds 16 characters with _ for :*?;\\/: %r" % found)


def check_deep_tree(client, scratch):
    """One note when FOLDER's folders go deeper than 7z reads an ISO 9660 tree (256 levels), none at
    256 levels; the tree is imaged whole either way."""
    for depth, noted in ((256, False), (257, True)):
        tree = os.path.join(scratch, "deep%d" % depth)
        inner = os.path.join(tree, *(["d"] * depth))
        os.makedirs(inner)
        with open(os.path.join(inner, "f.txt"), "w") as out:
            out.write("deep\n")
        image = os.path.join(scratch, "deep%d.iso" % depth)
        made = run([client, tree, image])
        check(made.returncode == 0, "a tree %d levels deep is imaged: %s" % (depth, made.stderr))
        notes = [line for line in made.stderr.splitlines() if "note:" in line and "levels deep" in line]
        check(len(notes) == (1 if noted else 0),
              "a tree %d levels deep is %snoted: %s" % (depth, "" if noted else "not ", made.stderr))
        found = run(["xorriso", "-indev", image, "-find", "/", "-type", "f"]).stdout
        check("/d" * depth + "/f.txt" in found, "xorriso finds the deepest file (%d)" % depth)
        shutil.rmtree(tree)


def tree_with_victim(big, tree, name):
    """A tree of `big`'s files (hard links) and one 4 MiB file of its own, written last by name, to
    change while the image is written. Returns that file's path."""
    os.makedirs(tree)
    for entry in sorted(os.listdir(big)):
        os.link(os.path.join(big, entry), os.path.join(tree, entry))
    victim = os.path.join(tree, name)
    with open(victim, "wb") as out:
        out.write(os.urandom(4 << 20))
    return victim


def change_while_writing(args, change):
    """Runs the client, stops it once it writes, calls `change` and lets it go on. Returns (exit
    status, stderr)."""
    process = subprocess.Popen(args, stderr=subprocess.PIPE, preexec_fn=limit_file_size)
    seen = wait_for_writing(process)
    os.kill(process.pid, signal.SIGSTOP)
    change()
    os.kill(process.pid, signal.SIGCONT)
    stderr = seen + process.stderr.read().decode(errors="replace")
    return process.wait(), stderr


def check_shrinking_source(client, scratch, big):
    """A source file cut short while the image is written fails the write; the client invents no
    reason of the system for it (the file system has room)."""
    tree = os.path.join(scratch, "shrinking")
    victim = tree_with_victim(big, tree, "zz-shrinks.bin")
    image = os.path.join(scratch, "shrinking.iso")
    code, stderr = change_while_writing([client, tree, image], lambda: os.truncate(victim, 1000))
    check(code == 1 and "cannot write the image" in stderr, "a shrinking source fails the write: %d %s" % (code, stderr))
    for reason in ("No space left", "File too large", "quota"):
        check(reason not in stderr, "no reason of the system is invented (%s): %s" % (reason, stderr))
    check(not [n for n in os.listdir(scratch) if "shrinking.iso" in n],
          "a failed write leaves nothing: %r" % os.listdir(scratch))


if __name__ == "__main__":
    sys.exit(main())
