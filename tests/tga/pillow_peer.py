"""Pillow's side of the TGA peer tests.

  pillow_peer.py encode RAW WIDTH HEIGHT MODE OUT.tga [--top-left] [--id TEXT]
      Writes the raw pixels (top row first, MODE one of L, RGB, RGBA) as an
      uncompressed TGA, bottom-left unless --top-left, with an optional ID field.
  pillow_peer.py decode IN.tga OUT.raw
      Writes the pixels Pillow decodes (top row first, in the file's own mode).
"""
import argparse
import sys

from PIL import Image


def encode(args):
    with open(args.raw, "rb") as f:
        raw = f.read()
    image = Image.frombytes(args.mode, (args.width, args.height), raw)
    options = {"compression": None, "orientation": 1 if args.top_left else -1}
    if args.id:
        options["id_section"] = args.id.encode("ascii")
    image.save(args.out, format="TGA", **options)


def decode(args):
    with Image.open(args.tga) as image:
        image.load()
        with open(args.out, "wb") as f:
            f.write(image.tobytes())


def main():
    parser = argparse.ArgumentParser()
    commands = parser.add_subparsers(dest="command", required=True)
    enc = commands.add_parser("encode")
    enc.add_argument("raw")
    enc.add_argument("width", type=int)
    enc.add_argument("height", type=int)
    enc.add_argument("mode", choices=["L", "RGB", "RGBA"])
    enc.add_argument("out")
    enc.add_argument("--top-left", action="store_true")
    enc.add_argument("--id")
    dec = commands.add_parser("decode")
    dec.add_argument("tga")
    dec.add_argument("out")
    args = parser.parse_args()
    if args.command == "encode":
        encode(args)
    else:
        decode(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
