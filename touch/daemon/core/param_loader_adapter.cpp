// Stand-in for the configuration loader while it is not part of the build: no configuration is
// ever loadable, so start-up ends with status 3.
#include "param_loader_api.h"
#include "thp_log.h"

extern "C" {

void hal_get_param_from_h(struct touch_param*, struct hw_project_info*) {
    thp_hal_log(1, "%s:err can't open config file", "hal_get_param_from_h");
}

void hal_get_mapping(int32_t** mapping_x, int32_t** mapping_y) {
    *mapping_x = nullptr;
    *mapping_y = nullptr;
}

}  // extern "C"
