// Answers the touch feature binder interface. Mode requests become common_data commands for the
// touch stack, and other calls serve a white list file, touch events and a registry of client
// callbacks. The registry maps a client name to its callback and process id, is guarded by
// callbackMutex_, and is bounded in total and for each client process. Registering links a
// callback to death notices, which arrive in onBinderDied and lead to onServiceDied, where dead
// entries are dropped. The destructor stops the notification thread before palpo_exit, the reverse
// of the start.
#define LOG_TAG "[AIDL] TouchFeatureImpl"

#include "TouchFeatureImpl.h"

#include "marnet_log.h"
#include "palpo_loader.h"
#include "touch_command.h"

#include <cutils/properties.h>
#include <device_seam.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace aidl::vendor::korvan::hw::touchfeature {

using ::ndk::ScopedAStatus;

namespace {

constexpr const char* kWaterproofProperty = "persist.vendor.hostprocess.waterproof";
constexpr int32_t kFirstUnsentMode = 10000;  // setModeValue sends nothing from here on
// Must not exceed kCommonDataValueNum, the size of the array that setModeLongValue copies into.
constexpr int32_t kMaxLongValues = 127;
constexpr binder_exception_t kValueTooLong = -38;
constexpr int32_t kServiceError = -1;  // service-specific error of a refused request
// Size in bytes of the record's value area. It bounds the search for the end of a text answer,
// which may fill the area without a terminator.
constexpr size_t kAnswerTextMax = sizeof(common_data::value);

// A mode outside the record's 16 bits is never cut down to another feature's number.
bool mode_fits(int32_t mode) {
    // Cast to 16 bits, mode 65564 would turn into 28, which is a different feature; here it is
    // refused.
    return mode >= 0 && mode <= 0xFFFF;
}

// One-value command: logs "<method> id:%d, mode:%d"; value[0] starts at 0 and is the answer.
ScopedAStatus one_value_command(const char* method, int32_t touchId, common_data_cmd cmd,
                                int32_t mode, int32_t* answer) {
    MARNET_LOGD("%s id:%d, mode:%d", method, touchId, mode);
    int values[1] = {0};
    // A mode that does not fit is not sent anywhere: the call still ends ok, with the answer 0.
    if (mode_fits(mode))
        korvan_touch_ioctl(touchId, cmd, static_cast<common_data_mode>(mode), 1, values);
    *answer = values[0];
    return ScopedAStatus::ok();
}

}  // namespace

TouchFeatureImpl::TouchFeatureImpl() {
    callbacks_.max_load_factor(1.0f);
    // One recipient serves all registrations. Each link passes this object as the cookie, which is
    // how the static onBinderDied finds its way back.
    deathRecipient_ = AIBinder_DeathRecipient_new(TouchFeatureImpl::onBinderDied);
    MARNET_LOGD("HW TouchFeatureImpl contruct");
    palpo_init();
    notification_thread_start();
}

TouchFeatureImpl::~TouchFeatureImpl() {
    MARNET_LOGD("HW TouchFeatureImpl destroy");
    MARNET_LOGI("%s\n", "close_socket");
    close_touch_event_socket();
    notification_thread_stop();
    palpo_exit();
    AIBinder_DeathRecipient_delete(deathRecipient_);
}

ScopedAStatus TouchFeatureImpl::getModeCurValue(int32_t touchId, int32_t mode,
                                                int32_t* _aidl_return) {
    return one_value_command("getModeCurValue", touchId, COMMON_DATA_CMD_GET_CUR, mode,
                             _aidl_return);
}

ScopedAStatus TouchFeatureImpl::getModeDefaultValue(int32_t touchId, int32_t mode,
                                                    int32_t* _aidl_return) {
    return one_value_command("getModeDefaultValue", touchId, COMMON_DATA_CMD_GET_DEFAULT, mode,
                             _aidl_return);
}

ScopedAStatus TouchFeatureImpl::getModeMaxValue(int32_t touchId, int32_t mode,
                                                int32_t* _aidl_return) {
    return one_value_command("getModeMaxValue", touchId, COMMON_DATA_CMD_GET_MAX, mode,
                             _aidl_return);
}

ScopedAStatus TouchFeatureImpl::getModeMinValue(int32_t touchId, int32_t mode,
                                                int32_t* _aidl_return) {
    return one_value_command("getModeMinValue", touchId, COMMON_DATA_CMD_GET_MIN, mode,
                             _aidl_return);
}

ScopedAStatus TouchFeatureImpl::modeReset(int32_t touchId, int32_t mode, int32_t* _aidl_return) {
    // Same path as the queries: the caller gets the value that the command left in the record, not
    // a status.
    return one_value_command("modeReset", touchId, COMMON_DATA_CMD_RESET, mode, _aidl_return);
}

ScopedAStatus TouchFeatureImpl::getModeValue(int32_t touchId, int32_t mode,
                                             std::vector<int32_t>* _aidl_return) {
    MARNET_LOGD("id:%d, getModeValue:%d", touchId, mode);
    int values[4] = {0, 0, 0, 0};
    // A failed request may have written part of its answer, so all four values are set back to 0
    // rather than returned half filled.
    if (mode_fits(mode) && korvan_touch_ioctl(touchId, COMMON_DATA_CMD_GET_FOUR,
                                              static_cast<common_data_mode>(mode), 4, values) < 0)
        std::fill(std::begin(values), std::end(values), 0);
    // Appends, so whatever the vector already held stays in front. Four values are added in every
    // case, zeros for a mode that does not fit.
    _aidl_return->insert(_aidl_return->end(), std::begin(values), std::end(values));
    MARNET_LOGD("getModeValue:%d, %d, %d, %d, %d", mode, values[0], values[1], values[2],
                values[3]);
    return ScopedAStatus::ok();
}

ScopedAStatus TouchFeatureImpl::setModeValue(int32_t touchId, int32_t mode, int32_t value,
                                             int32_t* _aidl_return) {
    MARNET_LOGD("setModeValue id:%d, mode:%d, value:%d", touchId, mode, value);
    if (mode == COMMON_DATA_MODE_WATERPROOF) {
        MARNET_LOGI("set persist.vendor.hostprocess.waterproof to %d", value);
        // The property keeps just on or off, while the command below carries the value unchanged:
        // a value of 2 is stored as "1" and sent as 2. It is written before the command, so it
        // does not depend on the touch stack's answer.
        property_set(kWaterproofProperty, value != 0 ? "1" : "0");
    }
    // These modes are answered ok with nothing sent, and the result stays as the caller set it.
    // Since the cut at 10000 already covers large numbers, mode_fits adds the refusal of negative
    // modes.
    if (mode >= kFirstUnsentMode || !mode_fits(mode)) return ScopedAStatus::ok();
    MARNET_LOGD("setModeValue id:%d, mode:%d, value:%d", touchId, mode, value);
    int values[1] = {value};
    *_aidl_return = korvan_touch_ioctl(touchId, COMMON_DATA_CMD_SET,
                                       static_cast<common_data_mode>(mode), 1, values);
    return ScopedAStatus::ok();
}

ScopedAStatus TouchFeatureImpl::setModeLongValue(int32_t touchId, int32_t mode, int32_t valueLen,
                                                 const std::vector<int32_t>& value,
                                                 int32_t* _aidl_return) {
    // A count of 127 still passes and 128 is refused with an exception, while a negative count
    // ends ok with the result -1.
    if (valueLen > kMaxLongValues) {
        MARNET_LOGE("id:%d, mode value is too long:%d", touchId, valueLen);
        return ScopedAStatus::fromExceptionCode(kValueTooLong);
    }
    // Has to come before the cast to size_t below, which would turn a negative count into a huge
    // one.
    if (valueLen < 0) {
        MARNET_LOGE("id:%d, mode value count is negative:%d", touchId, valueLen);
        *_aidl_return = -1;
        return ScopedAStatus::ok();
    }
    if (!mode_fits(mode)) return ScopedAStatus::ok();
    int values[kCommonDataValueNum] = {};
    // valueLen and the vector's size arrive separately and may differ, so the smaller one limits
    // the copy and the rest of the array stays 0. With valueLen 5 and three values, the command
    // carries five values, the last two of them 0.
    const size_t n = std::min(static_cast<size_t>(valueLen), value.size());
    std::copy_n(value.begin(), n, values);
    *_aidl_return = korvan_touch_ioctl(touchId, COMMON_DATA_CMD_SET_LONG,
                                       static_cast<common_data_mode>(mode),
                                       static_cast<uint16_t>(valueLen), values);
    return ScopedAStatus::ok();
}

ScopedAStatus TouchFeatureImpl::getModeCurValueString(int32_t touchId, int32_t mode,
                                                      std::string* _aidl_return) {
    // Valid ids run from 0 to kMaxTouchId - 1. The check also keeps the cast to uint8_t below from
    // seeing a negative id.
    if (touchId < 0 || touchId >= kMaxTouchId) {
        MARNET_LOGE("error touch id %d, max touch id is %d", touchId, kMaxTouchId);
        return ScopedAStatus::fromServiceSpecificError(kServiceError);
    }
    if (!mode_fits(mode)) {
        *_aidl_return = "0";
        return ScopedAStatus::ok();
    }
    // The node is opened before send_to_thp is asked, so an id whose node cannot be opened gets an
    // error and no answer from either side.
    const int fd = touch_node_open(touchId);
    if (fd < 0) return ScopedAStatus::fromServiceSpecificError(kServiceError);

    // Zeroed first, so that an answer nobody fills in reads as empty text or as the number 0.
    common_data record{};
    record.id = static_cast<uint8_t>(touchId);
    record.cmd = COMMON_DATA_CMD_GET_CUR;
    record.mode = static_cast<uint16_t>(mode);
    // Starts at 1, so the driver is asked unless send_to_thp sets it to 0, which means that the
    // record already holds the answer as text.
    int forward = 1;
    send_to_thp(touchId, &record, &forward);
    if (forward == 0) {
        const char* text = reinterpret_cast<const char*>(record.value);
        // strnlen stops at the end of the value area, so a text that fills it completely is still
        // taken without reading further.
        _aidl_return->assign(text, strnlen(text, kAnswerTextMax));
    } else {
        // The driver answers with a number and not with text, so the first value is converted: 3
        // becomes "3".
        devseam::dev_ioctl(fd, kTouchExchangeRequest, &record);
        *_aidl_return = std::to_string(record.value[0]);
    }
    return ScopedAStatus::ok();
}

ScopedAStatus TouchFeatureImpl::getModeWhiteList(int32_t /*id*/, const std::vector<int32_t>& idList,
                                                 std::string* _aidl_return) {
    MARNET_LOGD("getModeWhiteList %d", idList.empty() ? 0 : idList[0]);
    // The first id alone decides. For an empty list or another first id no file is read, and the
    // reply stays as it came in.
    if (!idList.empty() && idList[0] == kWhiteListId) {
        bool tooLarge = false;
        *_aidl_return = readJsonFile(kWhiteListPath, &tooLarge);
        if (tooLarge) {
            // Cut text would be a wrong white list, and the whole file may not fit a reply.
            const std::string what = std::string("white list ") + kWhiteListPath +
                                     " is larger than " + std::to_string(kWhiteListMaxBytes) +
                                     " bytes";
            MARNET_LOGE("%s", what.c_str());
            return ScopedAStatus::fromServiceSpecificErrorWithMessage(kServiceError, what.c_str());
        }
    }
    MARNET_LOGD("%s", _aidl_return->c_str());
    return ScopedAStatus::ok();
}

ScopedAStatus TouchFeatureImpl::getTouchEvent(std::string* _aidl_return) {
    *_aidl_return = request_touch_event();
    return ScopedAStatus::ok();
}

// Asks the log budget whether lines for the calling process may be written now. take() can also
// hand back a note, which is logged even when the answer is no. A caller asks once for each
// request and uses that answer for its connect, disconnect and refusal lines.
bool TouchFeatureImpl::mayLogForClient() {
    std::string note;
    const bool log = logBudget_.take(AIBinder_getCallingPid(), &note);
    if (!note.empty()) MARNET_LOGE("%s", note.c_str());
    return log;
}

// Whether clientName of process `client` may be stored now (replacing its entry when it has
// one); otherwise *why says which bound refused it. Entries of processes gone are dropped first.
bool TouchFeatureImpl::admitsLocked(const std::string& clientName, pid_t client,
                                    std::string* why) {
    // The caller must hold callbackMutex_. Dropping first means that places of ended processes do
    // not count against either bound.
    dropEntriesOfGoneClientsLocked();
    auto it = callbacks_.find(clientName);
    // A new name needs a free place; a known name may replace its entry even when the registry is
    // full.
    if (it == callbacks_.end() && callbacks_.size() >= kMaxCallbacks) {
        *why = std::to_string(callbacks_.size()) + " clients registered";
        return false;
    }
    // The service's own process is not a client of it.
    if (client == getpid()) return true;
    size_t mine = 0;
    // The entry under clientName is left out because it is about to be replaced. A process at its
    // limit can therefore renew one of its own names, but cannot add another.
    for (const auto& [name, entry] : callbacks_)
        if (entry.client == client && name != clientName) ++mine;
    if (mine >= kMaxCallbacksPerClient) {
        *why = "process " + std::to_string(client) + " has " + std::to_string(mine) +
               " callbacks registered";
        return false;
    }
    return true;
}

void TouchFeatureImpl::dropEntriesOfGoneClientsLocked() {
    for (auto it = callbacks_.begin(); it != callbacks_.end();) {
        // Signal 0 delivers nothing and merely tests whether the process exists. ESRCH alone means
        // it is gone; a failure such as EPERM means it is there but may not be signalled, so its
        // entry stays.
        if (it->second.client != getpid() && kill(it->second.client, 0) != 0 && errno == ESRCH) {
            MARNET_LOGD("Client %s Died", it->first.c_str());
            AIBinder_unlinkToDeath(it->second.callback->asBinder().get(), deathRecipient_, this);
            // erase returns the next position, so the loop steps forward by itself in the other
            // branch only.
            it = callbacks_.erase(it);
        } else {
            ++it;
        }
    }
}

ScopedAStatus TouchFeatureImpl::registerCallback(
        int32_t /*touchId*/, const std::shared_ptr<ITouchFeatureCallback>& callback,
        const std::string& clientName, int32_t* /*_aidl_return*/) {
    const bool log = mayLogForClient();
    if (log) MARNET_LOGD("Client %s Connect", clientName.c_str());
    if (!callback) {
        // Nothing whose end could ever drop it: refused, and nothing is stored.
        if (log) MARNET_LOGE("cb is nullptr");
        return ScopedAStatus::fromStatus(STATUS_UNEXPECTED_NULL);
    }
    // The calling pid belongs to the call this thread is serving, so it is read here and stored
    // with the entry for checks that run later, outside that call.
    const pid_t client = AIBinder_getCallingPid();
    auto refuse = [&](const std::string& why) {
        if (log) MARNET_LOGE("Client %s refused: %s", clientName.c_str(), why.c_str());
        return ScopedAStatus::fromServiceSpecificErrorWithMessage(kServiceError, why.c_str());
    };
    std::string why;
    {
        // An early check, so that a client without a place is refused before a link is made. The
        // lock is given up again for the linking, so this answer is not final and the check is
        // repeated before the store.
        std::lock_guard<std::mutex> lock(callbackMutex_);
        if (!admitsLocked(clientName, client, &why)) return refuse(why);
    }
    // The death link is made before the entry is stored, with no lock held: it asks the client's
    // process once and never waits on it.
    AIBinder* binder = callback->asBinder().get();
    // The cookie is this object. Unlinking needs the same recipient and cookie again, which is why
    // every unlink call here passes the same pair.
    const binder_status_t linked = AIBinder_linkToDeath(binder, deathRecipient_, this);
    // An object of this process has no death to tell (INVALID_OPERATION): it is kept as it is.
    if (linked != STATUS_OK && linked != STATUS_DEAD_OBJECT && linked != STATUS_INVALID_OPERATION) {
        // Its death could never be told: the registration is refused and changes nothing.
        if (log)
            MARNET_LOGE("Client %s refused: its callback cannot be watched (status %d)",
                        clientName.c_str(), linked);
        return ScopedAStatus::fromStatus(linked);
    }
    // From here to the store the lock is held throughout, so the second check, the removal of the
    // old entry and the insertion count as one step for other threads.
    std::unique_lock<std::mutex> lock(callbackMutex_);
    if (!admitsLocked(clientName, client, &why)) {
        // Other names took the last places meanwhile.
        if (linked == STATUS_OK) AIBinder_unlinkToDeath(binder, deathRecipient_, this);
        // The lock is not needed for the refusal, which just logs and builds the status.
        lock.unlock();
        return refuse(why);
    }
    auto it = callbacks_.find(clientName);
    if (it != callbacks_.end()) {
        // The replaced callback's death must no longer reach this registry.
        AIBinder_unlinkToDeath(it->second.callback->asBinder().get(), deathRecipient_, this);
        callbacks_.erase(it);
    }
    // The old entry under this name is already gone and the new one is not stored, which is the
    // same end as a registration followed at once by the client's death; hence the ok.
    if (linked == STATUS_DEAD_OBJECT) {
        // Gone already: no death notice would ever remove it.
        MARNET_LOGD("Client %s Died", clientName.c_str());
        return ScopedAStatus::ok();
    }
    // emplace leaves an existing key untouched, so the replaced entry had to be erased before
    // this.
    callbacks_.emplace(clientName, Entry{callback, client});
    // Must come before the check below: onServiceDied takes callbackMutex_ itself, and a
    // std::mutex cannot be locked twice by the same thread.
    lock.unlock();
    // A death told between the link and the store found no entry to drop.
    if (!AIBinder_isAlive(binder)) onServiceDied();
    return ScopedAStatus::ok();
}

ScopedAStatus TouchFeatureImpl::unregisterCallback(
        int32_t /*touchId*/, const std::shared_ptr<ITouchFeatureCallback>& callback,
        const std::string& clientName, int32_t* /*_aidl_return*/) {
    const bool log = mayLogForClient();
    if (log) MARNET_LOGD("Client %s Disconnect", clientName.c_str());
    if (!callback) {
        if (log) MARNET_LOGE("cb is nullptr");
        return ScopedAStatus::ok();
    }
    std::lock_guard<std::mutex> lock(callbackMutex_);
    auto it = callbacks_.find(clientName);
    // Unregistering twice, or after the client's death was already handled, is not an error.
    if (it == callbacks_.end()) return ScopedAStatus::ok();
    // Unlinked before the erase, because the entry holds the callback whose binder the unlink
    // needs.
    AIBinder_unlinkToDeath(it->second.callback->asBinder().get(), deathRecipient_, this);
    callbacks_.erase(it);
    return ScopedAStatus::ok();
}

void TouchFeatureImpl::setResumeSuspendCallback(ResumeSuspendCallbackInterface* callback) {
    // The notice target is set without an instance. SensorService passes itself once its queue
    // exists and passes null when it is destroyed.
    set_resume_suspend_callback(callback);
}

// Every link shares the same cookie, so a notice tells that some client died but not which one.
// That is why onServiceDied has to go through the whole registry.
void TouchFeatureImpl::onBinderDied(void* cookie) {
    static_cast<TouchFeatureImpl*>(cookie)->onServiceDied();
}

void TouchFeatureImpl::onServiceDied() {
    // Whether a client lives is asked with no lock held; a dead one's entry is dropped when it
    // still holds the same callback.
    std::vector<std::pair<std::string, std::shared_ptr<ITouchFeatureCallback>>> registered;
    {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        // Copying the shared pointers keeps the callbacks alive while they are asked below, even
        // if another thread unregisters them meanwhile.
        for (const auto& [name, entry] : callbacks_) registered.emplace_back(name, entry.callback);
    }
    std::vector<std::pair<std::string, std::shared_ptr<ITouchFeatureCallback>>> dead;
    for (auto& entry : registered)
        if (!AIBinder_isAlive(entry.second->asBinder().get())) dead.push_back(std::move(entry));
    std::lock_guard<std::mutex> lock(callbackMutex_);
    // May already remove entries that are also in dead, so the loop below has to expect a name
    // that is no longer there.
    dropEntriesOfGoneClientsLocked();
    for (const auto& [name, callback] : dead) {
        auto it = callbacks_.find(name);
        // Between the two locks the client may have registered again under the same name.
        // Comparing the callback leaves that new entry in place.
        if (it == callbacks_.end() || it->second.callback != callback) continue;
        MARNET_LOGD("Client %s Died", name.c_str());
        AIBinder_unlinkToDeath(callback->asBinder().get(), deathRecipient_, this);
        callbacks_.erase(it);
    }
}

// Returns the file's text, or empty text when the file cannot be opened or exceeds
// kWhiteListMaxBytes. tooLarge tells these two apart and may be null when the caller does not need
// to know.
std::string readJsonFile(const std::string& path, bool* tooLarge) {
    if (tooLarge != nullptr) *tooLarge = false;
    std::string text;
    devseam::DevUniqueFd fd(devseam::dev_open(path.c_str(), O_RDONLY));
    if (!fd.ok()) return text;
    char buf[4096];
    for (;;) {
        ssize_t n = devseam::dev_read(fd.get(), buf, sizeof buf);
        if (n <= 0) break;
        // Tested before the append, so the text does not grow past the limit. A file of exactly
        // kWhiteListMaxBytes is still accepted.
        if (text.size() + static_cast<size_t>(n) > kWhiteListMaxBytes) {
            if (tooLarge != nullptr) *tooLarge = true;
            return std::string();
        }
        // A read may return fewer bytes than asked for and the buffer has no terminator, so
        // exactly n bytes are taken.
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

}  // namespace aidl::vendor::korvan::hw::touchfeature
