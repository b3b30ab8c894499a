# The X display as the comparison benchmark sees it (bench/terminals.py): the visible top-level
# windows, their pixels, focus and the pointer, and keys typed through XTEST as a keyboard would,
# through libX11 and libXtst directly, so that a look at the screen costs a millisecond rather than
# a process start.
import ctypes
import ctypes.util
import time

_x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")

Window = ctypes.c_ulong
_ZPIXMAP = 2
_ALL_PLANES = ctypes.c_ulong(0xFFFFFFFF)
_IS_VIEWABLE = 2


class _XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
        ("root", Window), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
        ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
        ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
        ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
        ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
        ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p),
    ]


class _XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
        ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int),
    ]


_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
# A window that goes away between the look and the request is normal here, not fatal.
_ignore_errors = _ERROR_HANDLER(lambda display, event: 0)

_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XDefaultRootWindow.restype = Window
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                            ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
_x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(_XWindowAttributes)]
_x11.XGetImage.restype = ctypes.POINTER(_XImage)
_x11.XGetImage.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                           ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
_x11.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
_x11.XFree.argtypes = [ctypes.c_void_p]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XSetInputFocus.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_ulong]
_x11.XResizeWindow.argtypes = [ctypes.c_void_p, Window, ctypes.c_uint, ctypes.c_uint]
_x11.XStringToKeysym.restype = ctypes.c_ulong
_x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
_x11.XKeysymToKeycode.restype = ctypes.c_ubyte
_x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x11.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
_x11.XTranslateCoordinates.argtypes = [ctypes.c_void_p, Window, Window, ctypes.c_int, ctypes.c_int,
                                       ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                       ctypes.POINTER(Window)]
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_ulong]

# Characters typed without a modifier on the default US layout of Xvfb, by keysym name.
_KEYSYMS = {" ": "space", "/": "slash", ".": "period", "-": "minus", "\n": "Return", ",": "comma",
            ";": "semicolon", "=": "equal"}


class Display:
    def __init__(self, name: str):
        self._d = _x11.XOpenDisplay(name.encode())
        if not self._d:
            raise RuntimeError(f"cannot open the display {name}")
        _x11.XSetErrorHandler(_ignore_errors)
        self.root = _x11.XDefaultRootWindow(self._d)
        self._codes: dict[str, int] = {}

    def close(self) -> None:
        if self._d:
            _x11.XCloseDisplay(self._d)
            self._d = None

    def _attributes(self, w: int) -> _XWindowAttributes | None:
        a = _XWindowAttributes()
        if not _x11.XGetWindowAttributes(self._d, w, ctypes.byref(a)):
            return None
        return a

    def windows(self, min_size: int = 100) -> list[tuple[int, int, int, int, int]]:
        """The viewable top-level windows at least min_size wide and high: (id, x, y, w, h)."""
        root, parent = Window(), Window()
        children = ctypes.POINTER(Window)()
        n = ctypes.c_uint()
        if not _x11.XQueryTree(self._d, self.root, ctypes.byref(root), ctypes.byref(parent),
                               ctypes.byref(children), ctypes.byref(n)):
            return []
        ids = [children[i] for i in range(n.value)]
        if children:
            _x11.XFree(children)
        out = []
        for w in ids:
            a = self._attributes(w)
            if a is None or a.map_state != _IS_VIEWABLE or a.override_redirect:
                continue
            if a.width < min_size or a.height < min_size:
                continue
            out.append((w, a.x, a.y, a.width, a.height))
        return out

    def geometry(self, w: int) -> tuple[int, int, int, int] | None:
        a = self._attributes(w)
        if a is None:
            return None
        x, y, child = ctypes.c_int(), ctypes.c_int(), Window()
        _x11.XTranslateCoordinates(self._d, w, self.root, 0, 0, ctypes.byref(x), ctypes.byref(y),
                                   ctypes.byref(child))
        return x.value, y.value, a.width, a.height

    def pixels(self, w: int) -> bytes | None:
        """The window's pixels as shown on the screen (32 bits each), or None when it cannot be read."""
        g = self.geometry(w)
        if g is None:
            return None
        x, y, width, height = g
        x0, y0 = max(0, x), max(0, y)
        if width - (x0 - x) <= 0 or height - (y0 - y) <= 0:
            return None
        image = _x11.XGetImage(self._d, self.root, x0, y0, width - (x0 - x), height - (y0 - y),
                               _ALL_PLANES, _ZPIXMAP)
        if not image:
            return None
        try:
            return ctypes.string_at(image.contents.data, image.contents.bytes_per_line * image.contents.height)
        finally:
            _x11.XDestroyImage(image)

    def focus(self, w: int) -> None:
        g = self.geometry(w)
        if g is not None:
            x, y, width, height = g
            _xtst.XTestFakeMotionEvent(self._d, -1, x + width // 2, y + height // 2, 0)
        _x11.XSetInputFocus(self._d, w, 1, 0)  # RevertToPointerRoot, CurrentTime
        _x11.XSync(self._d, 0)

    def resize(self, w: int, width: int, height: int) -> None:
        _x11.XResizeWindow(self._d, w, width, height)
        _x11.XSync(self._d, 0)

    def _code(self, name: str) -> int:
        if name not in self._codes:
            code = _x11.XKeysymToKeycode(self._d, _x11.XStringToKeysym(name.encode()))
            if not code:
                raise ValueError(f"no key for {name}")
            self._codes[name] = code
        return self._codes[name]

    def key(self, name: str, modifiers: tuple[str, ...] = ()) -> None:
        """Presses and releases one key (an X keysym name) with the modifiers held."""
        for m in modifiers:
            _xtst.XTestFakeKeyEvent(self._d, self._code(m), 1, 0)
        _xtst.XTestFakeKeyEvent(self._d, self._code(name), 1, 0)
        _xtst.XTestFakeKeyEvent(self._d, self._code(name), 0, 0)
        for m in reversed(modifiers):
            _xtst.XTestFakeKeyEvent(self._d, self._code(m), 0, 0)
        _x11.XFlush(self._d)

    def type(self, text: str) -> None:
        """Types lower-case letters, digits and the few signs of _KEYSYMS."""
        for ch in text:
            self.key(_KEYSYMS.get(ch, ch))
        _x11.XSync(self._d, 0)


def count_colour(pixels: bytes, rgb: tuple[int, int, int]) -> int:
    """How many 32-bit pixels (blue, green, red, pad in memory) have the colour."""
    r, g, b = rgb
    return pixels.count(bytes((b, g, r)))


def wait(predicate, timeout: float, step: float = 0.005):
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= end:
            return None
        time.sleep(step)


def save_png(path: str, pixels: bytes, width: int, height: int) -> None:
    """Writes 32-bit pixels (blue, green, red, pad) as a PNG, for a look at what a failed row showed."""
    import struct
    import zlib
    stride = len(pixels) // height
    rows = bytearray()
    for y in range(height):
        row = pixels[y * stride:y * stride + width * 4]
        rows.append(0)
        for x in range(0, len(row), 4):
            rows += bytes((row[x + 2], row[x + 1], row[x]))

    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(bytes(rows))) + chunk(b"IEND", b""))
