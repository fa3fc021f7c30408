#!/usr/bin/env python3
"""Draws the program's icon from the app's logo: make_icon.py LOGO.png OUT.ico

Every size is a 32-bit image averaged down from the logo; 256 is stored as PNG, the others as
bitmaps. Only the standard library is used, so the build needs nothing more.
"""
import struct
import sys
import zlib

SIZES = [16, 20, 24, 32, 40, 48, 64, 128, 256]


def read_png(path):
    data = open(path, 'rb').read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise SystemExit(f'{path}: not a PNG file')
    pos, idat, header = 8, b'', None
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b'IHDR':
            header = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            idat += body
        elif kind == b'IEND':
            break
    width, height, depth, colour, _, _, interlace = header
    channels = {6: 4, 2: 3}.get(colour)
    if depth != 8 or channels is None or interlace:
        raise SystemExit(f'{path}: only 8-bit RGB or RGBA PNG files without interlacing are read')
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append(line)
        previous = line
    # Premultiplied RGBA floats, so that averaging does not bleed colour from transparent parts.
    pixels = []
    for line in rows:
        out = []
        for x in range(width):
            px = line[x * channels:(x + 1) * channels]
            a = px[3] / 255.0 if channels == 4 else 1.0
            out.append((px[0] * a, px[1] * a, px[2] * a, a * 255.0))
        pixels.append(out)
    return width, height, pixels


def weights(source, target):
    """For each target cell, the source cells it covers and by how much."""
    scale = source / target
    result = []
    for t in range(target):
        lo, hi = t * scale, (t + 1) * scale
        cells, s = [], int(lo)
        while s < hi and s < source:
            cover = min(hi, s + 1) - max(lo, s)
            if cover > 0:
                cells.append((s, cover / scale))
            s += 1
        result.append(cells)
    return result


def resize(width, height, pixels, size):
    wx, wy = weights(width, size), weights(height, size)
    across = []
    for row in pixels:
        out = []
        for cells in wx:
            r = g = b = a = 0.0
            for s, w in cells:
                p = row[s]
                r += p[0] * w; g += p[1] * w; b += p[2] * w; a += p[3] * w
            out.append((r, g, b, a))
        across.append(out)
    image = []
    for cells in wy:
        out = []
        for x in range(size):
            r = g = b = a = 0.0
            for s, w in cells:
                p = across[s][x]
                r += p[0] * w; g += p[1] * w; b += p[2] * w; a += p[3] * w
            if a > 0:
                k = 255.0 / a
                out.append((min(255, round(r * k)), min(255, round(g * k)), min(255, round(b * k)), min(255, round(a))))
            else:
                out.append((0, 0, 0, 0))
        image.append(out)
    return image


def png_bytes(image):
    size = len(image)
    raw = b''.join(b'\0' + bytes(v for p in row for v in p) for row in image)

    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xFFFFFFFF)

    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def bitmap_bytes(image):
    size = len(image)
    mask_stride = ((size + 31) // 32) * 4
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, size * size * 4 + mask_stride * size, 0, 0, 0, 0)
    colour = b''.join(bytes(v for p in row for v in (p[2], p[1], p[0], p[3])) for row in reversed(image))
    return header + colour + bytes(mask_stride * size)


def main():
    logo, out = sys.argv[1], sys.argv[2]
    width, height, pixels = read_png(logo)
    images = []
    for size in SIZES:
        image = resize(width, height, pixels, size)
        images.append((size, png_bytes(image) if size == 256 else bitmap_bytes(image)))
    directory = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b''
    for size, data in images:
        directory += struct.pack('<BBBBHHII', size % 256, size % 256, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    with open(out + '.part', 'wb') as f:
        f.write(directory + body)
    import os
    os.replace(out + '.part', out)


if __name__ == '__main__':
    main()
