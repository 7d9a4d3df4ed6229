// Levels of KINORA_THP_LOG, numbered as the daemon numbers its own log levels. A line is written
// when its level is at most the logger's level (initially KINORA_LOG_DETAIL).
#pragma once

enum KinoraLogLevel {
    KINORA_LOG_ERR = 1,
    KINORA_LOG_STATE = 3,
    KINORA_LOG_DETAIL = 4,
};
