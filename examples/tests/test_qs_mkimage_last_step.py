#!/usr/bin/env python3
"""The sample client keeps its promises to the last step, judged from outside.

A signal while the finished image is synced cancels the run and keeps the old image; a sync that
fails fails the run with the system's reason; the file-size limit is named, not a crash; -f keeps
the replaced image's permissions and owner; ".gi" images are made and read back through the
library's own mount; a tree past the ISO 9660 path table's folder numbers is refused naming that
limit; a source that changes while it is read is named with what happened to it; the smaller
promises of the command line and of the progress lines; the image being replaced is left out by
what it is, never by a path that names a user's file. The sync and the folder listing are
stretched or failed by a test-only LD_PRELOAD shim built here (sync_shim.c).
Usage: test_qs_mkimage_last_step.py QS_MKIMAGE
"""
import os
import pty
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

# The helpers come from beside this file; the source tree gets no byte-code folder.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_qs_mkimage as base  # noqa: E402
from qs_volume_reader import read_volume, sanitizer_runtimes  # noqa: E402

check, run, read_bytes, leftovers = base.check, base.run, base.read_bytes, base.leftovers

HERE = os.path.dirname(os.path.abspath(__file__))


def build_shim(scratch):
    shim = os.path.join(scratch, "sync_shim.so")
    built = subprocess.run(["cc", "-std=c99", "-shared", "-fPIC", "-o", shim, os.path.join(HERE, "sync_shim.c"), "-ldl"],
                           capture_output=True, encoding="utf-8")
    check(built.returncode == 0, "the test's shim builds: " + built.stderr)
    return shim


def shim_env(shim, log, **settings):
    env = dict(os.environ, LD_PRELOAD=shim, QS_SHIM_LOG=log)
    # A client built with AddressSanitizer wants its runtime first; the shim only wraps fsync and
    # the folder listing, which the sanitizer does not intercept, so being first is harmless.
    env["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS", ""), "verify_asan_link_order=0"]))
    env.update({"QS_SHIM_" + key.upper(): str(value) for key, value in settings.items()})
    return env


def wait_for_line(path, line, process, limit=120):
    """Waits until the shim logged `line` (True) or the process ended first (False)."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            with open(path) as log:
                if line in log.read().split():
                    return True
        except FileNotFoundError:
            pass
        if process.poll() is not None:
            return False
        time.sleep(0.02)
    return False


def small_tree(root, files):
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)


def extract(image, out):
    """The image's Joliet tree by xorriso."""
    got = run(["xorriso", "-osirrox", "on", "-indev", image, "-extract", "/", out])
    check(got.returncode == 0, "xorriso extracts %s: %s" % (image, got.stderr[-300:]))
    return got.returncode == 0


def same_tree(a, b):
    return subprocess.run(["diff", "-r", a, b], capture_output=True).returncode == 0


def check_signal_during_sync(client, scratch, shim):
    """SIGINT and SIGTERM while the finished image is synced cancel the run (128 + n): the old image
    stays byte for byte and nothing is left beside it."""
    folder = os.path.join(scratch, "sync-signal")
    tree = os.path.join(scratch, "sync-tree")
    small_tree(tree, {"one.txt": b"one\n", "sub/two.bin": os.urandom(70000)})
    os.makedirs(folder)
    old = os.path.join(folder, "old.iso")
    check(run([client, tree, old]).returncode == 0, "the image to keep is made")
    original = read_bytes(old)
    for number in (signal.SIGINT, signal.SIGTERM):
        for args in (["-f", tree, old], [tree, os.path.join(folder, "new%d.iso" % number)]):
            log = os.path.join(scratch, "sync-%d-%d.log" % (number, len(args)))
            process = subprocess.Popen([client] + args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                       env=shim_env(shim, log, fsync="slow", seconds=4))
            syncing = wait_for_line(log, "fsync", process)
            check(syncing, "the run reaches its sync %r" % args[:-2])
            process.send_signal(number)
            stderr = process.stderr.read().decode(errors="replace")
            code = process.wait()
            what = "%s during the sync %r" % (number.name, args[:-2])
            check(code == 128 + number, "%s ends with %d, not %d: %s" % (what, 128 + number, code, stderr))
            check("syncing 100%" not in stderr, "%s does not claim the sync whole: %s" % (what, stderr))
            check(read_bytes(old) == original, "%s keeps the old image byte for byte" % what)
            check(leftovers(folder, ["old.iso"]) == [], "%s leaves nothing: %r" % (what, os.listdir(folder)))


def check_failed_sync(client, scratch, shim):
    """A sync that fails (EIO) fails the run with the system's reason: nothing is published and the
    old image stays."""
    folder = os.path.join(scratch, "sync-fails")
    tree = os.path.join(scratch, "sync-tree")
    os.makedirs(folder)
    old = os.path.join(folder, "old.iso")
    check(run([client, tree, old]).returncode == 0, "the image to keep is made")
    original = read_bytes(old)
    for args in (["-f", tree, old], [tree, os.path.join(folder, "new.iso")]):
        failed = subprocess.run([client] + args, capture_output=True, encoding="utf-8", errors="replace",
                                env=shim_env(shim, os.path.join(scratch, "eio.log"), fsync="eio"))
        what = "a failed sync %r" % args[:-2]
        check(failed.returncode == 1 and "Input/output error" in failed.stderr,
              "%s fails with the system's reason: %d %s" % (what, failed.returncode, failed.stderr))
        check(read_bytes(old) == original, "%s keeps the old image" % what)
        check(leftovers(folder, ["old.iso"]) == [], "%s publishes nothing: %r" % (what, os.listdir(folder)))


def check_file_size_limit(client, scratch):
    """Past RLIMIT_FSIZE (SIGXFSZ left at its default) the run says "File too large" and exits 1,
    leaving nothing."""
    folder = os.path.join(scratch, "fsize")
    tree = os.path.join(scratch, "fsize-tree")
    small_tree(tree, {"big.bin": os.urandom(3 << 20)})
    os.makedirs(folder)
    old = os.path.join(folder, "old.iso")
    with open(old, "wb") as out:
        out.write(b"old image\n")

    def limit():
        import resource
        resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))
    for args in ([tree, os.path.join(folder, "new.iso")], ["-f", tree, old]):
        # restore_signals (the default) gives the client SIGXFSZ at its default action.
        failed = subprocess.run([client] + args, capture_output=True, encoding="utf-8", errors="replace",
                                preexec_fn=limit)
        check(failed.returncode == 1 and "File too large" in failed.stderr,
              "the file-size limit is named %r: %d %s" % (args[:-2], failed.returncode, failed.stderr))
        check(leftovers(folder, ["old.iso"]) == [] and read_bytes(old) == b"old image\n",
              "the file-size limit leaves nothing %r: %r" % (args[:-2], os.listdir(folder)))


def check_replaced_permissions(client, scratch):
    """-f gives the new image the mode, and (as root) the owner and group, of the file it replaces."""
    folder = os.path.join(scratch, "modes")
    tree = os.path.join(scratch, "sync-tree")
    os.makedirs(folder)
    old = os.path.join(folder, "old.iso")
    with open(old, "wb") as out:
        out.write(b"old\n")
    cases = [(0o600, None), (0o640, (12345, 23456) if os.geteuid() == 0 else None), (0o604, None)]
    for mode, owner in cases:
        os.chmod(old, mode)
        if owner:
            os.chown(old, *owner)
        made = run([client, "-f", tree, old])
        info = os.stat(old)
        check(made.returncode == 0 and read_bytes(old) != b"old\n", "-f replaces the image: " + made.stderr)
        check(stat.S_IMODE(info.st_mode) == mode, "-f keeps the mode %o, not %o" % (mode, stat.S_IMODE(info.st_mode)))
        if owner:
            check((info.st_uid, info.st_gid) == owner, "-f keeps the owner %r, not %r" % (owner, (info.st_uid, info.st_gid)))


def check_gi_images(client, scratch):
    """qs_mkimage FOLDER x.gi makes an image the library's own mount reads back, file by file, in
    both variants; a failed one leaves nothing, and an existing ".gi" is refused before planning."""
    tree = os.path.join(scratch, "gi-tree")
    files = {"readme.txt": b"a gi image\n", "deep/er/data.bin": os.urandom(100000), "empty.dat": b""}
    small_tree(tree, files)
    for variant in ([], ["--udf"]):
        image = os.path.join(scratch, "tree%d.gi" % len(variant))
        made = run([client] + variant + [tree, image])
        check(made.returncode == 0, "a .gi image is made %r: %s" % (variant, made.stderr))
        entries = read_volume(client, image)
        check(isinstance(entries, dict), "the library mounts the .gi image %r: %s" % (variant, entries))
        if isinstance(entries, dict):
            for name, data in files.items():
                check(entries.get("/" + name) == data, "%s comes back from the .gi image %r" % (name, variant))
            check(set(entries) == {"/readme.txt", "/deep", "/deep/er", "/deep/er/data.bin", "/empty.dat"},
                  "the .gi image holds the tree and nothing else: %r" % sorted(entries))
        refused = run([client, "-f", tree, image])
        check(refused.returncode == 1 and "records its own file name" in refused.stderr
              and base.before_planning(refused.stderr), "an existing .gi is refused first: " + refused.stderr)
    folder = os.path.join(scratch, "gi-out")
    os.makedirs(folder)

    def limit():
        import resource
        resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 16, 1 << 16))
    failed = subprocess.run([client, tree, os.path.join(folder, "failed.gi")], capture_output=True, encoding="utf-8",
                            errors="replace", preexec_fn=limit)
    check(failed.returncode == 1, "a .gi past the file-size limit fails: %s" % failed.stderr)
    check(os.listdir(folder) == [], "a failed .gi run leaves nothing: %r" % os.listdir(folder))


def check_path_table_limit(client, scratch):
    """65,535 folders in the root and one folder in the last of them: that folder's parent number
    (65,536) passes the path table's 16 bits. Refused before the write, naming the limit."""
    tree = os.path.join(scratch, "folders")
    os.makedirs(tree)
    for i in range(65535):
        os.mkdir(os.path.join(tree, "d%05d" % i))
    os.mkdir(os.path.join(tree, "d65534", "child"))
    image = os.path.join(scratch, "folders.iso")
    refused = run([client, tree, image])
    check(refused.returncode == 1 and "path table" in refused.stderr and "65,535" in refused.stderr,
          "past 65,535 folders the refusal names the path table's limit: %d %s" % (refused.returncode, refused.stderr))
    check("writing" not in refused.stderr, "the refusal comes before the write: " + refused.stderr)
    check(not os.path.exists(image) and not [n for n in os.listdir(scratch) if "folders.iso" in n],
          "the refusal leaves nothing")
    # Without the child the path table holds every folder, but a UDF folder of 65,535 folders
    # counts more links than its file entry's 16 bits hold: --udf is refused naming that limit.
    os.rmdir(os.path.join(tree, "d65534", "child"))
    refused = run([client, "--udf", tree, image])
    check(refused.returncode == 1 and "UDF folder" in refused.stderr and "65,534" in refused.stderr
          and "path table" not in refused.stderr and tree in refused.stderr,
          "a UDF folder of 65,535 folders is refused naming the UDF limit: %d %s" % (refused.returncode, refused.stderr))
    check("writing" not in refused.stderr, "the UDF refusal comes before the write: " + refused.stderr)
    check(not os.path.exists(image), "the UDF refusal leaves nothing")
    shutil.rmtree(tree)


def check_changing_sources(client, scratch, big):
    """A source file that vanishes, shrinks or becomes a FIFO while the image is written is named
    with what happened to it; a --verify that finds other bytes says so in words."""
    image = os.path.join(scratch, "changing.iso")

    def remove(path):
        os.remove(path)

    def shrink(path):
        os.truncate(path, 1000)

    def fifo(path):
        os.remove(path)
        os.mkfifo(path)
    cases = [(remove, "it vanished while the image was written"),
             (shrink, "it shrank from %d to 1000 bytes while the image was written" % (4 << 20)),
             (fifo, "it became a FIFO while the image was written")]
    for change, reason in cases:
        tree = os.path.join(scratch, "changing-" + change.__name__)
        victim = base.tree_with_victim(big, tree, "zz-victim.bin")
        code, stderr = base.change_while_writing([client, tree, image], lambda: change(victim))
        check(code == 1 and "%s: %s" % (victim, reason) in stderr,
              "a source that %s is named: %d %s" % (change.__name__, code, stderr[-600:]))
        check(not [n for n in os.listdir(scratch) if "changing.iso" in n], "the failed write leaves nothing")
        shutil.rmtree(tree)

    # Same size, other bytes, after the write: the verify finds them.
    tree = os.path.join(scratch, "verified")
    small_tree(tree, {"a.bin": os.urandom(8 << 20), "b.bin": os.urandom(8 << 20)})
    victim = os.path.join(tree, "b.bin")

    def rewrite():
        with open(victim, "r+b") as out:
            out.write(b"\0" * 4096)
    process = subprocess.Popen([client, "--verify", tree, image], stderr=subprocess.PIPE, preexec_fn=base.limit_file_size)
    seen = b""
    while b"writing 100%" not in seen and b"closing 100%" not in seen:
        byte = process.stderr.read(1)
        if not byte:
            break
        seen += byte
    os.kill(process.pid, signal.SIGSTOP)
    rewrite()
    os.kill(process.pid, signal.SIGCONT)
    stderr = seen.decode() + process.stderr.read().decode(errors="replace")
    code = process.wait()
    check(code == 1 and "-97140" in stderr and "differs" in stderr,
          "a verify mismatch is told in words: %d %s" % (code, stderr))
    check("%s: it changed while the image was written" % victim in stderr, "and names the file: " + stderr)


def check_command_line(client, scratch):
    """--label as the last word needs a value; "--" ends the options, so FOLDER and IMAGE may begin
    with "-"."""
    tree = os.path.join(scratch, "sync-tree")
    refused = run([client, tree, os.path.join(scratch, "l.iso"), "--label"])
    check(refused.returncode == 2 and "--label needs a value" in refused.stderr, "--label alone: " + refused.stderr)
    work = os.path.join(scratch, "dashes")
    small_tree(os.path.join(work, "-tree"), {"in.txt": b"in\n"})
    made = subprocess.run([client, "--", "-tree", "-out.iso"], cwd=work, capture_output=True, encoding="utf-8",
                          errors="replace")
    check(made.returncode == 0 and os.path.isfile(os.path.join(work, "-out.iso")), "-- ends the options: " + made.stderr)
    made = subprocess.run([client, "--udf", "--", "-tree", "--udf"], cwd=work, capture_output=True, encoding="utf-8",
                          errors="replace")
    check(made.returncode == 0 and os.path.isfile(os.path.join(work, "--udf")), "after --, --udf is IMAGE: " + made.stderr)


def on_terminal(args, env, log, line):
    """Runs the client with standard error on a terminal; returns what the terminal showed by the
    time the shim logged `line`, and then the exit status."""
    master, slave = pty.openpty()
    process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=slave, env=env)
    os.close(slave)
    shown = b""
    reached = False
    while True:
        if not reached and wait_for_line(log, line, process, limit=0.05):
            reached = True
            # What was written before the shim began to wait is in the terminal's buffer.
            while select.select([master], [], [], 0.3)[0]:
                try:
                    shown += os.read(master, 65536)
                except OSError:
                    break
            break
        if select.select([master], [], [], 0.05)[0]:
            try:
                data = os.read(master, 65536)
            except OSError:
                data = b""
            if not data:
                break
            shown += data
        elif process.poll() is not None:
            break
    at_line = shown
    while True:
        try:
            data = os.read(master, 65536)
        except OSError:
            break
        if not data:
            break
    code = process.wait()
    os.close(master)
    return reached, at_line.decode(errors="replace"), code


def check_progress_on_a_terminal(client, scratch, shim):
    """On a terminal the formatting line has ended while the folder is added, and the final sync has a
    line of its own while it runs."""
    tree = os.path.join(scratch, "sync-tree")
    log = os.path.join(scratch, "listing.log")
    reached, shown, code = on_terminal([client, tree, os.path.join(scratch, "tty1.iso")],
                                       shim_env(shim, log, listing=tree, seconds=2), log, "listing")
    check(reached and code == 0, "the add is reached and the image made on a terminal (%d)" % code)
    last = shown.split("\n")[-1]
    check("formatting 100%\n" in shown.replace("\r", "") and last.strip("\r ") == "",
          "the formatting line has ended when the add runs: %r" % shown)
    log = os.path.join(scratch, "sync.log")
    reached, shown, code = on_terminal([client, tree, os.path.join(scratch, "tty2.iso")],
                                       shim_env(shim, log, fsync="slow", seconds=2), log, "fsync")
    check(reached and code == 0, "the sync is reached and the image made on a terminal (%d)" % code)
    check(shown.split("\r")[-1].startswith("syncing"), "the sync shows its line while it runs: %r" % shown)


def check_without_proc(client, scratch):
    """With /proc hidden (a private mount namespace), a non-UTF-8 IMAGE name is made all the same."""
    folder = os.path.join(scratch, "noproc").encode()
    os.makedirs(folder)
    image = os.path.join(folder, b"caf\xe9.iso")
    tree = os.path.join(scratch, "sync-tree").encode()
    # A client built with AddressSanitizer reads its options and its threads from /proc: it gets
    # only its own descriptors hidden, the links by which the unnamed image would be reached.
    hidden = b"/proc/$$/fd" if sanitizer_runtimes(client) else b"/proc"
    made = subprocess.run([b"unshare", b"-m", b"--propagation", b"private", b"sh", b"-c",
                           b'mount -t tmpfs none ' + hidden + b' && exec "$0" "$@"', client.encode(), tree, image],
                          capture_output=True)
    stderr = made.stderr.decode(errors="replace")
    check(made.returncode == 0 and os.path.isfile(image), "without /proc a non-UTF-8 IMAGE is made: " + stderr)
    check(os.listdir(folder) == [b"caf\xe9.iso"], "nothing else is left: %r" % os.listdir(folder))
    listing = run(["isoinfo", "-J", "-f", "-i", image.decode(errors="surrogateescape")])
    check("/one.txt" in base.joliet_names(listing.stdout), "isoinfo reads it: " + listing.stdout)


def check_replaced_image_with_a_backslash(client, scratch):
    """The old image FOLDER/a\\b (in the root, and in a folder p) beside the user's FOLDER/a/b: -f
    leaves out the old image by what it is, and the new image holds a/b with its bytes and no a\\b
    (xorriso extract, diff -r), in both variants."""
    for number, (where, options) in enumerate([("", []), ("p", []), ("", ["--udf"])]):
        tree = os.path.join(scratch, "bs%d" % number)
        data = os.urandom(5000)
        files = {os.path.join(where, "a", "b"): data, "c.txt": b"c\n"}
        small_tree(tree, files)
        old = os.path.join(tree, where, "a\\b")
        check(run([client, os.path.join(scratch, "sync-tree"), old]).returncode == 0, "the old image is made")
        made = run([client, "-f"] + options + [tree, old])
        what = "the old image %s %r" % (os.path.relpath(old, tree), options)
        check(made.returncode == 0, "-f images the folder that holds %s: %s" % (what, made.stderr))
        check(made.stderr.count(" left out: ") == 1 and "%s left out: it is the image being replaced" % old in made.stderr,
              "%s is left out once, by name: %s" % (what, made.stderr))
        out = os.path.join(scratch, "bs%d.out" % number)
        expected = os.path.join(scratch, "bs%d.expected" % number)
        small_tree(expected, files)
        if options:
            got = run(["7z", "x", "-tudf", "-o" + out, old])
            check(got.returncode == 0, "7z extracts the UDF tree: " + got.stderr[-300:])
        elif made.returncode != 0 or not extract(old, out):
            continue
        check(same_tree(out, expected), "the new image holds a/b with its bytes and no a\\b (%s): %r"
              % (what, sorted(os.path.relpath(os.path.join(r, f), out) for r, _, fs in os.walk(out) for f in fs)))


def check_changed_names(client, scratch):
    """Each name the image holds changed gets a note, and one line counts them: Joliet file names past
    108 UTF-16 units, UDF names past 254 characters below U+0100 (127 units otherwise), bytes that
    are not UTF-8. Names the trees keep whole get none; the notes tell what isoinfo and 7z find."""
    tree = os.path.join(scratch, "names")
    os.makedirs(tree)
    names = {"k" * 104 + ".txt": False, "c" * 105 + ".txt": True, "f" * 110: True}
    for name in names:
        with open(os.path.join(tree, name), "w") as out:
            out.write("x")
    os.mkdir(os.path.join(tree, "d" * 110))
    os.mkdir(os.path.join(tree, "e" * 111))
    with open(os.path.join(tree.encode(), b"bad\xff.txt"), "w") as out:
        out.write("x")
    made = run([client, tree, os.path.join(scratch, "names.iso")])
    check(made.returncode == 0, "the names image is made: " + made.stderr)
    for name, changed in list(names.items()) + [("d" * 110, False), ("e" * 111, True)]:
        noted = "%s: the name has" % os.path.join(tree, name) in made.stderr
        check(noted == changed, "%s... %s noted: %s" % (name[:3], "is" if changed else "is not", made.stderr))
    check("bad\\xff.txt: the name is not UTF-8" in made.stderr, "a name not UTF-8 is noted: " + made.stderr)
    check("4 names are written changed" in made.stderr, "the notes are counted: " + made.stderr)
    listing = base.joliet_names(run(["isoinfo", "-J", "-f", "-i", os.path.join(scratch, "names.iso")]).stdout)
    lengths = sorted(len(n) - 1 for n in listing if n.startswith("/c") or n.startswith("/k") or n.startswith("/e"))
    check(lengths == [106, 108, 110], "the Joliet tree holds 108 whole and cuts 109 to 106: %r" % lengths)

    udf = os.path.join(scratch, "udf-names")
    os.makedirs(udf)
    for name in ("a" * 254, "b" * 255, "\u0100" * 127, "\u0100" * 127 + "c"):
        with open(os.path.join(udf, name), "w") as out:
            out.write("x")
    made = run([client, "--udf", udf, os.path.join(scratch, "udf-names.iso")])
    check(made.returncode == 0 and "2 names are written changed" in made.stderr, "UDF names are noted: " + made.stderr)
    for name, changed in (("a" * 254, False), ("b" * 255, True), ("\u0100" * 127, False), ("\u0100" * 127 + "c", True)):
        noted = "%s: the name has" % os.path.join(udf, name) in made.stderr
        check(noted == changed, "the UDF name %s... (%d) %s noted" % (name[:2], len(name), "is" if changed else "is not"))
    listed = run(["7z", "l", "-tudf", os.path.join(scratch, "udf-names.iso")]).stdout
    found = sorted(len(line[53:]) for line in listed.splitlines() if line[53:54] in ("a", "b", "\u0100"))
    check(found == [127, 127, 254, 254], "7z finds the UDF names kept and cut: %r" % found)


def check_linked_folder(client, scratch, shim):
    """IMAGE's folder reached through a symbolic link (relative, absolute, with -f) is synced as the
    folder it names: the run exits 0. A folder whose sync fails takes the new name back: without -f
    nothing is at IMAGE, with -f the old image is, byte for byte; nothing is left beside it."""
    real = os.path.join(scratch, "real-folder")
    os.makedirs(real)
    os.symlink("real-folder", os.path.join(scratch, "lk"))
    tree = os.path.join(scratch, "sync-tree")
    for args, cwd in (([tree, "lk/x.iso"], scratch), ([tree, os.path.join(scratch, "lk", "y.iso")], None),
                      (["-f", tree, "lk/x.iso"], scratch)):
        made = subprocess.run([client] + args, cwd=cwd, capture_output=True, encoding="utf-8", errors="replace")
        check(made.returncode == 0, "an image through a linked folder %r is a success: %d %s"
              % (args, made.returncode, made.stderr))
        check(os.path.isfile(os.path.join(real, os.path.basename(args[-1]))), "the image is in the folder %r" % args)
    check(sorted(os.listdir(real)) == ["x.iso", "y.iso"], "nothing else is left: %r" % os.listdir(real))

    old = os.path.join(real, "x.iso")
    original = read_bytes(old)
    for args in ([tree, os.path.join(real, "new.iso")], ["-f", "--udf", tree, old]):
        failed = subprocess.run([client] + args, capture_output=True, encoding="utf-8", errors="replace",
                                env=shim_env(shim, os.path.join(scratch, "eio-folder.log"), fsync="eio-folder"))
        what = "a folder sync that fails %r" % args[:-2]
        check(failed.returncode == 1 and "folder cannot be synced: Input/output error" in failed.stderr,
              "%s fails the run: %d %s" % (what, failed.returncode, failed.stderr))
        check(read_bytes(old) == original, "%s keeps the old image" % what)
        check(sorted(os.listdir(real)) == ["x.iso", "y.iso"], "%s leaves no new image: %r" % (what, os.listdir(real)))


def signal_in_look_back(client, tree, image, shim, log, victim, number, options=()):
    """Runs the client with the shim's log on its standard error, cuts `victim` short while the image
    is written, and sends signal `number` once the look back after the failed write stats the last
    file (0: none). Returns (exit status, stderr)."""
    env = shim_env(shim, "/dev/stderr", **log)
    process = subprocess.Popen([client] + list(options) + [tree, image], stderr=subprocess.PIPE, env=env,
                               preexec_fn=base.limit_file_size)
    seen = base.wait_for_writing(process)
    os.kill(process.pid, signal.SIGSTOP)
    os.truncate(victim, 1000)
    os.kill(process.pid, signal.SIGCONT)
    rest = b""
    if number:
        # The write's own look at the file comes before the write ends; the look back's after.
        while True:
            byte = process.stderr.read(1)
            if not byte:
                break
            rest += byte
            if rest.endswith(b"lstat\n") and b"\nwriting " in b"\n" + rest:
                process.send_signal(number)
                break
    rest += process.stderr.read()
    return process.wait(), seen + rest.decode(errors="replace")


def check_look_back(client, scratch, shim):
    """After a write that failed reading a source, the client looks at what it walked again: every
    file is looked at, a sparse file is not read again (its size is its size), and SIGINT, SIGTERM
    and SIGHUP cancel the look (128 + n, nothing left)."""
    tree = os.path.join(scratch, "look-back")
    small_tree(tree, {"part%d.bin" % i: os.urandom(4 << 20) for i in range(4)})
    victim = os.path.join(tree, "zz-victim.bin")
    sparse = os.path.join(tree, "zz-y-sparse.bin")
    last = os.path.join(tree, "zz-z-last.txt")
    with open(sparse, "wb") as out:
        out.truncate(256 << 20)
    small_tree(tree, {"zz-z-last.txt": b"last\n"})
    out = os.path.join(scratch, "look-back-out")
    os.makedirs(out)
    image = os.path.join(out, "x.iso")

    with open(victim, "wb") as data:
        data.write(os.urandom(4 << 20))
    code, stderr = signal_in_look_back(client, tree, image, shim, {"open": sparse}, victim, 0)
    check(code == 1 and "%s: it shrank" % victim in stderr, "the look back names the file cut short: %d %s"
          % (code, stderr[-600:]))
    after = stderr[stderr.rfind("\nwriting "):]
    check("open" not in after.split(), "the look back reads no sparse file again: " + after)
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        with open(victim, "wb") as data:
            data.write(os.urandom(4 << 20))
        code, stderr = signal_in_look_back(client, tree, image, shim, {"lstat": last, "seconds": 3}, victim, number)
        what = "%s in the look back" % number.name
        check(code == 128 + number, "%s ends the run with %d, not %d: %s" % (what, 128 + number, code, stderr[-600:]))
        check(os.listdir(out) == [], "%s leaves nothing: %r" % (what, os.listdir(out)))
    # With -f the old image stays, byte for byte.
    old = os.path.join(out, "old.iso")
    with open(old, "wb") as data:
        data.write(b"the old image\n")
    with open(victim, "wb") as data:
        data.write(os.urandom(4 << 20))
    code, stderr = signal_in_look_back(client, tree, old, shim, {"lstat": last, "seconds": 3}, victim, signal.SIGINT,
                                       ["-f"])
    check(code == 130 and read_bytes(old) == b"the old image\n" and os.listdir(out) == ["old.iso"],
          "SIGINT in the look back of -f keeps the old image: %d %r %s" % (code, os.listdir(out), stderr[-400:]))


def main():
    client = os.path.abspath(sys.argv[1])
    scratch = tempfile.mkdtemp(prefix="qs_mkimage_last_")
    try:
        shim = build_shim(scratch)
        big = os.path.join(scratch, "big")
        os.makedirs(big)
        for i in range(16):
            with open(os.path.join(big, "part%02d.bin" % i), "wb") as out:
                out.write(os.urandom(4 << 20))
        check_signal_during_sync(client, scratch, shim)
        check_failed_sync(client, scratch, shim)
        check_file_size_limit(client, scratch)
        check_replaced_permissions(client, scratch)
        check_gi_images(client, scratch)
        check_path_table_limit(client, scratch)
        check_changing_sources(client, scratch, big)
        check_command_line(client, scratch)
        check_progress_on_a_terminal(client, scratch, shim)
        check_without_proc(client, scratch)
        check_replaced_image_with_a_backslash(client, scratch)
        check_changed_names(client, scratch)
        check_linked_folder(client, scratch, shim)
        check_look_back(client, scratch, shim)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("%d failed" % len(base.failures))
    return 1 if base.failures else 0


if __name__ == "__main__":
    sys.exit(main())
