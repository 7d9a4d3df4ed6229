// A small stand-in for the TensorFlow Lite C library, linked into one test alone, that can be
// told which call fails so that every failure path of the model runner is reached.
#pragma once

#include <cstddef>

namespace fake_tflite {

struct Control {
    bool failModel = false;
    bool failInterpreter = false;
    bool failAllocate = false;
    int inputCount = 1;
    bool inputInt32 = false;
    bool inputWithoutData = false;
    bool noOutputTensor = false;
    size_t inputBytes = 720 * 4;
    size_t outputBytes = 3 * 4;
    bool failCopyFrom = false;
    bool failInvoke = false;
    bool failCopyTo = false;
    int invokeSleepMs = 0;
    float outputs[3] = {0.0f, 1.0f, 0.0f};  // water: [much, none, little]: no water
    // Recorded.
    int numThreads = 0;
    int invokes = 0;
};

Control& control();

}  // namespace fake_tflite
