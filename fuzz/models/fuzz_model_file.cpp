// A model file of any content in the glove model's place: the model runner loads it and checks
// its tensors (set-up only; running a model needs the frame router's frames).
#include "touch_tf_model_glove.h"

#include "temp_device_root.h"

#include <log_capture.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const testsupport::TempDeviceRoot root{false};
    static const bool quiet = (log_stderr_set_quiet(1), true);
    (void)quiet;
    root.write_file("/odm/firmware/glove_model.tflite",
                    std::string(reinterpret_cast<const char*>(data), size));
    kinora::TouchTfModelGlove model(40, 18);
    return 0;
}
