"""NV21 frames from the BGR images that OpenCV reads, without OpenCV."""
import numpy as np


def bgr_to_nv21(image, *, full_range=True):
    """An NV21 uint8 array (width*height*3//2 bytes, flat) from an H x W x 3
    uint8 BGR image (cv2.VideoCapture.read and cv2.imread give these).

    Luma and chroma follow BT.601, in full range (JPEG/JFIF, as camera
    preview frames carry) or, with full_range=False, in video range (Y
    16..235, U and V 16..240). Each V,U pair is taken from the mean colour
    of its 2x2 pixels. Height and width must be even."""
    if not isinstance(image, np.ndarray) or image.dtype != np.uint8:
        raise TypeError("image must be a numpy uint8 array")
    if image.ndim != 3 or image.shape[2] != 3:
        raise ValueError(f"image must have shape (height, width, 3), not {image.shape}")
    h, w = image.shape[:2]
    if h < 2 or w < 2 or h % 2 or w % 2:
        raise ValueError(f"image size {w}x{h}: width and height must be even and at least 2")
    bgr = image.astype(np.float64)
    b, g, r = bgr[..., 0], bgr[..., 1], bgr[..., 2]
    y = 0.299 * r + 0.587 * g + 0.114 * b
    # The 2x2 mean colour of each chroma sample.
    def mean2(c):
        return c.reshape(h // 2, 2, w // 2, 2).mean(axis=(1, 3))
    rm, gm, bm = mean2(r), mean2(g), mean2(b)
    u = -0.168736 * rm - 0.331264 * gm + 0.5 * bm
    v = 0.5 * rm - 0.418688 * gm - 0.081312 * bm
    if full_range:
        y, u, v = y, u + 128.0, v + 128.0
    else:
        y = 16.0 + y * (219.0 / 255.0)
        u = 128.0 + u * (224.0 / 255.0)
        v = 128.0 + v * (224.0 / 255.0)
    out = np.empty(h * w * 3 // 2, dtype=np.uint8)
    out[: h * w] = np.clip(np.rint(y), 0, 255).reshape(-1)
    vu = out[h * w:].reshape(h // 2, w // 2, 2)
    vu[..., 0] = np.clip(np.rint(v), 0, 255)
    vu[..., 1] = np.clip(np.rint(u), 0, 255)
    return out
