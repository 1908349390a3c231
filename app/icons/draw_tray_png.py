# Run: python3 draw_tray_png.py tray.png
# Draws the tray image: a clipboard in black outline with three bars of text, on a transparent ground; only the alpha
# channel carries the drawing, antialiased by 8 x 8 supersampling.
import struct, sys, zlib

SIZE, SS = 44, 8

def rrect(px, py, x0, y0, x1, y1, r):
    """Inside test of a rounded rectangle."""
    cx = min(max(px, x0 + r), x1 - r)
    cy = min(max(py, y0 + r), y1 - r)
    return (px - cx) ** 2 + (py - cy) ** 2 <= r * r and x0 <= px <= x1 and y0 <= py <= y1

def outline(px, py, x0, y0, x1, y1, r, w):
    return rrect(px, py, x0, y0, x1, y1, r) and not rrect(px, py, x0 + w, y0 + w, x1 - w, y1 - w, max(r - w, 0))

def covered(px, py):
    clip = (14.5, 2.5, 29.5, 11.5)
    if rrect(px, py, *clip, 2.5):  # the clip hides the board's top edge behind it
        return outline(px, py, *clip, 2.5, 3)
    if outline(px, py, 7.5, 6.5, 36.5, 41.5, 4, 3):
        return True
    for y, x1 in ((17, 30), (24.5, 30), (32, 25)):  # lines of text
        if rrect(px, py, 13.5, y, x1, y + 4, 2):
            return True
    return False

rows = []
for y in range(SIZE):
    row = bytearray([0])  # filter: none
    for x in range(SIZE):
        n = sum(covered(x + (i + 0.5) / SS, y + (j + 0.5) / SS) for i in range(SS) for j in range(SS))
        row += bytes((0, 0, 0, round(255 * n / (SS * SS))))
    rows.append(bytes(row))

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
