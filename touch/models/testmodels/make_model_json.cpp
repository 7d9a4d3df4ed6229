// Writes the JSON text of one small touch-condition model for flatc. Every model is one fully
// connected layer followed by a softmax: each output's logit is a fixed factor times the mean
// of one frame of the input (the other frames weigh nothing) plus a fixed bias, so the scores
// for a frame of uniform value m are known in advance (see models.h in tests).
//
//   make_model_json <kind> <output.json>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kFrameNodes = 18 * 40;

struct ModelKind {
    const char* name;
    int inputFrames;            // frames in the input tensor
    int meanFrame;              // the frame whose mean drives the logits
    std::vector<float> factor;  // logit = factor * mean + bias, one per output
    std::vector<float> bias;
    int fullyConnectedVersion = 1;
    const char* inputType = "FLOAT32";
};

// Glove [glove, no glove]: glove when the frame's mean is above 100.
// Film [none, slim, thick] from the second frame: thick below a mean of 100, slim from 100 to
// 300, none above 300.
// Water [much, none, little]: none below a mean of 100, little from 100 to 200, much above.
const ModelKind kKinds[] = {
        {"glove", 1, 0, {0.1f, 0.0f}, {0.0f, 10.0f}},
        {"film", 2, 1, {0.1f, 0.05f, 0.0f}, {-20.0f, -5.0f, 0.0f}},
        {"water", 1, 0, {0.2f, 0.0f, 0.1f}, {-20.0f, 10.0f, 0.0f}},
        // Broken or unusual variants for the tests.
        {"glove_bad_version", 1, 0, {0.1f, 0.0f}, {0.0f, 10.0f}, 99},
        {"glove_one_output", 1, 0, {0.1f}, {0.0f}},
        {"glove_int_input", 1, 0, {0.1f, 0.0f}, {0.0f, 10.0f}, 1, "INT32"},
        {"film_one_frame", 1, 0, {0.1f, 0.05f, 0.0f}, {-20.0f, -5.0f, 0.0f}},
};

std::string bytes_of(const std::vector<float>& values) {
    std::string out;
    for (float v : values) {
        uint8_t b[4];
        std::memcpy(b, &v, 4);  // the format is little-endian, as is the host
        for (uint8_t x : b) {
            if (!out.empty()) out += ',';
            out += std::to_string(x);
        }
    }
    return out;
}

std::string json_of(const ModelKind& k) {
    const int inputs = k.inputFrames * kFrameNodes;
    const int outputs = static_cast<int>(k.factor.size());
    std::vector<float> weights(static_cast<size_t>(outputs) * inputs, 0.0f);
    for (int o = 0; o < outputs; ++o)
        for (int i = 0; i < kFrameNodes; ++i)
            weights[static_cast<size_t>(o) * inputs + k.meanFrame * kFrameNodes + i] =
                    k.factor[o] / kFrameNodes;
    const std::string n = std::to_string(outputs), in = std::to_string(inputs);
    std::string j;
    j += "{\n  version: 3,\n";
    j += "  operator_codes: [ { builtin_code: \"FULLY_CONNECTED\", version: " +
         std::to_string(k.fullyConnectedVersion) +
         " }, { builtin_code: \"SOFTMAX\", version: 1 } ],\n";
    j += "  subgraphs: [ {\n    tensors: [\n";
    j += "      { shape: [1, " + in + "], type: \"" + k.inputType +
         "\", buffer: 0, name: \"frames\" },\n";
    j += "      { shape: [" + n + ", " + in +
         "], type: \"FLOAT32\", buffer: 1, name: \"weights\" },\n";
    j += "      { shape: [" + n + "], type: \"FLOAT32\", buffer: 2, name: \"bias\" },\n";
    j += "      { shape: [1, " + n + "], type: \"FLOAT32\", buffer: 0, name: \"logits\" },\n";
    j += "      { shape: [1, " + n +
         "], type: \"FLOAT32\", buffer: 0, name: \"scores\" }\n    ],\n";
    j += "    inputs: [0],\n    outputs: [4],\n    operators: [\n";
    j += "      { opcode_index: 0, inputs: [0, 1, 2], outputs: [3], builtin_options_type: "
         "\"FullyConnectedOptions\", builtin_options: { fused_activation_function: \"NONE\" } },\n";
    j += "      { opcode_index: 1, inputs: [3], outputs: [4], builtin_options_type: "
         "\"SoftmaxOptions\", "
         "builtin_options: { beta: 1.0 } }\n    ],\n";
    j += "    name: \"main\"\n  } ],\n";
    j += std::string("  description: \"touch condition test model ") + k.name + "\",\n";
    j += "  buffers: [ { }, { data: [" + bytes_of(weights) + "] }, { data: [" + bytes_of(k.bias) +
         "] } ]\n}\n";
    return j;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_model_json <kind> <output.json>\n");
        return 2;
    }
    for (const ModelKind& k : kKinds) {
        if (std::strcmp(k.name, argv[1]) != 0) continue;
        FILE* f = std::fopen(argv[2], "w");
        if (f == nullptr) {
            std::perror(argv[2]);
            return 1;
        }
        std::string text = json_of(k);
        bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        ok = std::fclose(f) == 0 && ok;
        return ok ? 0 : 1;
    }
    std::fprintf(stderr, "make_model_json: unknown kind %s\n", argv[1]);
    return 2;
}
