// The diagnostic tools of palpo and libpalpo.
#pragma once

#include "kv_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Exported by libpalpo.
KV_EXPORT int raw_main(int argc, char** argv);
KV_EXPORT int read_dump_main(int argc, char** argv);
int socket_main(int argc, char** argv);
// 0 after help, a usage error or an interrupt; 1 when the daemon (over the command socket) or the
// touch driver could not be reached.
KV_EXPORT int touch_raw_main(int argc, char** argv);

// The help text of the palpo command line.
void palpo_print_help(void);

#ifdef __cplusplus
}
#endif
