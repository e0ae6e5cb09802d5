/* The public header compiles as C99; the records have the LP64 natural layout. */
#include "halvoramide.h"

#include <stddef.h>
#include <stdio.h>

/* C99 has no _Static_assert: an array of negative size fails the build instead. */
#define STATIC_CHECK(cond, name) typedef char static_check_##name[(cond) ? 1 : -1]
#define OFFSET(type, field, value) STATIC_CHECK(offsetof(type, field) == (value), type##_##field)

#if defined(__LP64__) || defined(_LP64)
OFFSET(init_param, xml_location, 0);
OFFSET(init_param, reserved0, 8);
OFFSET(init_param, img_width, 16);
OFFSET(init_param, img_height, 20);
STATIC_CHECK(sizeof(init_param) == 24, init_param_size);

OFFSET(face_record, faceNum, 0);
OFFSET(face_record, face_height, 4);
OFFSET(face_record, face_width, 8);
OFFSET(face_record, face_left, 12);
OFFSET(face_record, face_top, 16);
STATIC_CHECK(sizeof(face_record) == 20, face_record_size);

OFFSET(scene_param, image, 0);
OFFSET(scene_param, reserved0, 8);
OFFSET(scene_param, y_hist, 16);
OFFSET(scene_param, hist_width, 24);
OFFSET(scene_param, hist_height, 28);
OFFSET(scene_param, img_width, 32);
OFFSET(scene_param, img_height, 36);
OFFSET(scene_param, bv, 40);
OFFSET(scene_param, reserved1, 44);
OFFSET(scene_param, reserved2, 48);
OFFSET(scene_param, light_value, 52);
OFFSET(scene_param, face_info, 56);
OFFSET(scene_param, gyro_data, 64);
OFFSET(scene_param, gyro_num, 72);
/* four bytes of padding: acc_data is a pointer, 8-aligned */
OFFSET(scene_param, acc_data, 80);
OFFSET(scene_param, acc_num, 88);
OFFSET(scene_param, LLS_cap_flag, 92);
OFFSET(scene_param, flag, 96);
OFFSET(scene_param, face, 100);
OFFSET(scene_param, backlit_face_confidence, 104);
OFFSET(scene_param, prop_dark, 108);
OFFSET(scene_param, prop_bright, 112);
OFFSET(scene_param, solid_color, 116);
OFFSET(scene_param, solid_ratio, 120);
OFFSET(scene_param, color_location, 124);
OFFSET(scene_param, Dark_light, 128);
OFFSET(scene_param, dark_bulb, 132);
OFFSET(scene_param, stable_flag, 136);
OFFSET(scene_param, local_movement_flag, 140);
OFFSET(scene_param, diff_ratio, 144);
OFFSET(scene_param, phone_posture, 148);
OFFSET(scene_param, in_out_flag, 152);
OFFSET(scene_param, LLS_ready_flag, 156);
OFFSET(scene_param, flash, 160);
OFFSET(scene_param, high_dynamic_case, 164);
OFFSET(scene_param, dark_or_light_case, 168);
OFFSET(scene_param, out_reserved, 172);
/* 172 + 24 = 196, rounded up to the 8-byte alignment of the pointers */
STATIC_CHECK(sizeof(scene_param) == 200, scene_param_size);
STATIC_CHECK(sizeof(((scene_param *)0)->out_reserved) == 24, out_reserved_size);
#else
#error "the layout checks are written for LP64 targets"
#endif

int main(void) {
    /* The checks are static; reaching main means the layout holds. */
    printf("layout: init_param %u, face_record %u, scene_param %u bytes\n",
           (unsigned)sizeof(init_param), (unsigned)sizeof(face_record), (unsigned)sizeof(scene_param));
    return 0;
}
