/*
 * A consumer of the installed package: includes the public header, links the
 * shared library, runs a known synthetic frame with the sample tuning and
 * checks what the library decides.
 *
 *   consumer [TUNING_XML]   (default: the sample tuning the build names)
 *
 * The frame, 160x120 with BV 600, is a blue wall (Y 80, U 200, V 100) whose
 * left eighth lies in deep shadow (Y 12, no colour). The sample tuning warms up for 3 frames, so frames 0 to 2 must
 * write no output and frame 3 is analysed.
 */
#include <halvoramide.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { width = 160, height = 120, warm_up = 3 };

static uint8_t frame[width * height * 3 / 2];
static int32_t hist[256];

static void make_frame(void) {
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) frame[y * width + x] = x < width / 8 ? 12 : 80;
    uint8_t *vu = frame + width * height;
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width / 2; ++x) {
            const int shadow = 2 * x < width / 8;
            vu[y * width + 2 * x] = shadow ? 128 : 100;     /* V */
            vu[y * width + 2 * x + 1] = shadow ? 128 : 200; /* U */
        }
    memset(hist, 0, sizeof hist);
    for (size_t i = 0; i < (size_t)width * height; ++i) ++hist[frame[i]];
}

static uint32_t bits(float f) {
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    return u;
}

static int failures = 0;

static void expect_int(const char *name, int32_t got, int32_t want) {
    printf("%s %d\n", name, got);
    if (got != want) {
        fprintf(stderr, "consumer: %s is %d, expected %d\n", name, got, want);
        ++failures;
    }
}

static void expect_float(const char *name, float got, uint32_t want) {
    printf("%s %.9g (0x%08x)\n", name, (double)got, bits(got));
    if (bits(got) != want) {
        fprintf(stderr, "consumer: %s has bits 0x%08x, expected 0x%08x\n", name, bits(got), want);
        ++failures;
    }
}

static void fill_record(scene_param *p, const face_record *face) {
    memset(p, 0, sizeof *p);
    p->image = frame;
    p->y_hist = hist;
    p->hist_width = width;
    p->hist_height = height;
    p->img_width = width;
    p->img_height = height;
    p->bv = 600;
    p->light_value = 0;
    p->face_info = face;
    p->flag = -12345; /* an output no call writes during warm-up */
}

int main(int argc, char **argv) {
#ifdef QELTHALVOMIDE_SAMPLE_TUNING
    const char *tuning = argc > 1 ? argv[1] : QELTHALVOMIDE_SAMPLE_TUNING;
#else
    const char *tuning = argc > 1 ? argv[1] : NULL;
#endif
    if (tuning == NULL || argc > 2) {
        fprintf(stderr, "usage: consumer [TUNING_XML]\n");
        return 2;
    }
    make_frame();
    init_param ip;
    memset(&ip, 0, sizeof ip);
    ip.xml_location = tuning;
    ip.img_width = width;
    ip.img_height = height;
    scene_handle *h = NULL;
    if (halvoramide_init(&h, &ip) != 0 || h == NULL) {
        fprintf(stderr, "consumer: halvoramide_init failed\n");
        return 1;
    }
    const face_record face = {0, 0, 0, 0, 0};
    scene_param p;
    for (int i = 0; i <= warm_up; ++i) {
        fill_record(&p, &face);
        if (halvoramide_run(h, &p) != 0 || halvoramide_run_LLS(h, &p) != 0 ||
            halvoramide_run_flash(h, &p) != 0) {
            fprintf(stderr, "consumer: a run call failed on frame %d\n", i);
            return 1;
        }
        if (i < warm_up && p.flag != -12345) {
            fprintf(stderr, "consumer: warm-up frame %d wrote flag %d\n", i, p.flag);
            ++failures;
        }
    }
    /* The analysed frame. */
    expect_int("flag", p.flag, 3);
    expect_int("face", p.face, 0);
    expect_float("prop_dark", p.prop_dark, 0x3e000000u);
    expect_float("prop_bright", p.prop_bright, 0x00000000u);
    expect_int("solid_color", p.solid_color, 1);
    expect_float("solid_ratio", p.solid_ratio, 0x3f600000u);
    expect_int("color_location", p.color_location, 227);
    expect_int("Dark_light", p.Dark_light, 0);
    expect_int("dark_bulb", p.dark_bulb, 0);
    expect_int("local_movement_flag", p.local_movement_flag, 0);
    expect_float("diff_ratio", p.diff_ratio, 0x00000000u);
    expect_int("in_out_flag", p.in_out_flag, 0);
    expect_int("LLS_ready_flag", p.LLS_ready_flag, 0);
    expect_int("flash", p.flash, 0);
    if (halvoramide_deinit(&h) != 0) {
        fprintf(stderr, "consumer: halvoramide_deinit failed\n");
        return 1;
    }
    if (failures != 0) return 1;
    printf("consumer: ok\n");
    return 0;
}
