// Answers of GET and the acknowledgement of SET: text written over the record's values, then the
// whole record written to the driver's answer file.
#include "thp_cmd.h"
#include "thp_log.h"
#include "touch_hal.h"

#include <cstdio>
#include <cstring>

extern "C" {

void cmd_write_answer(struct common_data* data, int limit, const char* text) {
    char* buf = reinterpret_cast<char*>(data->value);
    if (limit > static_cast<int>(sizeof data->value)) limit = static_cast<int>(sizeof data->value);
    std::snprintf(buf, static_cast<size_t>(limit), "%s", text);
    data->size = static_cast<uint16_t>(std::strlen(buf));
    write_cmd_data_str(reinterpret_cast<const char*>(data), sizeof(common_data));
}

void cmd_acknowledge(struct common_data* data, int value) {
    char text[CMD_ANSWER_LONG];
    std::snprintf(text, sizeof text, "begin1 %d %d end1 w", data->mode, value);
    data->cmd = COMMON_DATA_CMD_GET_IC;
    cmd_write_answer(data, CMD_ANSWER_LONG, text);
    thp_dae_log(THP_LOG_ALWAYS, "%s:mode %d data_buf **[%s]** data_len %d\n",
                "user_cmd_set_cur_value", data->mode, reinterpret_cast<const char*>(data->value),
                data->size);
}

}  // extern "C"
