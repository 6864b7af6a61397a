#!/usr/bin/env python3
"""Renders data/icons/lanternvale-platformer.svg to the PNG sizes the desktop wants.

Debian has no SVG rasteriser program installed by default, but librsvg and cairo,
the libraries behind it, come with every desktop; this script calls them through
ctypes, so the PNGs are true renders of the SVG. Standard library only.

    python3 tools/render_icons.py        # writes data/icons/<size>/lanternvale-platformer.png

Needs librsvg2-2 (2.46 or later) and libcairo2.
"""

import ctypes
import sys
from pathlib import Path

ICONS = Path(__file__).resolve().parent.parent / "data" / "icons"
SOURCE = ICONS / "lanternvale-platformer.svg"
SIZES = (256, 128, 64, 48)
CAIRO_FORMAT_ARGB32 = 0


class GError(ctypes.Structure):
    _fields_ = [("domain", ctypes.c_uint32), ("code", ctypes.c_int), ("message", ctypes.c_char_p)]


class RsvgRectangle(ctypes.Structure):
    _fields_ = [("x", ctypes.c_double), ("y", ctypes.c_double),
                ("width", ctypes.c_double), ("height", ctypes.c_double)]


def load_libraries():
    try:
        rsvg = ctypes.CDLL("librsvg-2.so.2")
        cairo = ctypes.CDLL("libcairo.so.2")
        gobject = ctypes.CDLL("libgobject-2.0.so.0")
    except OSError as error:
        sys.exit(f"render_icons: {error} (install librsvg2-2 and libcairo2)")
    rsvg.rsvg_handle_new_from_file.restype = ctypes.c_void_p
    rsvg.rsvg_handle_new_from_file.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.POINTER(GError))]
    rsvg.rsvg_handle_render_document.restype = ctypes.c_int
    rsvg.rsvg_handle_render_document.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(RsvgRectangle),
                                                 ctypes.POINTER(ctypes.POINTER(GError))]
    cairo.cairo_image_surface_create.restype = ctypes.c_void_p
    cairo.cairo_image_surface_create.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int]
    cairo.cairo_create.restype = ctypes.c_void_p
    cairo.cairo_create.argtypes = [ctypes.c_void_p]
    cairo.cairo_surface_write_to_png.restype = ctypes.c_int
    cairo.cairo_surface_write_to_png.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    cairo.cairo_destroy.argtypes = [ctypes.c_void_p]
    cairo.cairo_surface_destroy.argtypes = [ctypes.c_void_p]
    gobject.g_object_unref.argtypes = [ctypes.c_void_p]
    return rsvg, cairo, gobject


def main():
    rsvg, cairo, gobject = load_libraries()
    error = ctypes.POINTER(GError)()
    handle = rsvg.rsvg_handle_new_from_file(str(SOURCE).encode(), ctypes.byref(error))
    if not handle:
        sys.exit(f"render_icons: {SOURCE}: {error.contents.message.decode()}")
    try:
        for size in SIZES:
            target = ICONS / str(size) / "lanternvale-platformer.png"
            target.parent.mkdir(parents=True, exist_ok=True)
            surface = cairo.cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size)
            context = cairo.cairo_create(surface)
            try:
                viewport = RsvgRectangle(0, 0, size, size)
                if not rsvg.rsvg_handle_render_document(handle, context, ctypes.byref(viewport), ctypes.byref(error)):
                    sys.exit(f"render_icons: {error.contents.message.decode()}")
                if cairo.cairo_surface_write_to_png(surface, str(target).encode()) != 0:
                    sys.exit(f"render_icons: cannot write {target}")
            finally:
                cairo.cairo_destroy(context)
                cairo.cairo_surface_destroy(surface)
            print(f"{target.relative_to(ICONS.parent.parent)}: {target.stat().st_size} bytes")
    finally:
        gobject.g_object_unref(handle)
    return 0


if __name__ == "__main__":
    sys.exit(main())
