// ordane: brings the embedded secure element up at boot. Waits for the NFC service, registers
// the eSE power manager, lets libcalvet find the eSE driver, powers the eSE on, loads its secure
// application, powers it off again and serves the power manager from its thread pool.
#include <android/hardware/nfc/1.2/INfc.h>
#include <android/log.h>
#include <calvet.h>
#include <device_seam.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl/LegacySupport.h>
#include <TrelcomAPI.h>
#include <vendor/yvo/esepowermanager/1.1/IEsePowerManager.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#define LOG_TAG "ordane"
#define ALOGD(...) __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, __VA_ARGS__)
#define ALOGE(...) __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, __VA_ARGS__)

using android::sp;
using android::hardware::configureRpcThreadpool;
using android::hardware::joinRpcThreadpool;
using android::hardware::registerPassthroughServiceImplementation;
using android::hardware::nfc::V1_2::INfc;
using vendor::yvo::esepowermanager::V1_1::IEsePowerManager;

namespace {

constexpr int kMaxPowerOnFailures = 60;
constexpr char kImageDirectory[] = "/vendor/firmware_mnt/image";
constexpr uint32_t kSharedBufferLength = 1024;

// Kept for the life of the process.
sp<INfc> g_nfc;
Trelcom_handle* g_app_handle = nullptr;

// The ioctl takes the level itself in the pointer-sized argument, not the address of a variable.
void* power_argument(uint8_t value) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(value));
}

void powerOffESE() {
    // -1 stands for no open node, so a call after a failed power-on does nothing.
    if (nq_node != -1) {
        if (devseam::dev_ioctl(nq_node, ESE_SET_PWR, power_argument(ESE_SET_PWR_LOW)) != 0)
            ALOGE("%s: eSE power-off failed : %s.", "powerOffESE", std::strerror(errno));
        else
            ALOGD("%s: eSE is now powered off", "powerOffESE");
        // The node is closed even if the power-off failed, and nq_node goes back to -1 so that the
        // next power-on opens it again.
        if (devseam::dev_close(nq_node) != 0) ALOGE("%s: eSE node close failed", "powerOffESE");
    }
    nq_node = -1;
}

void powerOnESE() {
    if (nq_node == -1) {
        ALOGD("%s: Trying to open device node : %s", "powerOnESE", nfc_dev_node);
        nq_node = devseam::dev_open(nfc_dev_node, O_RDWR);
        if (nq_node < 0) {
            ALOGE("%s: eSE opening failed : %s", "powerOnESE", std::strerror(errno));
            // Every negative result is stored as -1, the one value the other checks compare with.
            nq_node = -1;
            return;
        }
    }
    // The node stays open between tries. At most 60 tries are made with 59 waits between them,
    // about 29.5 seconds at the default interval of 500000 microseconds.
    for (int failures = 1;; ++failures) {
        if (devseam::dev_ioctl(nq_node, ESE_SET_PWR, power_argument(ESE_SET_PWR_HIGH)) == 0) {
            ALOGD("%s: eSE is now powered on", "powerOnESE");
            return;
        }
        ALOGE("%s: eSE power-on failed : %s. Retyring count: %d", "powerOnESE",
              std::strerror(errno), failures);
        if (failures == kMaxPowerOnFailures) break;
        usleep(calvet_retry_interval_us());
    }
    // Reached only after the last failed try; it gives the node back.
    powerOffESE();
}

void loadApp(const std::string& name, const std::string& uuid) {
    ALOGD("loading %s", name.c_str());
    // The application name is tried first and the UUID is the fallback. A second failure is only
    // logged.
    if (Trelcom_start_app(&g_app_handle, kImageDirectory, name.c_str(), kSharedBufferLength) == 0)
        return;
    ALOGD("eseservice app loading failed. Trying loading with UUID.");
    if (Trelcom_start_app(&g_app_handle, kImageDirectory, uuid.c_str(), kSharedBufferLength) != 0)
        ALOGD("%s application loading failed", uuid.c_str());
}

}  // namespace

int main() {
    ALOGD("Waiting for INFC service registration to complete");
    g_nfc = INfc::getService("default");
    // A missing NFC service is logged and the start goes on.
    if (g_nfc == nullptr) ALOGE("Failure in getting INfc service");

    ALOGD("eSEPowerManager V1.1 is starting");
    // The pool has one thread, and main becomes that thread when it joins at the end.
    configureRpcThreadpool(1, true /* callerWillJoin */);
    android::status_t status = registerPassthroughServiceImplementation<IEsePowerManager>("default");
    if (status != android::OK) {
        __android_log_print(ANDROID_LOG_FATAL, LOG_TAG, "status != OK");
        __android_log_print(ANDROID_LOG_FATAL, LOG_TAG,
                            "Error while registering eSE power manager service: %d", status);
        std::abort();
    }

    std::string uuid;
    // Must run before powerOnESE, since it chooses the device node, the ioctl numbers and the
    // power levels used there.
    std::string name = init_esepm(uuid);
    powerOnESE();
    // Neither the power-on nor the load reports back to main, so after a failure the remaining
    // steps still run and the service is still offered.
    loadApp(name, uuid);
    // Comes before the join, because main spends the rest of its life there serving calls.
    powerOffESE();

    joinRpcThreadpool();
    return 0;
}
