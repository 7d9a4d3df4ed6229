#include "calvet.h"

#include <cutils/properties.h>
#include <device_seam.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace {

struct Vendor {
    const char* node;
    const char* app;
    const char* uuid;
    const char* hw_info;
};

constexpr Vendor kArv = {"/dev/arv-nci", "eseservice", "05B04A44-BF30-42DF-9E2F-B366B980ED19",
                         "ARV"};
constexpr Vendor kOmb = {"/dev/omb_spi_gpio", "omb_eseservice",
                         "FD719D50-FFFB-11EB-9A03-0242AC130003", "OMB"};

constexpr int kProbePasses = 61;
constexpr unsigned kRetryIntervalUs = 500000;
constexpr unsigned long kOmbSetPower = 0x4004EB02;
constexpr unsigned long kOmbGetPower = 0x4004EB01;
constexpr uint8_t kOmbPowerHigh = 1;
constexpr uint8_t kOmbPowerLow = 0;

// The library's one lock: it guards the vendor choice, that is app_name and the configuration
// variables init_esepm writes. The probes, the wait between passes and property_set run under it;
// none of them calls back into this library.
std::mutex g_choice_mutex;

// The vendor a chosen application name stands for.
const Vendor& vendor_of(const std::string& app) {
    return app == kOmb.app ? kOmb : kArv;
}

bool node_opens(const char* node) {
    int fd = devseam::dev_open(node, O_RDWR);
    if (fd < 0) return false;
    devseam::dev_close(fd);
    return true;
}

}  // namespace

KV_EXPORT const char* nfc_dev_node = "/dev/arv-nci";
KV_EXPORT unsigned long ESE_SET_PWR = 0x4004E902;
KV_EXPORT unsigned long ESE_GET_PWR = 0x8004E903;
KV_EXPORT uint8_t ESE_SET_PWR_HIGH = 0;
KV_EXPORT uint8_t ESE_SET_PWR_LOW = 1;
KV_EXPORT int nq_node = -1;
KV_EXPORT std::string app_name;

KV_EXPORT unsigned calvet_retry_interval_us() {
    const char* text = std::getenv("KV_ESE_RETRY_US");
    if (text == nullptr) return kRetryIntervalUs;
    char* end = nullptr;
    unsigned long v = std::strtoul(text, &end, 10);
    return end != text && *end == '\0' && v <= kRetryIntervalUs ? static_cast<unsigned>(v)
                                                                : kRetryIntervalUs;
}

// Probes the driver nodes, writes the chosen vendor's configuration and sets the property.
// The caller holds g_choice_mutex.
static void choose_vendor() {
    const Vendor* vendor = nullptr;
    for (int pass = 0; pass < kProbePasses && vendor == nullptr; ++pass) {
        if (node_opens(kArv.node))
            vendor = &kArv;
        else if (node_opens(kOmb.node))
            vendor = &kOmb;
        else
            usleep(calvet_retry_interval_us());
    }
    if (vendor == nullptr) vendor = &kArv;  // nothing answered: the common part is assumed
    if (vendor == &kOmb) {
        nfc_dev_node = kOmb.node;
        ESE_GET_PWR = kOmbGetPower;
        ESE_SET_PWR = kOmbSetPower;
        ESE_SET_PWR_HIGH = kOmbPowerHigh;
        ESE_SET_PWR_LOW = kOmbPowerLow;
    }
    app_name = vendor->app;
    property_set("vendor.yvo.ese.hw.info", vendor->hw_info);
}

KV_EXPORT std::string init_esepm(std::string& uuid) {
    // Concurrent first callers wait for the one choice; every caller gets its vendor's UUID.
    std::lock_guard<std::mutex> lock(g_choice_mutex);
    if (app_name.empty()) choose_vendor();
    uuid = vendor_of(app_name).uuid;
    return app_name;
}
