// Writes the sample actuator's tuning file (f0 170 Hz, two default and eleven JND effects) for
// the device root of the build, where the demo's haptics scene finds it.
#include "tuning_writer.h"

#include <cstdio>
#include <cstring>
#include <exception>

namespace {

const char* const kUsage =
        "usage: make_sample_tuning OUTPUT\n"
        "Writes the sample actuator's tuning file to OUTPUT (a name that starts with '-' is\n"
        "written as ./-NAME). Exit status: 0 written, 1 the file could not be written, 2 usage.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
        if (argc == 2 && argv[1][0] == '-')
            std::fprintf(stderr, "make_sample_tuning: unknown option %s\n", argv[1]);
        std::fputs(kUsage, stderr);
        return 2;
    }
    try {
        tuningwriter::write(argv[1], tuningwriter::file(tuningwriter::sample_contents()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_sample_tuning: %s\n", e.what());
        return 1;
    }
    return 0;
}
