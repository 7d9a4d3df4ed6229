// OVMDevice: the haptics PCM playback device. One instance per process plays 8-bit haptic
// samples as 16-bit mono PCM at 48 kHz on virtual sound card 101, PCM device 150, after setting
// up the stream's graph through the audio graph mixer library.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "kv_export.h"

struct mixer;
struct pcm;

class KV_EXPORT OVMDevice {
  public:
    // The instance, created on first use.
    static OVMDevice* getInstance();

    // Virtual operations in this order: open, write, close, destructor, off, eos.
    virtual int open();
    // count samples as one or more 1,024-byte periods: count, 0 in standby, -1 on failure.
    virtual int write(signed char* samples, int count);
    virtual int close();
    virtual ~OVMDevice();
    virtual void off();
    virtual void eos();

    // Reopens the mixer of card 101.
    bool retry();
    // Closes the mixer and forgets the instance.
    void deinit();

    static std::atomic<OVMDevice*> ad;
    static struct mixer* mixer;
    static std::mutex mOVMDeviceMutex;

  private:
    OVMDevice();
    OVMDevice(const OVMDevice&) = delete;
    OVMDevice& operator=(const OVMDevice&) = delete;
    // Closes and forgets the PCM, if any.
    void drop_pcm();
    // Closes the shared mixer once and logs it.
    void close_mixer();

    uint8_t opened;
    struct pcm* pcm;
    uint8_t standby;
    int32_t written;
    int32_t period_frames;
    int32_t period_bytes;
};

extern "C" KV_EXPORT OVMDevice* createOVMDevice();
