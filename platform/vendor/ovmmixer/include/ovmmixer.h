// The platform audio graph manager's mixer library, as a recording fake: every call is recorded
// with its arguments in order, returns 0 unless a test set another result, and the MFC module
// is present unless a test says otherwise.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
#include <string>
#include <vector>
extern "C" {
#endif

struct mixer;

// The device media configuration: zero-filled but for rate, channels and bits.
struct ovm_device_config {
    uint32_t rate;
    uint32_t ch;
    uint32_t bits;
    uint32_t reserved[5];
};

int set_ovm_device_media_config(struct mixer* mixer, char* backend,
                                struct ovm_device_config* config);
int set_ovm_audio_intf_metadata(struct mixer* mixer, char* backend, int device_kv, int usecase,
                                int rate, int bits, int stream_kv);
int set_ovm_stream_metadata(struct mixer* mixer, int device, int stream_kv, int instance,
                            int devicepp_kv, int devicepp_instance);
int connect_ovm_audio_intf_to_stream(struct mixer* mixer, unsigned int device, char* backend,
                                     int instance, bool connect);
int ovm_mixer_get_miid(struct mixer* mixer, int device, char* backend, int dir, int tag_id,
                       uint32_t* miid);
int configure_mfc(struct mixer* mixer, int device, char* backend, int tag, int dir,
                  unsigned int rate, unsigned int channels, unsigned int bits, uint32_t miid);

#ifdef __cplusplus
}

namespace ovmmixer_fake {
// Calls so far, each as "name arg arg ..." (a null mixer shows as "-", others as "m").
std::vector<std::string> calls();
void clear();
// The next `times` calls of `name` return `result` (times -1: every later call).
void fail(const std::string& name, int result, int times = -1);
// Whether ovm_mixer_get_miid finds the MFC module (it answers 0x4321 when it does).
void set_mfc_present(bool present);
}  // namespace ovmmixer_fake
#endif
