// The model runner on the real TensorFlow Lite library: set-up failures, frame copies into the
// model input, snapshots handed to the worker, thread names.

#include "child_process.h"
#include "kinora_core_helpers.h"
#include "probe_model.h"
#include "touch_tf_model_film.h"
#include "touch_tf_model_glove.h"
#include "touch_tf_model_water_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

using namespace kinora_test;
using kinora::TouchTfModel;

namespace {

// Drives the model runner with real model files and checks what it records, logs and computes.
// Some tests start the whole library with init() and read the recorder codes, the log and owner();
// others build a Probe and offer it frames directly, which shows the runner without the product's
// decision rules. The model file has to be swapped before init() or before the Probe is built,
// because a model's readiness is already settled when either is done. Frames are handled on a
// worker thread, so results are read after a wait.
class KinoraRunnerTest : public KinoraTest {};

// Six frames with a parallel array of raw pointers, the form in which offerFrame takes them. A
// pointer goes stale when its vector is replaced, so a test that assigns a new frame must set the
// pointer again.
struct Store {
    std::vector<int> frames[6];
    int32_t* pointers[6];
    Store() {
        for (int k = 0; k < 6; ++k) {
            frames[k] = frameOf(0);
            pointers[k] = frames[k].data();
        }
    }
};

TEST_F(KinoraRunnerTest, BrokenModelsLogTheirCheckAndNeverRun) {
    struct Case {
        const char* variant;  // "" removes the file
        // Source line in TouchTfModel.h that the log text quotes, so moving a check in that header
        // means changing these numbers.
        int line;
        const char* condition;
    };
    // The cases follow the order of the set-up checks: file, interpreter, tensor allocation,
    // output tensor. A later case gets past the earlier checks and has to stop at its own.
    const Case cases[] = {
            {"", 46, "model==nullptr"},
            {"not_a_model.tflite", 46, "model==nullptr"},
            {"glove_bad_version.tflite", 51, "interpreter==nullptr"},
            {"glove_int_input.tflite", 53, "AllocateTensors()!=kTfLiteOk"},
            {"glove_one_output.tflite", 62, "outputTensor==nullptr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        // Both are cleared in each round. The first two cases expect the same log text, so a line
        // left over from the first would let the second pass without its check having run.
        Recorder::get().reset();
        logs_.clear();
        installModel("/odm/firmware/glove_model.tflite", c.variant);
        // A model that cannot be set up does not fail the start: init() still answers 0, and the
        // glove object exists but is not ready.
        ASSERT_EQ(0, init());
        const std::string check =
                "tfModelInit:>>>>>>> ERROR: /odm/firmware/glove_model.tflite CHECK failed: "
                "././kinora/TouchTfModel/TouchTfModel.h:" +
                std::to_string(c.line) + ": " + c.condition + " <<<<<<<";
        EXPECT_TRUE(logs_.contains(check)) << check;
        ASSERT_NE(nullptr, owner()->glove);
        EXPECT_FALSE(owner()->glove->isReady());
        EXPECT_TRUE(owner()->film->isReady());
        EXPECT_TRUE(owner()->water->isReady());

        // A glove touch changes nothing, and the film, no longer held back by the glove
        // check, takes the frames at once; the water check still works.
        size_t mark = Recorder::get().size();
        gloveTouch(200);
        EXPECT_TRUE(Recorder::get().since(mark).empty());
        updateWaterSensorCtrl(1);
        // Each frame is settled before the next one is posted, so the order of the codes expected
        // below does not hang on how the worker threads happen to be scheduled.
        for (int k = 0; k < 12; ++k) {
            std::vector<int> dry = frameOf(0);
            updateData(dry.data(), 0);
            settle();
        }
        EXPECT_EQ((std::vector<int>{304, 100, 200, 300}), Recorder::get().since(mark));
        kinora_deinit();
        installModel("/odm/firmware/glove_model.tflite", "glove_model.tflite");
    }
}

// A model path that names anything but a readable regular file is refused as a missing file
// would be: logged, that model never runs, the other two do. A FIFO must not block the start.
TEST_F(KinoraRunnerTest, ModelPathThatIsNotAReadableRegularFileIsRefused) {
    struct Kind {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
    };
    const Kind kinds[] = {
            {"directory", [](const auto& p) { std::filesystem::create_directory(p); }},
            {"symbolic link to a directory",
             [](const auto& p) {
                 // The link's target sits beside the model path under the suffix .d, and the
                 // second remove_all at the end of the round clears it away.
                 std::filesystem::create_directory(p.string() + ".d");
                 std::filesystem::create_directory_symlink(p.string() + ".d", p);
             }},
            {"fifo", [](const auto& p) { ASSERT_EQ(0, mkfifo(p.c_str(), 0644)); }},
            {"unreadable file",
             [](const auto& p) {
                 // The content is written first, since the file could no longer be opened for
                 // writing once its permissions are gone.
                 std::ofstream(p) << "unreadable";
                 std::filesystem::permissions(p, std::filesystem::perms::none);
             }},
    };
    const char* paths[] = {"/odm/firmware/glove_model.tflite", "/odm/firmware/film_model.tflite",
                           "/odm/firmware/water_check.tflite"};
    // Parallel to paths, to put the good file back after a round. The order of both also has to
    // match owner()->models, because the readiness check compares positions with m.
    const std::string variants[] = {"glove_model.tflite", "film_model.tflite",
                                    "water_check.tflite"};
    for (int m = 0; m < 3; ++m) {
        for (const Kind& kind : kinds) {
            // Permissions do not bind the superuser.
            if (std::string(kind.name) == "unreadable file" && geteuid() == 0) continue;
            SCOPED_TRACE(std::string(paths[m]) + ": " + kind.name);
            logs_.clear();
            const std::filesystem::path host = root_.host(paths[m]);
            std::filesystem::remove(host);
            kind.make(host);
            ASSERT_EQ(0, init());
            EXPECT_TRUE(logs_.contains(std::string("tfModelInit:err ") + paths[m] +
                                       " is not a readable regular file"))
                    << logs_.text();
            EXPECT_TRUE(logs_.contains(std::string("tfModelInit:>>>>>>> ERROR: ") + paths[m] +
                                       " CHECK failed: ././kinora/TouchTfModel/TouchTfModel.h:46: "
                                       "model==nullptr <<<<<<<"));
            ASSERT_EQ(3u, owner()->models.size());
            int k = 0;
            // Just the model at position m may be unready. With m = 1 the expected readiness is
            // true, false, true.
            for (TouchTfModel* model : owner()->models) EXPECT_EQ(k++ != m, model->isReady());
            kinora_deinit();
            // The entry may be a directory, hence remove_all. For a symbolic link this removes the
            // link itself and not its target, so the target is removed separately.
            std::filesystem::remove_all(host);
            std::filesystem::remove_all(host.string() + ".d");
            installModel(paths[m], variants[m]);
        }
    }
}

TEST_F(KinoraRunnerTest, MissingWaterModelAnswersTheWaterCheckAtOnce) {
    installModel("/odm/firmware/water_check.tflite", "");
    ASSERT_EQ(0, init());
    EXPECT_TRUE(logs_.contains("/odm/firmware/water_check.tflite CHECK failed"));
    size_t mark = Recorder::get().size();
    updateFingerStatus(true);
    updateWaterSensorCtrl(1);
    // Read with no wait in between: with no water model there is no result to come, so 300 has to
    // be recorded before updateWaterSensorCtrl returns.
    EXPECT_EQ((std::vector<int>{300}), Recorder::get().since(mark));
    // The glove model still runs.
    gloveTouch(200);
    // The mark has not moved, so the list still begins with the 300 from above and the glove touch
    // adds 201.
    EXPECT_EQ((std::vector<int>{300, 201}), Recorder::get().since(mark));
}

TEST_F(KinoraRunnerTest, InputTakesTheWindowFramesInOrderAndShorterInputsAPrefix) {
    // The film model scores the second frame of its window; its one-frame variant only sees
    // the first: frame 3 says thick, frame 4 says no film.
    struct Case {
        const char* variant;
        int inputLength;
        int expectedWinner;  // index into [none, slim, thick]
        int maxValue;
    };
    // The two-frame input holds frame 3 and then frame 4, so frame 4 decides: winner 0, maximum
    // 700. The one-frame input ends after frame 3: winner 2, maximum 50.
    const Case cases[] = {{"film_model.tflite", 2 * kNodes, 0, 700},
                          {"film_one_frame.tflite", kNodes, 2, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        installModel("/odm/firmware/film_model.tflite", c.variant);
        // The window runs from frame index 3 to 4, and the model has three outputs.
        Probe probe("/odm/firmware/film_model.tflite", 3, 4, 3);
        ASSERT_TRUE(probe.isReady());
        EXPECT_EQ(c.inputLength, probe.inputLength());
        Store store;
        store.frames[3] = frameOf(50);
        store.frames[4] = frameOf(400, 700);
        // Assigning a new vector replaced the buffers the constructor had pointed at, so the
        // pointers are taken again before a frame is offered.
        for (int k = 0; k < 6; ++k) store.pointers[k] = store.frames[k].data();
        // Indexes 0 to 2 are taken as well, although the window starts at 3. Waiting after each
        // offer lets the worker handle it before the next one, which gives exactly five entries in
        // seen.
        for (int index = 0; index <= 4; ++index) {
            EXPECT_TRUE(probe.offerFrame(store.pointers, index, 1));
            ASSERT_TRUE(probe.waitIdle(3000));
        }
        EXPECT_FALSE(probe.offerFrame(store.pointers, 5, 1));  // outside the window
        ASSERT_TRUE(probe.waitIdle(3000));
        ASSERT_EQ(5u, probe.seen.size());
        // The entry for index 4, by which time both frames of the window have been offered.
        const Probe::Seen& s = probe.seen.back();
        ASSERT_TRUE(s.ok);
        ASSERT_EQ(3u, s.outputs.size());
        for (int o = 0; o < 3; ++o) {
            if (o != c.expectedWinner) {
                // The margin of 0.5 asks for a clear winner, so small differences in
                // floating-point results cannot decide the test.
                EXPECT_GT(s.outputs[c.expectedWinner], s.outputs[o] + 0.5f);
            }
        }
        EXPECT_EQ(c.maxValue, s.maxValue);
    }
}

TEST_F(KinoraRunnerTest, NegativeFramesLeaveMaxValueAtZero) {
    // With -1 for both ends the probe is not held to a short window: index 0 is taken here, and
    // index 399 in the next test.
    Probe probe("/odm/firmware/water_check.tflite", -1, -1, 3);
    Store store;
    store.frames[0] = frameOf(-40);
    store.pointers[0] = store.frames[0].data();
    ASSERT_TRUE(probe.offerFrame(store.pointers, 0, 1));
    ASSERT_TRUE(probe.waitIdle(3000));
    ASSERT_EQ(1u, probe.seen.size());
    EXPECT_TRUE(probe.seen[0].ok);
    // The largest value in a frame of -40 is itself negative. The expected 0 shows that the
    // maximum starts at zero and negative values do not lower it.
    EXPECT_EQ(0, probe.seen[0].maxValue);
}

TEST_F(KinoraRunnerTest, EachTakenFrameIsHandledOnceWithItsOwnData) {
    // Frames posted faster than the worker runs: every handled frame carries the values it was
    // posted with, even though the store's newest slot is overwritten by later frames, and no
    // frame is handled twice.
    Probe probe("/odm/firmware/water_check.tflite", -1, -1, 3);
    Store store;
    for (int index = 0; index < 400; ++index) {
        // Indexes 0 to 4 have a slot of their own; 5 to 399 all share slot 5, so that slot is
        // refilled while earlier frames may still be waiting.
        const int slot = std::min(index, 5);
        // Filled in place, which keeps the store's pointers valid. Since every value equals the
        // index, a mix of two frames would show as values that differ.
        std::fill(store.frames[slot].begin(), store.frames[slot].end(), index);
        // The answer is not checked, because a frame may be passed over when the worker is behind.
        // What counts is that the handled ones are whole and that the last one is among them.
        probe.offerFrame(store.pointers, index, 1);
    }
    ASSERT_TRUE(probe.waitIdle(10000));
    std::set<int> indexes;
    ASSERT_FALSE(probe.seen.empty());
    for (const Probe::Seen& s : probe.seen) {
        EXPECT_EQ(s.frameIndex, s.firstValue);
        EXPECT_EQ(s.frameIndex, s.lastValue);
        EXPECT_EQ(s.frameIndex, s.maxValue);
        EXPECT_TRUE(indexes.insert(s.frameIndex).second)
                << "frame " << s.frameIndex << " handled twice";
    }
    EXPECT_EQ(399, probe.seen.back().frameIndex);  // the newest frame is never the one dropped
}

TEST_F(KinoraRunnerTest, WorkersRunUnderTheirThreadNames) {
    ASSERT_EQ(0, init());
    // A thread may take its name only after init() has returned, so the names are polled for up to
    // 3000 ms.
    EXPECT_TRUE(testsupport::wait_until(
            [&] {
                const std::multiset<std::string> names = threadNames();
                // Linux keeps 15 characters of a thread name, which is why the water check's name
                // ends in WaterCh.
                return names.count("touch-m-Glove") && names.count("touch-m-Film") &&
                       names.count("touch-m-WaterCh");
            },
            3000));
    EXPECT_TRUE(testsupport::wait_until([&] { return logs_.count_containing("thread start") == 3; },
                                        3000));
    EXPECT_TRUE(logs_.contains("TouchTfModel:TensorFlow Lite version 2.2.0"));
    EXPECT_TRUE(
            logs_.contains("tfModelInit:inputTensor inputArrayLength is 1440, "
                                     "outputTensor outputArrayLength is 3"));
    EXPECT_TRUE(logs_.contains("set_sched_policy:set scheduler policy to SCHED_OTHER"));
    EXPECT_TRUE(logs_.contains("doThread:TouchTfModelWaterCheck thread start"));
}

}  // namespace
