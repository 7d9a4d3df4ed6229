// The service object of the touch feature service: each mode method becomes one command on the
// touch command path; the touch-event text comes from the touch-event server, the white list from
// a file, and client callbacks are kept in a registry by client name.
#pragma once

#include "SensorService.h"

#include <aidl/vendor/korvan/hw/touchfeature/BnTouchFeature.h>

#include <android/binder_ibinder.h>
#include <client_log_budget.h>

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace aidl::vendor::korvan::hw::touchfeature {

constexpr const char* kWhiteListPath = "/odm/etc/touch/vortalistool.json";
constexpr int32_t kWhiteListId = 10000;
// Largest white-list file sent: the reply must fit one binder parcel (1 MiB) with room to spare.
constexpr size_t kWhiteListMaxBytes = 512 * 1024;

class TouchFeatureImpl : public BnTouchFeature {
  public:
    // Most clients the registry keeps at once, and most names one client process keeps (the
    // service's own process aside); a new name beyond either is refused with a failing status.
    static constexpr size_t kMaxCallbacks = 64;
    static constexpr size_t kMaxCallbacksPerClient = 8;

    TouchFeatureImpl();
    ~TouchFeatureImpl() override;

    ::ndk::ScopedAStatus getModeCurValue(int32_t touchId, int32_t mode,
                                         int32_t* _aidl_return) override;
    ::ndk::ScopedAStatus getModeDefaultValue(int32_t touchId, int32_t mode,
                                             int32_t* _aidl_return) override;
    ::ndk::ScopedAStatus getModeMaxValue(int32_t touchId, int32_t mode,
                                         int32_t* _aidl_return) override;
    ::ndk::ScopedAStatus getModeMinValue(int32_t touchId, int32_t mode,
                                         int32_t* _aidl_return) override;
    ::ndk::ScopedAStatus getModeValue(int32_t touchId, int32_t mode,
                                      std::vector<int32_t>* _aidl_return) override;
    ::ndk::ScopedAStatus getTouchEvent(std::string* _aidl_return) override;
    ::ndk::ScopedAStatus modeReset(int32_t touchId, int32_t mode, int32_t* _aidl_return) override;
    ::ndk::ScopedAStatus setModeLongValue(int32_t touchId, int32_t mode, int32_t valueLen,
                                          const std::vector<int32_t>& value,
                                          int32_t* _aidl_return) override;
    ::ndk::ScopedAStatus setModeValue(int32_t touchId, int32_t mode, int32_t value,
                                      int32_t* _aidl_return) override;
    ::ndk::ScopedAStatus getModeCurValueString(int32_t touchId, int32_t mode,
                                               std::string* _aidl_return) override;
    ::ndk::ScopedAStatus getModeWhiteList(int32_t id, const std::vector<int32_t>& idList,
                                          std::string* _aidl_return) override;
    ::ndk::ScopedAStatus registerCallback(int32_t touchId,
                                          const std::shared_ptr<ITouchFeatureCallback>& callback,
                                          const std::string& clientName,
                                          int32_t* _aidl_return) override;
    ::ndk::ScopedAStatus unregisterCallback(int32_t touchId,
                                            const std::shared_ptr<ITouchFeatureCallback>& callback,
                                            const std::string& clientName,
                                            int32_t* _aidl_return) override;

    // Stores the receiver of the driver's suspend and resume notices; a later call replaces it.
    static void setResumeSuspendCallback(ResumeSuspendCallbackInterface* callback);

    static void onBinderDied(void* cookie);
    // Drops the callbacks of clients that died.
    void onServiceDied();

  private:
    // A registered callback, and the process that registered it: the entry goes when either
    // ends (the callback's death notice, or a sweep that finds the process gone).
    struct Entry {
        std::shared_ptr<ITouchFeatureCallback> callback;
        pid_t client;
    };
    bool admitsLocked(const std::string& clientName, pid_t client, std::string* why);
    // Whether a registration line for the calling process is logged now (see ClientLogBudget).
    bool mayLogForClient();
    void dropEntriesOfGoneClientsLocked();

    // Guards callbacks_ only, and is never held while waiting on a client's process: death links
    // are made, and clients asked whether they live, with it released; AIBinder_unlinkToDeath
    // (which only edits the proxy's own list and drops its share of the binder layer's watch)
    // is called, and an erased entry's callback reference dropped, under it: neither calls
    // another process or this object back, they only edit the binder layer's tables and close
    // the descriptors those held. It is the only lock here.
    std::mutex callbackMutex_;
    AIBinder_DeathRecipient* deathRecipient_ = nullptr;
    std::unordered_map<std::string, Entry> callbacks_;
    platform::ClientLogBudget logBudget_;
};

// The whole content of a file as text, unparsed; empty when it cannot be opened. A file longer
// than kWhiteListMaxBytes gives an empty text and sets *tooLarge (when given).
std::string readJsonFile(const std::string& path, bool* tooLarge = nullptr);

// The touch-event client: asks the touch-event server for its text over a local socket that is
// kept between calls; close_touch_event_socket() drops the socket.
std::string request_touch_event();
void close_touch_event_socket();
// The touch-event server's abstract address "touchevent" (family, a NUL byte, the name and the
// host suffix KV_THP_SOCKET_SUFFIX when set, no terminator); returns its length.
socklen_t touch_event_address(sockaddr_un* addr);

}  // namespace aidl::vendor::korvan::hw::touchfeature
