/*
 * Stands in for the mixer library: each C entry point turns its arguments into one line of text
 * and hands it to record, which stores the line and chooses the result. The functions in
 * ovmmixer_fake read those lines back, set results by function name and decide whether the MFC
 * module is found. The lines, the results and the module flag last for the whole process behind
 * one mutex, so a test calls clear to start afresh.
 */
#include <ovmmixer.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kv_export.h"

namespace {

// Lock order: g_mutex only; nothing is called with it held.
std::mutex g_mutex;
std::vector<std::string> g_calls;
std::map<std::string, std::pair<int, int>> g_failures;  // result, times left (-1 always)
bool g_mfc_present = true;

// The line is stored before the result is looked up, so calls that are made to fail appear in the
// record as well. The name has to match the one given to fail letter for letter.
int record(const std::string& name, const struct mixer* mixer, const std::string& args) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.push_back(name + " " + (mixer ? "m" : "-") + args);
    auto it = g_failures.find(name);
    if (it == g_failures.end()) return 0;
    const int result = it->second.first;
    // A positive count falls by one per call and the entry goes when it reaches 0: after
    // fail(name, -5, 2) two calls return -5 and the third returns 0. A count of -1 is not touched,
    // so that entry stays until clear or another fail for the name.
    if (it->second.second > 0 && --it->second.second == 0) g_failures.erase(it);
    return result;
}

std::string arg(long v) {
    return " " + std::to_string(v);
}
// Building a std::string from a null pointer is undefined, so null gets a text of its own.
std::string arg(const char* s) {
    return std::string(" ") + (s ? s : "(null)");
}

}  // namespace

extern "C" {

KV_EXPORT int set_ovm_device_media_config(struct mixer* mixer, char* backend,
                                          struct ovm_device_config* c) {
    // A null configuration adds the one word "(null)" where the three numbers would stand.
    return record("set_ovm_device_media_config", mixer,
                  arg(backend) + (c ? arg(c->rate) + arg(c->ch) + arg(c->bits) : " (null)"));
}

KV_EXPORT int set_ovm_audio_intf_metadata(struct mixer* mixer, char* backend, int device_kv,
                                          int usecase, int rate, int bits, int stream_kv) {
    // The two key values go through unsigned so that one with its top bit set prints as a positive
    // number where long has 64 bits: -1 shows as 4294967295.
    return record("set_ovm_audio_intf_metadata", mixer,
                  arg(backend) + arg(static_cast<unsigned>(device_kv)) + arg(usecase) + arg(rate) +
                          arg(bits) + arg(static_cast<unsigned>(stream_kv)));
}

KV_EXPORT int set_ovm_stream_metadata(struct mixer* mixer, int device, int stream_kv, int instance,
                                      int devicepp_kv, int devicepp_instance) {
    return record("set_ovm_stream_metadata", mixer,
                  arg(device) + arg(static_cast<unsigned>(stream_kv)) + arg(instance) +
                          arg(devicepp_kv) + arg(devicepp_instance));
}

KV_EXPORT int connect_ovm_audio_intf_to_stream(struct mixer* mixer, unsigned int device,
                                               char* backend, int instance, bool connect) {
    // connect is converted to a number, so the line ends in 1 or 0.
    return record("connect_ovm_audio_intf_to_stream", mixer,
                  arg(static_cast<long>(device)) + arg(backend) + arg(instance) + arg(connect));
}

KV_EXPORT int ovm_mixer_get_miid(struct mixer* mixer, int device, char* backend, int dir,
                                 int tag_id, uint32_t* miid) {
    // record locks and unlocks g_mutex itself, so the flag is read under a second lock afterwards;
    // holding the mutex across the call would deadlock.
    int r = record("ovm_mixer_get_miid", mixer,
                   arg(device) + arg(backend) + arg(dir) + arg(static_cast<unsigned>(tag_id)));
    bool present;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        present = g_mfc_present;
    }
    // An injected failure leaves *miid as the caller had it; a missing module writes 0.
    if (r == 0 && miid) *miid = present ? 0x4321 : 0;
    // A missing module turns success into -1, but an injected error keeps its own value.
    return present ? r : (r ? r : -1);
}

KV_EXPORT int configure_mfc(struct mixer* mixer, int device, char* backend, int tag, int dir,
                            unsigned int rate, unsigned int channels, unsigned int bits,
                            uint32_t miid) {
    return record("configure_mfc", mixer,
                  arg(device) + arg(backend) + arg(static_cast<unsigned>(tag)) + arg(dir) +
                          arg(static_cast<long>(rate)) + arg(static_cast<long>(channels)) +
                          arg(static_cast<long>(bits)) + arg(static_cast<long>(miid)));
}

}  // extern "C"

namespace ovmmixer_fake {

KV_EXPORT std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The copy is made under the lock, so a test can walk it while other threads go on recording.
    return g_calls;
}
KV_EXPORT void clear() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.clear();
    g_failures.clear();
    g_mfc_present = true;
}
KV_EXPORT void fail(const std::string& name, int result, int times) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // A second fail for the same name replaces the result and the count of the first.
    g_failures[name] = {result, times};
}
KV_EXPORT void set_mfc_present(bool present) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_mfc_present = present;
}

}  // namespace ovmmixer_fake
