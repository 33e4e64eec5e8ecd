# SPDX-License-Identifier: GPL-3.0-or-later
# bench_maker's Pillow anchor, as a careful user would write it: the picture upright, its
# colour profile converted to sRGB, over black where transparent, resized with Lanczos onto
# its place on a black canvas of the logo's visible rows, then reduced by libimagequant with
# Floyd-Steinberg dithering.
#   pillow_anchor.py IN OUT WIDTH HEIGHT X Y CANVAS-WIDTH CANVAS-HEIGHT COLOURS PROFILE
# PROFILE 0: the file's profile is one libpng refuses (as page.png's, whose rendering intent is
# 0x1000000), which the maker, ImageMagick and libvips therefore leave unapplied; Pillow, which
# would apply it, reads the picture as they do, so that all are measured on the same picture.
import io
import sys

from PIL import Image, ImageCms, ImageOps


def main():
    src, out = sys.argv[1], sys.argv[2]
    w, h, x, y, cw, ch, colours, profile = (int(a) for a in sys.argv[3:11])
    im = ImageOps.exif_transpose(Image.open(src))
    icc = im.info.get("icc_profile") if profile else None
    alpha = im.getchannel("A") if im.mode in ("RGBA", "LA") else None
    base = im.convert("L" if im.mode in ("L", "LA", "1", "I;16") else "RGB")
    if icc:
        try:
            base = ImageCms.profileToProfile(
                base,
                ImageCms.ImageCmsProfile(io.BytesIO(icc)),
                ImageCms.createProfile("sRGB"),
                renderingIntent=ImageCms.Intent.RELATIVE_COLORIMETRIC,
                outputMode="RGB",
            )
        except ImageCms.PyCMSError:
            pass  # a profile lcms cannot use: the values are taken as sRGB, as browsers do
    base = base.convert("RGB")
    if alpha is not None:
        flat = Image.new("RGB", base.size, (0, 0, 0))
        flat.paste(base, mask=alpha)
        base = flat
    canvas = Image.new("RGB", (cw, ch), (0, 0, 0))
    canvas.paste(base.resize((w, h), Image.Resampling.LANCZOS), (x, y))
    # As RGBA: Pillow 9.4 hands an RGB image's padding bytes to libimagequant as alpha, and a
    # picture pasted onto a new canvas then comes out as one colour.
    rgba = canvas.convert("RGBA")
    rgba.quantize(colours, method=Image.Quantize.LIBIMAGEQUANT, dither=Image.Dither.FLOYDSTEINBERG).save(out)


main()
