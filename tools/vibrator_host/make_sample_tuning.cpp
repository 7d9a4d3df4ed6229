// Writes the sample actuator's tuning file (f0 170 Hz, two default and eleven JND effects) for
// the device root of the build, where the demo's haptics scene finds it.
#include "tuning_writer.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample_tuning OUTPUT\n");
        return 2;
    }
    tuningwriter::write(argv[1], tuningwriter::file(tuningwriter::sample_contents()));
    return 0;
}
