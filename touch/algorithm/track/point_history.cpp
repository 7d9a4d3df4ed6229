// The 40-entry ring of track points kept for every finger, every output slot and the alpha filter.
#include "alg_tracking.h"

#include <cstring>

namespace {

// A long touch keeps pushing: past this count the ring folds back to a full ring with the same
// slot order, so the count never overflows.
constexpr int32_t kCountFold = 1 << 30;

int32_t newest_of(int32_t count) {
    return count > 0 ? (count - 1) % ALG_HISTORY_LEN : 0;
}

}  // namespace

void finger_history_clear(point_history* ring) {
    ring->count = 0;
    ring->newest = 0;
}

void finger_history_push(point_history* ring, const track_point* point) {
    if (ring->count < 0) ring->count = 0;
    const int32_t i = ring->count % ALG_HISTORY_LEN;
    ring->count += 1;
    if (ring->count >= kCountFold) ring->count = ALG_HISTORY_LEN + ring->count % ALG_HISTORY_LEN;
    ring->newest = i;
    std::memcpy(&ring->entries[i], point, sizeof(track_point));
}

const track_point* finger_history_get(const point_history* ring, int n) {
    // n from 0 to 39 and below the count (so an empty ring has none): the age is not negative.
    if (static_cast<unsigned>(n) >= ALG_HISTORY_LEN || n >= ring->count) return nullptr;
    const auto age = static_cast<unsigned>(ring->count - n - 1);
    return &ring->entries[age % ALG_HISTORY_LEN];
}

track_point* finger_history_get(point_history* ring, int n) {
    return const_cast<track_point*>(finger_history_get(static_cast<const point_history*>(ring), n));
}

void finger_history_rewind(point_history* ring, int32_t count) {
    if (count < 1) count = 1;
    if (count > ring->count) return;
    ring->count = count;
    ring->newest = newest_of(count);
}
