// The stability detector's work: the projections and profiles of the
// shift-compensated difference and the projection cache kept per queue slot,
// their allocation and their sizes.
#include "stability.h"

#include <cstdlib>

namespace halvo {

namespace {

// Projection room (the largest W + H) of a pixel count with a central window
// for the range; 0 when no frame of that count has one.
int64_t capacity_of_count(int64_t n_pixels, int32_t search_range) {
    if (n_pixels < 1 || search_range < 0) return 0;
    // A central window needs W and H both at least 2r + 1.
    const int64_t side = 2 * static_cast<int64_t>(search_range) + 1;
    if (side > n_pixels || side * side > n_pixels) return 0;
    // Among W * H = N with W, H >= side, W + H is largest at W = side.
    return n_pixels / side + side;
}

// Projection room of exactly one shape: W + H when it has a central window.
int64_t capacity_of_shape(int32_t width, int32_t height, int32_t search_range) {
    stability_work probe{};
    probe.profile_range = search_range;
    probe.projection_capacity = INT64_MAX;
    if (!stability_projections_fit(&probe, width, height, search_range)) return 0;
    return static_cast<int64_t>(width) + height;
}

// Allocates projections of `capacity` and profiles of the range; none for a
// capacity of 0.
bool alloc_work(stability_work *work, int32_t n_pixels, int32_t search_range, int64_t capacity) {
    *work = stability_work{};
    work->n_pixels = n_pixels;
    work->search_range = search_range;
    work->profile_range = -1;
    if (capacity < 1) return true;
    const int64_t side = 2 * static_cast<int64_t>(search_range) + 1;
    work->projections = static_cast<uint32_t *>(calloc(static_cast<size_t>(2 * capacity), sizeof(uint32_t)));
    work->profiles = static_cast<uint64_t *>(calloc(static_cast<size_t>(2 * side), sizeof(uint64_t)));
    if (work->projections == nullptr || work->profiles == nullptr) {
        stability_work_free(work);
        return false;
    }
    work->projection_capacity = capacity;
    work->profile_range = search_range;
    return true;
}

}  // namespace

bool stability_work_alloc(stability_work *work, int32_t n_pixels, int32_t search_range) {
    return alloc_work(work, n_pixels, search_range, capacity_of_count(n_pixels, search_range));
}

bool stability_work_alloc_shape(stability_work *work, int32_t width, int32_t height, int32_t search_range) {
    return alloc_work(work, width * height, search_range, capacity_of_shape(width, height, search_range));
}

void stability_work_free(stability_work *work) {
    free(work->projections);
    free(work->profiles);
    free(work->cache_block);
    free(work->cache_sets);
    *work = stability_work{};
    work->profile_range = -1;
}

bool stability_cache_alloc(stability_work *work, int32_t width, int32_t height, const uint8_t *queue,
                           size_t slot_bytes, int32_t slots) {
    if (slots < 1 || queue == nullptr || slot_bytes == 0 || work->cache_slots != 0 ||
        static_cast<int64_t>(width) * height != work->n_pixels ||
        !stability_projections_fit(work, width, height, work->search_range))
        return true;
    const size_t set_words = static_cast<size_t>(width) + static_cast<size_t>(height);
    const size_t sets = static_cast<size_t>(slots) + 1;
    uint32_t *block = static_cast<uint32_t *>(calloc(sets * set_words, sizeof(uint32_t)));
    stability_cached_sums *entries = static_cast<stability_cached_sums *>(calloc(sets, sizeof(stability_cached_sums)));
    if (block == nullptr || entries == nullptr) {
        free(block);
        free(entries);
        return false;
    }
    for (size_t i = 0; i < sets; ++i) entries[i] = stability_cached_sums{block + i * set_words, 0};
    work->cache_slots = slots;
    work->cache_width = width;
    work->cache_height = height;
    work->cache_block = block;
    work->cache_sets = entries;
    work->current_made = false;
    work->cache_reuses = 0;
    return true;
}

void stability_cache_stored(stability_work *work, int32_t slot) {
    if (work->cache_slots == 0 || slot < 0 || slot >= work->cache_slots) return;
    stability_cached_sums &stored = work->cache_sets[slot];
    if (work->current_made) {
        // The current set holds the sums of exactly the bytes now in the slot.
        stability_cached_sums &current = work->cache_sets[work->cache_slots];
        uint32_t *sums = stored.sums;
        stored.sums = current.sums;
        current.sums = sums;
        stored.valid = 1;
    } else {
        stored.valid = 0;
    }
    work->current_made = false;
}

// Whether a frame of this size has a central window for range r and the
// work holds its projections and profiles.
bool stability_projections_fit(const stability_work *work, int32_t width, int32_t height, int32_t r) {
    if (r < 0) return false;
    // W > 2r and H > 2r, checked without forming 2r.
    if (width < 1 || height < 1 || (width - 1) / 2 < r || (height - 1) / 2 < r) return false;
    return work != nullptr && r <= work->profile_range &&
           static_cast<int64_t>(width) + height <= work->projection_capacity;
}

namespace {

// Words of the projections and profiles stability_work_alloc_shape takes; 0 when it holds none.
void work_sizes(int32_t width, int32_t height, int32_t search_range, uint64_t *projection_words,
                uint64_t *profile_words) {
    const int64_t capacity = capacity_of_shape(width, height, search_range);
    *projection_words = capacity > 0 ? static_cast<uint64_t>(2 * capacity) : 0;
    *profile_words = capacity > 0 ? 2 * (2 * static_cast<uint64_t>(search_range) + 1) : 0;
}

// The bytes of the projection cache for `slots` slots; 0 when none is held.
uint64_t cache_bytes(int32_t width, int32_t height, int32_t search_range, int32_t slots) {
    if (slots < 1 || capacity_of_shape(width, height, search_range) == 0) return 0;
    const uint64_t sets = static_cast<uint64_t>(slots) + 1;
    return bytes_plus(bytes_of(sets, (static_cast<uint64_t>(width) + static_cast<uint64_t>(height)) * sizeof(uint32_t)),
                      bytes_of(sets, sizeof(stability_cached_sums)));
}

}  // namespace

uint64_t stability_cache_bytes(int32_t width, int32_t height, int32_t search_range, int32_t slots) {
    return cache_bytes(width, height, search_range, slots);
}

uint64_t stability_work_bytes(int32_t width, int32_t height, int32_t search_range, int32_t slots) {
    uint64_t projection_words, profile_words;
    work_sizes(width, height, search_range, &projection_words, &profile_words);
    return bytes_plus(projection_words * sizeof(uint32_t) + profile_words * sizeof(uint64_t),
                      cache_bytes(width, height, search_range, slots));
}

}  // namespace halvo
