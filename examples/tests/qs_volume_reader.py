"""Reads an image back through the library's own mount, by its C interface (ctypes): the image file
opened as a device, a volume opened and mounted on it, every entry listed with QS_Volume_GetEntry
and every file read whole. For images no other tool reads (the library's ".gi" format)."""
import ctypes
import os
import pickle
import subprocess
import sys


class QsString(ctypes.Structure):
    _fields_ = [("type", ctypes.c_uint32), ("reserved", ctypes.c_uint32), ("size", ctypes.c_uint64),
                ("buffer", ctypes.c_void_p)]


class QsDevice(ctypes.Structure):
    _fields_ = [("handle", ctypes.c_uint32), ("reserved", ctypes.c_uint32), ("name", QsString),
                ("jobPath", QsString), ("kind", ctypes.c_uint32), ("reserved2", ctypes.c_uint32)]


class QsHandle(ctypes.Structure):
    _fields_ = [("handle", ctypes.c_uint32)]


UTF8 = 2
FILE, FOLDER = 1, 2
ACCESS = 0x2
INVALID_INDEX = -97032


def library_of(client):
    """The libqs_storage.so the client loads."""
    listing = subprocess.run(["ldd", client], capture_output=True, encoding="utf-8").stdout
    for line in listing.splitlines():
        if "libqs_storage" in line and "=>" in line:
            return line.split("=>")[1].split()[0]
    raise RuntimeError("the client loads no libqs_storage: " + listing)


def text(value, keep):
    data = ctypes.create_string_buffer(value.encode())
    keep.append(data)
    return QsString(UTF8, 0, len(value.encode()) + 1, ctypes.cast(data, ctypes.c_void_p))


def sanitizer_runtimes(library):
    """The sanitizer runtimes a library built with them loads: a process that did not start with
    them (this Python) must preload them before it can load the library."""
    listing = subprocess.run(["ldd", library], capture_output=True, encoding="utf-8").stdout
    return [line.split("=>")[1].split()[0] for line in listing.splitlines()
            if "=>" in line and ("libasan" in line or "libubsan" in line)]


def read_volume(client, image):
    """{path: bytes of a file, or None for a folder} of the image's mounted volume, or a string that
    says which call failed with which status."""
    library = library_of(client)
    runtimes = sanitizer_runtimes(library)
    if runtimes and "QS_READER_PRELOADED" not in os.environ:
        # Read in a Python of its own that starts with the runtimes; it does not free everything
        # it allocates, which is no fault of the library's.
        env = dict(os.environ, LD_PRELOAD=":".join(runtimes), QS_READER_PRELOADED="1",
                   ASAN_OPTIONS="detect_leaks=0:verify_asan_link_order=0")
        child = subprocess.run([sys.executable, os.path.abspath(__file__), client, image], env=env,
                               capture_output=True)
        if child.returncode != 0:
            return "the reader failed: " + child.stderr.decode(errors="replace")
        return pickle.loads(child.stdout)
    lib = ctypes.CDLL(library)
    keep = []
    device = QsDevice()
    status = lib.QS_OpenStorageDevice(0, ctypes.byref(device), ctypes.byref(text(image, keep)))
    if status != 0:
        return "QS_OpenStorageDevice: %d" % status
    volume = QsHandle()
    try:
        systems = ctypes.c_uint32(0)
        status = lib.QS_StorageDevice_OpenVolume(ctypes.byref(device), ctypes.byref(systems), None, None,
                                                 ctypes.byref(volume))
        if status != 0:
            return "QS_StorageDevice_OpenVolume: %d" % status
        access = ctypes.c_uint32(ACCESS)
        status = lib.QS_Volume_Mount(ctypes.byref(volume), ctypes.byref(access), None, None)
        if status != 0:
            return "QS_Volume_Mount: %d" % status
        entries = {}
        pending = ["/"]
        while pending:
            folder = pending.pop()
            index = 0
            while True:
                name = ctypes.create_string_buffer(4096)
                length = ctypes.c_uint32(0)
                listed = QsString(UTF8, 0, 4096, ctypes.cast(name, ctypes.c_void_p))
                status = lib.QS_Volume_GetEntry(ctypes.byref(volume), ctypes.byref(text(folder, keep)), index,
                                                ctypes.byref(length), ctypes.byref(listed))
                if status == INVALID_INDEX:
                    break
                if status != 0:
                    return "QS_Volume_GetEntry %s %d: %d" % (folder, index, status)
                path = name.raw[:length.value].decode()
                kind = ctypes.c_uint16(0)
                size = ctypes.c_uint64(0)
                status = lib.QS_Volume_GetEntryInfo(ctypes.byref(volume), ctypes.byref(text(path, keep)),
                                                    ctypes.byref(kind), ctypes.byref(size))
                if status != 0:
                    return "QS_Volume_GetEntryInfo %s: %d" % (path, status)
                if kind.value == FOLDER:
                    entries[path] = None
                    pending.append(path)
                else:
                    data = read_file(lib, volume, path, size.value, keep)
                    if isinstance(data, str):
                        return data
                    entries[path] = data
                index += 1
        return entries
    finally:
        if volume.handle:
            lib.QS_Volume_Close(ctypes.byref(volume))
        lib.QS_StorageDevice_Close(ctypes.byref(device))


def read_file(lib, volume, path, size, keep):
    opened = QsHandle()
    mode = ctypes.c_uint32(1)  # QS_FileMode_Read
    status = lib.QS_Volume_OpenFile(ctypes.byref(volume), ctypes.byref(text(path, keep)), ctypes.byref(mode),
                                    ctypes.byref(opened))
    if status != 0:
        return "QS_Volume_OpenFile %s: %d" % (path, status)
    data = b""
    try:
        while len(data) < size:
            chunk = ctypes.create_string_buffer(65536)
            count = ctypes.c_uint32(65536)
            got = ctypes.c_uint32(0)
            status = lib.QS_File_Read(ctypes.byref(opened), ctypes.byref(count), chunk, ctypes.byref(got))
            if status != 0:
                return "QS_File_Read %s: %d" % (path, status)
            if got.value == 0:
                break
            data += chunk.raw[:got.value]
    finally:
        lib.QS_File_Close(ctypes.byref(opened))
    return data


if __name__ == "__main__":
    sys.stdout.buffer.write(pickle.dumps(read_volume(sys.argv[1], sys.argv[2])))
