// Runs analysed frames one after another, for instruction counts under
// callgrind: scripts/bench-ratios collects only inside analysed_frames and
// divides by the frame count.
//
//   halvo_frame_count WIDTH HEIGHT tripod|tripod-gated|handheld|off FRAMES
#include "analysed_frame.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Kept out of line and with C linkage so that callgrind can find it by its plain name; inlined
// into main, it would leave no function to collect in.
extern "C" __attribute__((noinline)) void analysed_frames(halvo_bench::analysed_run *run, int frames) {
    for (int i = 0; i < frames; ++i) run->step();
}

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s WIDTH HEIGHT tripod|tripod-gated|handheld|off FRAMES\n", argv[0]);
        return 2;
    }
    const int w = atoi(argv[1]), h = atoi(argv[2]), frames = atoi(argv[4]);
    // The word "off" keeps this starting value: the last branch below only turns away unknown
    // words.
    halvo_bench::run_kind kind = halvo_bench::run_kind::stages_off;
    if (strcmp(argv[3], "tripod") == 0)
        kind = halvo_bench::run_kind::tripod;
    else if (strcmp(argv[3], "tripod-gated") == 0)
        kind = halvo_bench::run_kind::tripod_gated;
    else if (strcmp(argv[3], "handheld") == 0)
        kind = halvo_bench::run_kind::handheld;
    else if (strcmp(argv[3], "off") != 0) {
        fprintf(stderr, "unknown path '%s'\n", argv[3]);
        return 2;
    }
    halvo_bench::analysed_run run;
    // atoi yields 0 for text without a leading number, so such arguments fail here, before start
    // is called.
    if (w < 2 || h < 2 || frames < 1 || !run.start(kind, w, h)) {
        fprintf(stderr, "cannot start %dx%d\n", w, h);
        return 1;
    }
    analysed_frames(&run, frames);
    // Asked after the counted call, so the check adds nothing to the instruction count.
    if (!run.stages_ran()) {
        fprintf(stderr, "a stage did not run as meant\n");
        return 1;
    }
    return 0;
}
