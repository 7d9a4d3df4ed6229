// A property's stored file of any content, read by every getter.
#include <cutils/properties.h>

#include "temp_device_root.h"

#include <cstdint>
#include <string>

// The root object is made once, while the property's file is written on each run just before the
// four getters read it; no result is compared, so only a crash fails.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const testsupport::TempDeviceRoot root{false};
    root.write_file("/data/property/fuzz.value",
                    std::string(reinterpret_cast<const char*>(data), size));
    char value[PROPERTY_VALUE_MAX];
    property_get("fuzz.value", value, "default");
    property_get_bool("fuzz.value", 0);
    property_get_int32("fuzz.value", -1);
    property_get_int64("fuzz.value", -1);
    return 0;
}
