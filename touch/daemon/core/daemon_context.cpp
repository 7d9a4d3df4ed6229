// The daemon's one context record (thp_context.h).
#include "thp_context.h"

namespace {

// Set up before any code of the process runs (no start-up order to mind), kept until it ends.
constinit thp_daemon_ctx g_context;

}  // namespace

thp_daemon_ctx& thp_daemon_context() {
    return g_context;
}
