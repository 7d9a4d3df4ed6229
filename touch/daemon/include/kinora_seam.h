// The daemon's calls into the models library. The library's entries are referenced weakly: when
// libkinora is linked they are its own, otherwise the calls do nothing.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*kinora_cmd_func)(int status);

// initKinora(rows, columns, callback); -1 when the library is not linked.
int kinora_init(int rows, int columns, kinora_cmd_func callback);
// updateData(frame, point count).
void kinora_update_data(int32_t* frame, int point_count);
// 1 when the models library is linked.
int kinora_linked(void);

#ifdef __cplusplus
}
#endif
