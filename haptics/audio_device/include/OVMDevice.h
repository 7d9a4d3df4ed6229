// OVMDevice: the haptics PCM playback device. One instance per process plays 8-bit haptic
// samples as 16-bit mono PCM at 48 kHz on virtual sound card 101, PCM device 150, after setting
// up the stream's graph through the audio graph mixer library.
//
// off() may be called from any thread, while another one writes: it never waits. The other
// operations may come from two threads too; each waits for the one in progress (close waits for
// a write, whose pcm stays until that write is done).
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
    // No samples play nothing.
    virtual int write(signed char* samples, int count);
    virtual int close();
    virtual ~OVMDevice();
    virtual void off();
    virtual void eos();

    // Reopens the mixer of card 101.
    bool retry();
    // Deletes the instance (its stream closed, then the mixer) and forgets it; the pointer is
    // not to be used again.
    void deinit();

    static std::atomic<OVMDevice*> ad;
    static struct mixer* mixer;
    static std::mutex mOVMDeviceMutex;

  private:
    OVMDevice();
    OVMDevice(const OVMDevice&) = delete;
    OVMDevice& operator=(const OVMDevice&) = delete;
    // Closes and forgets the PCM, if any (io_mutex_ held).
    void drop_pcm();
    // Closes the shared mixer once and logs it.
    void close_mixer();

    // io_mutex_ guards opened, pcm and written, and is held across every call that uses the pcm
    // or sets the stream up (tinyalsa and the mixer library), so that close waits for a write in
    // progress; neither library calls back into the device, so holding it there is safe. It is
    // the device's only lock besides mOVMDeviceMutex, which is never held with it. standby is
    // atomic, for off().
    std::mutex io_mutex_;
    uint8_t opened;
    struct pcm* pcm;
    std::atomic<uint8_t> standby;
    int32_t written;
    int32_t period_frames;
    int32_t period_bytes;
};

extern "C" KV_EXPORT OVMDevice* createOVMDevice();
