// The diagnostic tools of palpo and libpalpo.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Exported by libpalpo.
__attribute__((visibility("default"))) int raw_main(int argc, char** argv);
__attribute__((visibility("default"))) int read_dump_main(int argc, char** argv);
int socket_main(int argc, char** argv);
__attribute__((visibility("default"))) int touch_raw_main(int argc, char** argv);

// The help text of the palpo command line.
void palpo_print_help(void);

#ifdef __cplusplus
}
#endif
