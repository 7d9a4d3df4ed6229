// The performer's command list, its render threads and the MixController that ties them.
#include "engine_log.h"
#include "performer.h"

#include <chrono>
#include <cstring>

namespace quavrel {

void VibratorPerformer::start_threads(int priority) {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    mix_.start(priority);
}

void VibratorPerformer::link(std::unique_ptr<command_node> node, bool take_queue_mutex) {
    std::unique_lock<std::mutex> queue_lock(queue_mutex_, std::defer_lock);
    if (take_queue_mutex) queue_lock.lock();
    // Signalled under the list mutex: the main thread checks the list and starts waiting
    // under it, so no wake-up is lost (further pattern items come without the queue mutex).
    std::lock_guard<std::mutex> list_lock(list_mutex_);
    commands_.push_back(std::move(node));
    queue_cond_.notify_all();
}

void VibratorPerformer::queue_he(const he_block& block) {
    auto node = std::make_unique<command_node>();
    node->type = kCommandHe;
    node->block = std::make_unique<he_block>(block);
    link(std::move(node), true);
}

void VibratorPerformer::queue_pattern_item(const he_block& block, int index, int total,
                                           int time_ms) {
    auto node = std::make_unique<command_node>();
    node->type = kCommandPatternItem;
    node->block = std::make_unique<he_block>(block);
    node->index = index;
    node->total = total;
    node->time_ms = time_ms;
    bool empty;
    {
        std::lock_guard<std::mutex> list_lock(list_mutex_);
        empty = commands_.empty();
    }
    // Further items of a running list join it without waiting for the item that plays.
    link(std::move(node), index == 0 && empty);
}

void VibratorPerformer::queue_prebaked(int effect_id, int strength) {
    auto node = std::make_unique<command_node>();
    node->type = kCommandPrebaked;
    node->effect_id = effect_id;
    node->strength = strength;
    link(std::move(node), true);
}

void VibratorPerformer::queue_on(int duration_ms) {
    auto node = std::make_unique<command_node>();
    node->type = kCommandOn;
    node->duration_ms = duration_ms;
    link(std::move(node), true);
}

void VibratorPerformer::queue_act(const ActHead& header, std::shared_ptr<act_file> file) {
    auto node = std::make_unique<command_node>();
    node->type = kCommandAct;
    node->act_head = std::make_unique<ActHead>(header);
    node->act = std::move(file);
    link(std::move(node), true);
}

void VibratorPerformer::queue_envelope(const int env[12], bool flag) {
    auto node = std::make_unique<command_node>();
    node->type = kCommandEnvelope;
    node->envelope.reset(new int[12]);
    std::memcpy(node->envelope.get(), env, 12 * sizeof(int));
    node->env_flag = flag ? 1 : 0;
    link(std::move(node), true);
}

void VibratorPerformer::cancel_all(int* out, int* result) {
    {
        std::lock_guard<std::mutex> list_lock(list_mutex_);
        for (auto& node : commands_) node->active = 0;
    }
    *result = stop(out);
}

void VibratorPerformer::reclaim_done_nodes() {
    commands_.remove_if([](const std::unique_ptr<command_node>& n) { return n->active == 0; });
}

bool VibratorPerformer::main_loop_step() {
    std::unique_lock<std::mutex> lock(queue_mutex_);
    if (!mix_.running()) return false;
    // No command plays now (a pattern list's stream, if open, is between two items).
    adopt_pending_design();
    std::unique_lock<std::mutex> list_lock(list_mutex_);
    if (m_clear_pending) {
        for (auto& node : commands_) node->active = 0;
        m_clear_pending = 0;
        reclaim_done_nodes();
        lock.unlock();
        if (mix_.running()) queue_cond_.wait(list_lock);
        return true;
    }
    command_node* node = nullptr;
    for (auto& n : commands_) {
        if (n->active) {
            node = n.get();
            break;
        }
    }
    if (!node) {
        reclaim_done_nodes();
        lock.unlock();
        if (!mix_.running()) return true;
        if (m_pattern_open && m_playing) {
            wait_for_pattern_item(list_lock);
        } else {
            queue_cond_.wait(list_lock);
        }
        return true;
    }
    if (node->type == kCommandPatternItem) {
        list_lock.unlock();
        perform_pattern_item();
        return true;
    }
    if (m_pattern_open) {
        // A pattern list left its stream open for a command that is not one of its items: the
        // list ends here, and its stream plays out before the command's own starts.
        m_pattern_index = -1;
        end_stream();
        m_pattern_open = false;
    }
    // Picked and started under the list mutex: a stop that cancels it later clears m_playing
    // after this, never before.
    m_playing = 1;
    list_lock.unlock();
    switch (node->type) {
        case kCommandHe:
            perform_he(node->block.get());
            break;
        case kCommandPrebaked:
            perform_id(node->effect_id, node->strength);
            break;
        case kCommandOn:
            perform_on(node->duration_ms);
            break;
        case kCommandAct:
            perform_rtp(node->act_head.get(), node->act.get());
            break;
        case kCommandEnvelope:
            perform_envelope(node->envelope.get(), node->env_flag != 0);
            break;
        default:
            break;
    }
    list_lock.lock();
    node->active = 0;
    // The act file goes as soon as this actuator is done with it.
    node->act.reset();
    reclaim_done_nodes();
    m_playing = 0;
    return true;
}

void VibratorPerformer::wait_for_pattern_item(std::unique_lock<std::mutex>& list_lock) {
    const int64_t left_us = m_pattern_end_us - now_us();
    if (left_us > 0 && queue_cond_.wait_for(list_lock, std::chrono::microseconds(left_us)) ==
                               std::cv_status::no_timeout) {
        return;  // a new item (or a stop): the next step looks
    }
    for (auto& n : commands_)
        if (n->active) return;
    // The announced items never came: the list ends here.
    m_pattern_index = -1;
    end_stream();
    m_playing = 0;
    m_pattern_open = false;
}

bool VibratorPerformer::mix_loop_step() {
    std::unique_lock<std::mutex> lock(mix_.mix_mutex);
    if (!mix_.running()) return false;
    if (mix_.current_block) {
        play_mix_share(mix_.current_block);
        mix_.current_block = nullptr;
    } else {
        mix_.mix_cond.wait(lock);
    }
    return true;
}

void VibratorPerformer::wake_main_thread() {
    std::lock_guard<std::mutex> list_lock(list_mutex_);
    queue_cond_.notify_all();
}

}  // namespace quavrel
