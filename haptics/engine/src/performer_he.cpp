// HE blocks and pattern lists on one actuator: overlap limiting, the block's length, the split
// between the main chain and the mix thread, and the pattern stream.
#include "actuator_table.h"
#include "engine_log.h"
#include "performer.h"
#include "prebaked.h"

#include <algorithm>

namespace quavrel {

namespace {

// Milliseconds an event lasts as the renderer (of the calling thread, with the f0s of its
// design) plays it.
int event_duration_ms(const he_internal_event& e, const tuning_blocks* tuning,
                      const DispEqualiza& r) {
    if (e.kind == kKindTransient) {
        prebaked_pick pick;
        const uint32_t s = static_cast<uint32_t>(std::max(e.strength, 0));
        // A missing or overlong effect counts as 0 ms, in line with stream_perform_id, which
        // refuses the same picks and writes nothing for them.
        if (pick_prebaked(&tuning->prebak, e.effect_id, s, &pick) != prebaked_status::ok) return 0;
        const int64_t samples = r.scaled_samples(static_cast<int>(pick.effect.length));
        // Rounds up: one sample past a whole millisecond makes the event last a further
        // millisecond, so an event starting within it still counts as overlapping.
        return static_cast<int>((samples + kSamplesPerMs - 1) / kSamplesPerMs);
    }
    if (e.kind == kKindContinuous) {
        if (e.point_count < 4 || e.point_count > 16) return 0;
        // The first column of a point is its time, so the last point gives the event's length; 2
        // ms or less counts as no length.
        const int t = e.points[e.point_count - 1][0];
        return t > 2 ? t : 0;
    }
    return 0;
}

int64_t event_end_ms(const he_internal_event& e, const tuning_blocks* tuning,
                     const DispEqualiza& r) {
    return static_cast<int64_t>(e.time_ms) + event_duration_ms(e, tuning, r);
}

// At most two events sound at any start time on a single actuator.
void limit_overlaps(he_block* block, const tuning_blocks* tuning, const DispEqualiza& r) {
    for (auto& e : block->events) e.target = 0;
    int64_t start[kHeBlockEvents], end[kHeBlockEvents];
    bool kept[kHeBlockEvents] = {};
    int count = 0;
    while (count < kHeBlockEvents && playable_kind(block->events[count])) {
        start[count] = block->events[count].time_ms;
        end[count] = event_end_ms(block->events[count], tuning, r);
        kept[count] = true;
        ++count;
    }
    // Looks for two other kept events sounding at this event's start, which makes three. Of this
    // event and the later-starting of those two, the one that ends first is dropped. With 0-100,
    // 10-50 and 20-80 ms, the third start finds the first two and 10-50 goes; if the third ended
    // at 40, it would go itself. Each pass drops one event, so the inner loop ends.
    for (int a = 0; a < count; ++a) {
        while (kept[a]) {
            int found[2], n = 0;
            for (int j = 0; j < count && n < 2; ++j) {
                // Both ends are inclusive: an event starting exactly when another ends overlaps
                // here, while play_block lets it follow in the chain.
                if (j != a && kept[j] && start[j] <= start[a] && start[a] <= end[j]) found[n++] = j;
            }
            if (n < 2) break;
            const int later = start[found[0]] > start[found[1]] ? found[0] : found[1];
            const int drop = end[a] < end[later] ? a : later;
            kept[drop] = false;
            block->events[drop].target = -1;
        }
    }
}

}  // namespace

void VibratorPerformer::note_event_started(int index) {
    int cur = m_pattern_index.load();
    // A failed exchange reloads cur, so the loop ends once this index or a higher one is stored.
    // The main and mix threads both report here, and neither may pull the index back.
    while (cur < index && !m_pattern_index.compare_exchange_weak(cur, index)) {
    }
}

int VibratorPerformer::prepare_block(he_block* block) {
    const DispEqualiza* r = mix_.renderer();
    if (!r) return 0;
    // Runs before any event is measured, since it rewrites the targets; play_block therefore calls
    // prepare_block before it splits the block.
    if (actuator_count() == 1) limit_overlaps(block, tuning_.get(), *r);
    int64_t total_ms = 0;
    for (const auto& e : block->events) {
        if (!playable_kind(e)) break;
        if (!plays_on(e, vib_id_)) continue;
        total_ms = std::max(total_ms, event_end_ms(e, tuning_.get(), *r));
    }
    // Capped in milliseconds before the multiplication, so that the sample count fits an int.
    return static_cast<int>(std::min<int64_t>(total_ms, INT32_MAX / kSamplesPerMs) * kSamplesPerMs);
}

bool VibratorPerformer::render_event(const he_internal_event& e) {
    DispEqualiza* r = mix_.renderer();
    if (!r) return false;
    if (e.kind == kKindContinuous) {
        r->render_continuous(e.points, std::clamp(e.point_count, 0, 16), this);
    } else {
        r->stream_perform_id(e.effect_id, e.strength, &tuning_->prebak, this);
    }
    // Tells whether playback goes on, not whether the event was rendered: a refused effect id
    // alone doesn't end the block.
    return m_playing != 0;
}

// Splits the block into a chain of events that don't overlap, played here, and the rest, left to
// play_mix_share. An event joins the chain when it starts at or after the previous chain event's
// end: of 0-100, 50-80 and 100-150 ms, the first and third are played here. Both methods find the
// split for themselves with matching tests, so they must change together, or events would play
// twice or not at all.
void VibratorPerformer::play_block(he_block* block) {
    DispEqualiza* r = mix_.renderer();
    if (!r) return;
    const int total = prepare_block(block);
    // Mixing decision: an event that starts before the chain so far has ended overlaps.
    bool overlap = false;
    int64_t chain_end = 0;
    for (const auto& e : block->events) {
        if (!plays_on(e, vib_id_)) continue;
        if (!playable_kind(e)) break;
        if (e.time_ms < chain_end) {
            overlap = true;
            break;
        }
        chain_end = event_end_ms(e, tuning_.get(), *r);
    }
    if (overlap && mix_.has_mix_thread()) {
        mix_.set_block(block, total);
    } else {
        mix_.reset_main(total);
    }

    chain_end = 0;
    for (int index = 0; index < kHeBlockEvents && m_playing; ++index) {
        const he_internal_event& e = block->events[index];
        if (!plays_on(e, vib_id_)) continue;
        if (m_gain_applied != m_gain_requested)
            set_gain(static_cast<uint8_t>(m_gain_requested.load()));
        if (!playable_kind(e)) {
            QLOGE(kTagPerformer, "invalid effect_type or play end  effect_type:%d index:%d", e.kind,
                  index);
            break;
        }
        if (e.time_ms < chain_end && e.time_ms >= 0) continue;  // the mix thread's
        note_event_started(index);
        // Measured from the current position to the event's own start, so differences between
        // rounded durations and real sample counts don't add up over the block.
        const int64_t pad = static_cast<int64_t>(e.time_ms) * kSamplesPerMs - mix_.position();
        if (pad > 0) r->render_silence(static_cast<int>(std::min<int64_t>(pad, INT32_MAX)), this);
        if (!m_playing) break;
        render_event(e);
        chain_end = event_end_ms(e, tuning_.get(), *r);
    }
    if (!m_playing) {
        QLOGE(kTagPerformer, "vib is interrupt,should break");
    } else if (total > mix_.position()) {
        r->render_silence(total - mix_.position(), this);
    }
    mix_.end_block();
}

void VibratorPerformer::play_mix_share(he_block* block) {
    DispEqualiza* r = mix_.renderer();
    if (!r) {
        // Done is marked on every way out, this one included, because the main thread may be
        // waiting for samples from this side.
        mix_.mark_mix_done();
        return;
    }
    int64_t chain_end = 0;
    for (int index = 0; index < kHeBlockEvents && m_playing && mix_.mixing(); ++index) {
        const he_internal_event& e = block->events[index];
        if (!plays_on(e, vib_id_)) continue;
        if (!playable_kind(e)) break;
        if (e.time_ms >= chain_end || e.time_ms < 0) {
            chain_end = event_end_ms(e, tuning_.get(), *r);
            continue;
        }
        const int64_t pad = static_cast<int64_t>(e.time_ms) * kSamplesPerMs - mix_.position();
        // The pad is above zero here, so a result of 0 can only mean that writing the silence
        // failed or was stopped.
        if (pad > 0 && r->render_silence(static_cast<int>(pad), this) == 0) break;
        note_event_started(index);
        if (!render_event(e)) break;
    }
    if (m_playing && mix_.mixing() && mix_.total() > mix_.position())
        r->render_silence(mix_.total() - mix_.position(), this);
    mix_.mark_mix_done();
}

void VibratorPerformer::perform_he(he_block* block) {
    if (!info()) {
        QLOGE(kTagPerformer, " id:%d,actuator has not init,please wait a while", vib_id_);
        return;
    }
    set_gain(static_cast<uint8_t>(m_gain_requested.load()));
    if (!m_playing) {
        QLOGE(kTagPerformer, "vib is interrupt,should break");
        return;
    }
    if (!start_stream()) return;
    play_block(block);
    m_pattern_index = -1;
    end_stream();
}

void VibratorPerformer::perform_pattern_item() {
    command_node* node = nullptr;
    {
        std::lock_guard<std::mutex> list_lock(list_mutex_);
        // The node outlives the lock: nodes are removed by reclaim_done_nodes, which
        // main_loop_step runs on this same thread.
        for (auto& n : commands_) {
            if (n->active) {
                node = n.get();
                break;
            }
        }
        if (!node) return;
        if (!info()) {
            QLOGE(kTagPerformer, " id:%d,actuator has not init,please wait a while", vib_id_);
            node->active = 0;
            return;
        }
    }
    const bool new_stream = !m_playing || !m_pattern_open;
    if (new_stream) {
        set_gain(static_cast<uint8_t>(m_gain_requested.load()));
        {
            // A stop that cancelled this item before it starts is never undone.
            std::lock_guard<std::mutex> list_lock(list_mutex_);
            if (!node->active) return;
            m_playing = 1;
        }
        m_pattern_open = false;
        if (!start_stream()) {
            std::lock_guard<std::mutex> list_lock(list_mutex_);
            node->active = 0;
            m_playing = 0;
            return;
        }
        m_pattern_open = true;
        m_prev_pattern_time_ms = 0;
        m_prev_pattern_length_ms = 0;
        if (!m_playing) {
            // Stopped while the stream started (the stop may have reached the driver first):
            // the stream ends empty.
            end_stream();
            m_pattern_open = false;
            std::lock_guard<std::mutex> list_lock(list_mutex_);
            node->active = 0;
            return;
        }
    }
    if (!node->block) {
        std::lock_guard<std::mutex> list_lock(list_mutex_);
        node->active = 0;
        return;
    }
    // An item's time counts from the start of its list, so the gap is what the previous item
    // leaves: one at 200 ms lasting 150, then one at 500, gives 150 ms. With a zero or negative
    // gap the item follows at once.
    const int64_t pad = (new_stream || node->index == 0)
                                ? node->time_ms
                                : static_cast<int64_t>(node->time_ms) - m_prev_pattern_time_ms -
                                          m_prev_pattern_length_ms;
    DispEqualiza* r = mix_.renderer();
    if (pad >= 1) {
        if (!m_playing) {
            QLOGE(kTagPerformer, "vib is interrupt,should break");
            std::lock_guard<std::mutex> list_lock(list_mutex_);
            node->active = 0;
            return;
        }
        r->render_silence(
                static_cast<int>(std::min<int64_t>(pad, INT32_MAX / kSamplesPerMs) * kSamplesPerMs),
                this);
    }
    if (m_playing) {
        if (m_gain_applied != m_gain_requested)
            set_gain(static_cast<uint8_t>(m_gain_requested.load()));
        play_block(node->block.get());
    }
    m_prev_pattern_time_ms = node->time_ms;
    m_prev_pattern_length_ms = mix_.total() / kSamplesPerMs;
    bool others = false;
    {
        std::lock_guard<std::mutex> list_lock(list_mutex_);
        node->active = 0;
        for (auto& n : commands_) others = others || n->active;
    }
    if (!m_playing) {
        // Stopped: the list is over; the next item starts a stream of its own.
        m_pattern_open = false;
        return;
    }
    if (node->index < node->total - 1) {
        // Further items are announced: the stream waits for them until this item has played
        // out plus one block (see main_loop_step), then ends as if the list were complete.
        m_pattern_end_us = m_start_us +
                           static_cast<int64_t>(m_sent_samples) * 1000 / kSamplesPerMs +
                           int64_t{kRingBlockSamples} * 1000 / kSamplesPerMs;
        return;
    }
    // With others queued the stream stays open: the next item joins it, or main_loop_step ends it
    // before a different command.
    if (!others) {
        m_pattern_index = -1;
        end_stream();
        m_playing = 0;
        m_pattern_open = false;
    }
}

}  // namespace quavrel
