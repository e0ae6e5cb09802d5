"""The NV21 maker against known colours."""
import numpy as np
import pytest

from halvomide import bgr_to_nv21

# (B, G, R) -> (Y, U, V): BT.601, full range and video range.
COLOURS = [
    ((0, 0, 0), (0, 128, 128), (16, 128, 128)),
    ((255, 255, 255), (255, 128, 128), (235, 128, 128)),
    ((0, 0, 255), (76, 85, 255), (81, 90, 240)),
    ((255, 0, 0), (29, 255, 107), (41, 240, 110)),
    ((200, 80, 40), (82, 195, 98), (86, 187, 102)),
]


@pytest.mark.parametrize("bgr,full,video", COLOURS)
def test_flat_colours(bgr, full, video):
    img = np.empty((4, 6, 3), np.uint8)
    img[...] = bgr
    for expected, full_range in ((full, True), (video, False)):
        out = bgr_to_nv21(img, full_range=full_range)
        assert out.shape == (36,)
        assert (out[:24] == expected[0]).all()
        vu = out[24:].reshape(-1, 2)
        assert (vu[:, 0] == expected[2]).all() and (vu[:, 1] == expected[1]).all()


def test_chroma_is_the_mean_of_its_2x2_pixels():
    img = np.zeros((2, 4, 3), np.uint8)
    img[0, 0] = img[1, 1] = (255, 0, 0)  # half of the first block blue
    out = bgr_to_nv21(img)
    assert list(out[:8]) == [29, 0, 0, 0, 0, 29, 0, 0]
    # U of half blue: 128 + 0.5 * 127.5 = 191.75
    assert list(out[8:]) == [round(128 - 0.081312 * 127.5), 192, 128, 128]


@pytest.mark.parametrize("img,error", [(np.zeros((3, 4, 3), np.uint8), ValueError),
                                       (np.zeros((4, 4), np.uint8), ValueError),
                                       (np.zeros((4, 4, 3), np.float32), TypeError)])
def test_bad_images_raise(img, error):
    with pytest.raises(error):
        bgr_to_nv21(img)
