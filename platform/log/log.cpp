/*
 * Formats log lines, writes them to stderr unless silenced, and passes them to an installed sink.
 * The printf-style calls end in __android_log_write, which holds one mutex across the output and
 * the sink call. A sink must therefore not log or call the setters here, since the mutex is not
 * recursive.
 */
#include <android/log.h>
#include <log_capture.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_sink_mutex;
log_capture_fn g_sink = nullptr;
void* g_sink_ctx = nullptr;
int g_quiet = -1;  // -1: not yet read from the environment

// The priority is the index: 4 gives 'I' and 6 gives 'E'.
char priority_letter(int prio) {
    static const char kLetters[] = "??VDIWEFS";
    if (prio < 0 || prio > ANDROID_LOG_SILENT) return '?';
    return kLetters[prio];
}

// Call with g_sink_mutex held, as it may store g_quiet. The environment is read once, and not at
// all if log_stderr_set_quiet came first.
bool quiet() {
    if (g_quiet < 0) {
        const char* q = std::getenv("KV_LOG_QUIET");
        g_quiet = (q != nullptr && q[0] == '1') ? 1 : 0;
    }
    return g_quiet == 1;
}

}  // namespace

extern "C" {

void log_capture_set(log_capture_fn fn, void* ctx) {
    std::lock_guard<std::mutex> lock(g_sink_mutex);
    g_sink = fn;
    g_sink_ctx = ctx;
}

void log_stderr_set_quiet(int q) {
    std::lock_guard<std::mutex> lock(g_sink_mutex);
    g_quiet = q ? 1 : 0;
}

int __android_log_write(int prio, const char* tag, const char* text) {
    if (tag == nullptr) tag = "";
    if (text == nullptr) text = "";
    std::lock_guard<std::mutex> lock(g_sink_mutex);
    if (!quiet()) {
        // One write per line so that lines of concurrent threads never interleave.
        char line[4096 + 256];
        int n = std::snprintf(line, sizeof line, "%c/%s: %s\n", priority_letter(prio), tag, text);
        if (n > 0) {
            // snprintf returns the length it wanted: 5000 is cut to 4351, and the last character
            // kept becomes the newline.
            size_t len =
                    static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
            if (len > 0 && line[len - 1] != '\n') line[len - 1] = '\n';
            std::fwrite(line, 1, len, stderr);
        }
    }
    if (g_sink != nullptr) g_sink(prio, tag, text, g_sink_ctx);
    return 1;
}

int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
    char buf[4096];
    // Cuts the text to 4095 characters, for the sink as well.
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    return __android_log_write(prio, tag, buf);
}

int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = __android_log_vprint(prio, tag, fmt, ap);
    va_end(ap);
    return r;
}

}  // extern "C"
