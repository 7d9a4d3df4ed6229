// Failure paths of the model runner, reached through a stand-in for the TensorFlow Lite C
// library that fails the call a case asks for.

#include "fake_tflite.h"
#include "kinora_core_helpers.h"
#include "probe_model.h"

#include <cstring>
#include <functional>

using namespace kinora_test;

namespace {

class KinoraFakeRunnerTest : public KinoraTest {
  protected:
    void SetUp() override {
        KinoraTest::SetUp();
        // The settings live in one object for the whole process, so a switch or a counter left by
        // an earlier test would otherwise still apply.
        fake_tflite::control() = fake_tflite::Control{};
    }
};

// Builds the complete expected log line. The model path in it is fixed, so it matches only probes
// created with that same glove path. For example, 46 and "model==nullptr" end the line in
// "TouchTfModel.h:46: model==nullptr <<<<<<<".
std::string checkLine(int line, const char* condition) {
    return "tfModelInit:>>>>>>> ERROR: /odm/firmware/glove_model.tflite CHECK failed: "
           "././kinora/TouchTfModel/TouchTfModel.h:" +
           std::to_string(line) + ": " + condition + " <<<<<<<";
}

TEST_F(KinoraFakeRunnerTest, EachSetUpFailureIsLoggedAndLeavesTheModelOutOfTheRouting) {
    struct Case {
        const char* name;
        std::function<void(fake_tflite::Control&)> apply;
        int line;
        const char* condition;
    };
    // The cases follow the order of the set-up steps. Three different input defects share the
    // condition with 55, and two output defects share the one with 62. The short output has 4
    // bytes, a single float instead of the default three.
    const Case cases[] = {
            {"model", [](auto& c) { c.failModel = true; }, 46, "model==nullptr"},
            {"interpreter", [](auto& c) { c.failInterpreter = true; }, 51, "interpreter==nullptr"},
            {"allocate", [](auto& c) { c.failAllocate = true; }, 53,
             "AllocateTensors()!=kTfLiteOk"},
            {"no input", [](auto& c) { c.inputCount = 0; }, 55, "inputTensor==nullptr"},
            {"int input", [](auto& c) { c.inputInt32 = true; }, 55, "inputTensor==nullptr"},
            {"input without data", [](auto& c) { c.inputWithoutData = true; }, 55,
             "inputTensor==nullptr"},
            {"no output", [](auto& c) { c.noOutputTensor = true; }, 62, "outputTensor==nullptr"},
            {"short output", [](auto& c) { c.outputBytes = 4; }, 62, "outputTensor==nullptr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's switch, so that exactly one call or property is wrong at a
        // time. The switch has to be set before the probe exists, because the set-up runs in its
        // constructor.
        fake_tflite::control() = fake_tflite::Control{};
        c.apply(fake_tflite::control());
        logs_.clear();
        Probe probe("/odm/firmware/glove_model.tflite", 2, 2, 2);
        EXPECT_TRUE(logs_.contains(checkLine(c.line, c.condition)));
        // Exactly one failed check means the set-up stops at the first failure instead of going on
        // with missing parts.
        EXPECT_EQ(1, logs_.count_containing("CHECK failed"));
        EXPECT_FALSE(probe.isReady());
        EXPECT_FALSE(probe.modelInvoke());
        std::vector<int> frame = frameOf(10);
        // Six valid pointers, as many as the frame store has slots, so a refusal cannot be blamed
        // on a null frame.
        int32_t* frames[6] = {frame.data(), frame.data(), frame.data(),
                              frame.data(), frame.data(), frame.data()};
        EXPECT_FALSE(probe.offerFrame(frames, 2, 1));
        // Invocations are counted even when they fail, so zero proves that neither call above
        // reached the interpreter.
        EXPECT_EQ(0, fake_tflite::control().invokes);
    }
}

TEST_F(KinoraFakeRunnerTest, CompleteSetUpUsesTwoThreadsAndLogsTheTensorSizes) {
    Probe probe("/odm/firmware/glove_model.tflite", 2, 2, 2);
    EXPECT_TRUE(probe.isReady());
    EXPECT_EQ(2, fake_tflite::control().numThreads);
    // The lengths are in floats, not bytes: 720 * 4 bytes of input give 720, and 3 * 4 bytes of
    // output give 3.
    EXPECT_TRUE(
            logs_.contains("tfModelInit:inputTensor inputArrayLength is 720, "
                                     "outputTensor outputArrayLength is 3"));
    EXPECT_TRUE(logs_.contains("TouchTfModel:TensorFlow Lite version fake"));
}

TEST_F(KinoraFakeRunnerTest, InvokeFailuresAndSlowInvokes) {
    struct Case {
        std::function<void(fake_tflite::Control&)> apply;
        bool result;
        const char* line;
    };
    // The first three cases fail one step each: copying in, running, copying out. The last sleeps
    // 60 ms and still succeeds, as slowness is only logged; its expected text stops before the
    // measured time, which varies.
    const Case cases[] = {
            {[](auto& c) { c.failCopyFrom = true; }, false,
             "modelInvoke:TouchTfModelProbe TfLiteTensorCopyFromBuffer has error!"},
            {[](auto& c) { c.failInvoke = true; }, false,
             "modelInvoke:TouchTfModelProbe TfLiteInterpreterInvoke has error!"},
            {[](auto& c) { c.failCopyTo = true; }, false,
             "modelInvoke:TouchTfModelProbe TfLiteTensorCopyToBuffer has error!"},
            {[](auto& c) { c.invokeSleepMs = 60; }, true,
             "modelInvoke:TouchTfModelProbe invoke time too long, use "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        fake_tflite::control() = fake_tflite::Control{};
        logs_.clear();
        Probe probe("/odm/firmware/glove_model.tflite", 2, 2, 2);
        ASSERT_TRUE(probe.isReady());
        // Applied only once the probe is ready, which works because these switches are read on
        // each call and not at creation.
        c.apply(fake_tflite::control());
        EXPECT_EQ(c.result, probe.modelInvoke());
        EXPECT_TRUE(logs_.contains(c.line));
    }
}

TEST_F(KinoraFakeRunnerTest, FailedWaterRunsChangeNothingUntilTheModelAnswersAgain) {
    ASSERT_EQ(0, init());
    size_t mark = Recorder::get().size();
    updateWaterSensorCtrl(1);
    fake_tflite::control().failInvoke = true;
    // The check takes every other frame, so twelve frames give the six errors counted below.
    for (int k = 0; k < 12; ++k) {
        std::vector<int> f = frameOf(0);
        updateData(f.data(), 0);
        settle();
    }
    EXPECT_EQ(6, logs_.count_containing("handle:water model error"));
    // The failed runs add no water result: 300, 301 and 302 are all absent, although the check has
    // been started.
    EXPECT_EQ((std::vector<int>{304, 100, 200}), Recorder::get().since(mark));
    fake_tflite::control().failInvoke = false;
    // No new start is requested here. The check is still active after the failures, and the
    // default scores, largest in the middle, now lead to a single 300.
    for (int k = 0; k < 8; ++k) {
        std::vector<int> f = frameOf(0);
        updateData(f.data(), 0);
        settle();
    }
    EXPECT_EQ((std::vector<int>{304, 100, 200, 300}), Recorder::get().since(mark));
}

// The water-check model answers three scores in the order [much water, no water, little water];
// each case makes one of them the largest and expects its status.
TEST_F(KinoraFakeRunnerTest, WaterScoresAreReadAsMuchNoLittle) {
    struct Case {
        float much, none, little;
        int status;
    };
    const Case cases[] = {
            {0.90f, 0.05f, 0.05f, 302},
            {0.05f, 0.90f, 0.05f, 300},
            {0.05f, 0.05f, 0.90f, 301},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // A fresh start for each case keeps the state gathered for the previous status from
        // influencing this one. On the first pass there is nothing to tear down, which is allowed.
        kinora_deinit();
        ASSERT_EQ(0, init());
        size_t mark = Recorder::get().size();
        // Puts the scores into the model's order, which differs from the order of the status
        // codes: a largest first score means 302, a middle one 300, a last one 301.
        const float order[3] = {c.much, c.none, c.little};
        std::memcpy(fake_tflite::control().outputs, order, sizeof order);
        updateWaterSensorCtrl(1);
        for (int k = 0; k < 8; ++k) {
            // The frame's values do not matter, since the scores come from the settings; the
            // frames only make the check run.
            std::vector<int> f = frameOf(0);
            updateData(f.data(), 0);
            settle();
        }
        const std::vector<int> got = Recorder::get().since(mark);
        // The last element is read next, which an empty list does not have.
        ASSERT_FALSE(got.empty());
        // Only the last code counts, since the 304 from starting the check comes earlier. If no
        // result were sent, the comparison would fail on whatever came before.
        EXPECT_EQ(c.status, got.back());
    }
}

}  // namespace
