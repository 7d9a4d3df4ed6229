/*
 * Answers the TensorFlow Lite C calls without loading a model or computing anything. The functions
 * read one shared Control at the moment they run. Settings about tensors must therefore be in
 * place before an interpreter is created, while copy and invoke failures can be switched on for an
 * existing one. Input bytes are copied into the interpreter's buffer and then ignored; the scores
 * handed back come from Control.
 */
#include "fake_tflite.h"

#include "tensorflow/lite/c/c_api.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace fake_tflite {

Control& control() {
    static Control c;
    return c;
}

}  // namespace fake_tflite

struct TfLiteModel {
    int unused;
};
struct TfLiteInterpreterOptions {
    int threads;
};
// The tensors are members, so pointers handed out by the getters stay valid until the interpreter
// is deleted.
struct TfLiteInterpreter {
    TfLiteTensor input;
    TfLiteTensor output;
    std::vector<float> inputData;
};

using fake_tflite::control;

extern "C" {

const char* TfLiteVersion(void) {
    return "fake";
}

TfLiteModel* TfLiteModelCreateFromFile(const char*) {
    return control().failModel ? nullptr : new TfLiteModel{};
}
void TfLiteModelDelete(TfLiteModel* model) {
    delete model;
}

TfLiteInterpreterOptions* TfLiteInterpreterOptionsCreate() {
    return new TfLiteInterpreterOptions{};
}
void TfLiteInterpreterOptionsDelete(TfLiteInterpreterOptions* options) {
    delete options;
}
void TfLiteInterpreterOptionsSetNumThreads(TfLiteInterpreterOptions* options, int32_t n) {
    options->threads = n;
    control().numThreads = n;
}

TfLiteInterpreter* TfLiteInterpreterCreate(const TfLiteModel*, const TfLiteInterpreterOptions*) {
    if (control().failInterpreter) return nullptr;
    auto* in = new TfLiteInterpreter{};
    // One float more than needed keeps the buffer non-empty and covers sizes not divisible by 4:
    // 2880 bytes give 721 floats, 6 bytes give 2.
    in->inputData.resize(control().inputBytes / 4 + 1);
    in->input.type = control().inputInt32 ? kTfLiteInt32 : kTfLiteFloat32;
    in->input.bytes = control().inputBytes;
    in->input.data.raw =
            control().inputWithoutData ? nullptr : reinterpret_cast<char*>(in->inputData.data());
    in->output.type = kTfLiteFloat32;
    in->output.bytes = control().outputBytes;
    return in;
}
void TfLiteInterpreterDelete(TfLiteInterpreter* in) {
    delete in;
}

TfLiteStatus TfLiteInterpreterAllocateTensors(TfLiteInterpreter*) {
    return control().failAllocate ? kTfLiteError : kTfLiteOk;
}
// With a count of 0 the getter below still returns a tensor, so a caller has to check the count
// itself.
int32_t TfLiteInterpreterGetInputTensorCount(const TfLiteInterpreter*) {
    return control().inputCount;
}
TfLiteTensor* TfLiteInterpreterGetInputTensor(const TfLiteInterpreter* in, int32_t) {
    return const_cast<TfLiteTensor*>(&in->input);
}
int32_t TfLiteInterpreterGetOutputTensorCount(const TfLiteInterpreter*) {
    return 1;
}
const TfLiteTensor* TfLiteInterpreterGetOutputTensor(const TfLiteInterpreter* in, int32_t) {
    return control().noOutputTensor ? nullptr : &in->output;
}

TfLiteType TfLiteTensorType(const TfLiteTensor* t) {
    return t->type;
}
size_t TfLiteTensorByteSize(const TfLiteTensor* t) {
    return t->bytes;
}
void* TfLiteTensorData(const TfLiteTensor* t) {
    return t->data.raw;
}

TfLiteStatus TfLiteTensorCopyFromBuffer(TfLiteTensor* t, const void* data, size_t size) {
    if (control().failCopyFrom || size != t->bytes) return kTfLiteError;
    std::memcpy(t->data.raw, data, size);
    return kTfLiteOk;
}

TfLiteStatus TfLiteInterpreterInvoke(TfLiteInterpreter*) {
    // Counted before the sleep and the failure, so failed runs count too.
    ++control().invokes;
    if (control().invokeSleepMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(control().invokeSleepMs));
    return control().failInvoke ? kTfLiteError : kTfLiteOk;
}

TfLiteStatus TfLiteTensorCopyToBuffer(const TfLiteTensor* t, void* data, size_t size) {
    if (control().failCopyTo || size != t->bytes) return kTfLiteError;
    // Bounded by both sides: a 4-byte output takes one score, and a 16-byte one gets 12 bytes
    // written with the rest untouched.
    std::memcpy(data, control().outputs,
                size < sizeof control().outputs ? size : sizeof control().outputs);
    return kTfLiteOk;
}

}  // extern "C"
