"""The picture as another decoder than the program's sees it, for the probes that hold the screen
against it."""

import os
import subprocess


def reference_pixels(picture, folder):
    """Decodes picture with ImageMagick into folder: its size and the path of its raw RGB bytes."""
    size = subprocess.run(["identify", "-format", "%w %h", picture], check=True, capture_output=True,
                          text=True).stdout.split()
    rgb = os.path.join(folder, "picture.rgb")
    subprocess.run(["convert", picture, "-depth", "8", f"rgb:{rgb}"], check=True)
    return (int(size[0]), int(size[1])), rgb
