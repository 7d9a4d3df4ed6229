/*
 * Keeps a call count and last argument per stage name in one map shared by the process. Recording
 * creates the map on first use, the two queries read it through a common lookup, and a reset
 * empties it; one mutex covers them all.
 */
#include "later_stages.h"

#include <pthread.h>

#include <cstring>
#include <map>
#include <string>

namespace {

struct StageRecord {
    int calls = 0;
    int last_arg = 0;
};

pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
std::map<std::string, StageRecord>* g_records = nullptr;

[[maybe_unused]] void record(const char* name, int arg) {
    pthread_mutex_lock(&g_mutex);
    if (g_records == nullptr) g_records = new std::map<std::string, StageRecord>();
    StageRecord& r = (*g_records)[name];
    ++r.calls;
    r.last_arg = arg;
    pthread_mutex_unlock(&g_mutex);
}

// Returns a copy, so the result stays valid after unlocking; an unknown name gives zeros.
StageRecord lookup(const char* name) {
    StageRecord r;
    pthread_mutex_lock(&g_mutex);
    if (g_records != nullptr) {
        auto it = g_records->find(name);
        if (it != g_records->end()) r = it->second;
    }
    pthread_mutex_unlock(&g_mutex);
    return r;
}

}  // namespace

extern "C" {

int later_stage_calls(const char* name) {
    return lookup(name).calls;
}

int later_stage_last_arg(const char* name) {
    return lookup(name).last_arg;
}

void later_stages_reset(void) {
    pthread_mutex_lock(&g_mutex);
    if (g_records != nullptr) g_records->clear();
    pthread_mutex_unlock(&g_mutex);
}

}  // extern "C"
