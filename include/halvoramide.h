/*
 * libQelthalvomide: per-frame scene decisions for a camera preview pipeline.
 *
 * Calling order: halvoramide_init once; for every preview frame fill the
 * inputs of a scene_param and call halvoramide_run, then, when needed,
 * halvoramide_run_LLS and halvoramide_run_flash with the same record;
 * halvoramide_deinit once at the end. Calls on one instance must not overlap.
 *
 * Status values: 0 success, 1 null handle, -1 failure.
 */
#ifndef HALVORAMIDE_H
#define HALVORAMIDE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Creation parameters, read by halvoramide_init only. */
typedef struct init_param {
    const char *xml_location; /* path of the tuning XML document */
    uint8_t reserved0[8];     /* not read */
    int32_t img_width;        /* preview frame width in pixels */
    int32_t img_height;       /* preview frame height in pixels */
} init_param;

/* The face record behind scene_param.face_info; only the first face is read. */
typedef struct face_record {
    int32_t faceNum;     /* number of detected faces; below 1 means none */
    int32_t face_height; /* first face rectangle, in luma pixels */
    int32_t face_width;
    int32_t face_left;
    int32_t face_top;
} face_record;

/* Number of sensor samples per axis in gyro_data and acc_data. */
#define HALVORAMIDE_SENSOR_SAMPLES 128

/* The run record: one frame's inputs (filled by the caller) and outputs. */
typedef struct scene_param {
    const uint8_t *image;          /* in: NV21 frame, width*height luma bytes then V,U pairs */
    uint8_t reserved0[8];          /* neither read nor written */
    const int32_t *y_hist;         /* in: 256-bin luma histogram */
    int32_t hist_width;            /* in: size of the image y_hist was counted over */
    int32_t hist_height;
    int32_t img_width;             /* in: frame width, the luma row stride */
    int32_t img_height;            /* in: frame height */
    int32_t bv;                    /* in: exposure brightness value, larger is brighter */
    int32_t reserved1;             /* neither read nor written */
    int32_t reserved2;             /* neither read nor written */
    int32_t light_value;           /* in: scene light level */
    const face_record *face_info;  /* in: detected faces */
    const float *gyro_data;        /* in: 3 x 128 gyroscope samples (x, y, z axes) or NULL */
    int32_t gyro_num;              /* in: valid samples per axis, 0..128 */
    const float *acc_data;         /* in: 3 x 128 accelerometer samples or NULL */
    int32_t acc_num;               /* in: valid samples per axis, 0..128 */
    int32_t LLS_cap_flag;          /* in: 1 while a low-light shot is being taken */
    int32_t flag;                  /* out: exposure class, 99 when not run */
    int32_t face;                  /* out: face class */
    float backlit_face_confidence; /* out */
    float prop_dark;               /* out: share of dark histogram samples */
    float prop_bright;             /* out: share of bright histogram samples */
    int32_t solid_color;           /* out: 99 when not run */
    float solid_ratio;             /* out */
    int32_t color_location;        /* out: dominant hue */
    int32_t Dark_light;            /* out */
    int32_t dark_bulb;             /* out */
    int32_t stable_flag;           /* out: tripod, hand-held or moving */
    int32_t local_movement_flag;   /* out: 99 when not run */
    float diff_ratio;              /* out */
    int32_t phone_posture;         /* out */
    int32_t in_out_flag;           /* out: 99 when not run */
    int32_t LLS_ready_flag;        /* out: written by halvoramide_run_LLS only */
    int32_t flash;                 /* out: written by halvoramide_run_flash only */
    float high_dynamic_case;       /* out */
    float dark_or_light_case;      /* out */
    int32_t out_reserved[6];       /* kept with the cached outputs, computed by nothing */
} scene_param;

#if defined(__GNUC__)
#define HALVORAMIDE_API __attribute__((visibility("default")))
#else
#define HALVORAMIDE_API
#endif

/* The instance; opaque to the caller. */
typedef struct scene_handle scene_handle;

HALVORAMIDE_API int32_t halvoramide_init(scene_handle **handle, const init_param *param);
HALVORAMIDE_API int32_t halvoramide_deinit(scene_handle **handle);
HALVORAMIDE_API int32_t halvoramide_run(scene_handle *handle, scene_param *param);
HALVORAMIDE_API int32_t halvoramide_run_LLS(scene_handle *handle, scene_param *param);
HALVORAMIDE_API int32_t halvoramide_run_flash(scene_handle *handle, scene_param *param);

#ifdef __cplusplus
}
#endif

#endif /* HALVORAMIDE_H */
