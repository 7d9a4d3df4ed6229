// Entry points, frame store and status path of the library.

#include "file_operation.h"
#include "kinora_core_helpers.h"

#include "child_process.h"

#include <cutils/properties.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <thread>

using namespace kinora_test;
using kinora::FileOperation;

namespace {

class KinoraApiTest : public KinoraTest {};

// Each start sends the film status, then 5. The persisted values 0, 1 and 2 become 100, 101 and
// 102; an unset or unknown value such as 7 becomes 100.
TEST_F(KinoraApiTest, InitSendsPersistedFilmStatusThenReadyAndLogsVersion) {
    struct Case {
        const char* persisted;  // nullptr: never set
        int filmStatus;
    };
    // The unset case has to come first, because nothing in the loop removes the property once a
    // later case has set it.
    const Case cases[] = {{nullptr, 100}, {"0", 100}, {"1", 101}, {"2", 102}, {"7", 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.persisted ? c.persisted : "unset");
        Recorder::get().reset();
        logs_.clear();
        if (c.persisted != nullptr) {
            ASSERT_EQ(0, property_set("persist.vendor.hostprocess.filmstatus", c.persisted));
        }
        ASSERT_EQ(0, init());
        EXPECT_EQ((std::vector<int>{c.filmStatus, 5}), Recorder::get().codes());
        EXPECT_TRUE(logs_.contains(
                "show_version:Kinora version is 2023.10.31 - 0001 - 0001"));
        EXPECT_TRUE(logs_.contains("sendKinoraStatus:send kinora status 5, result 1"));
        // Without this teardown the next pass would reuse the models and send only 5, with no film
        // status.
        kinora_deinit();
    }
}

TEST_F(KinoraApiTest, SecondInitReusesModelsAndKeepsCallbackWhenNoneGiven) {
    ASSERT_EQ(0, init());
    auto* first = owner();
    ASSERT_EQ(0, initKinora(kRows, kColumns, nullptr));
    EXPECT_EQ(first, owner());
    // The first start gives 100 and 5, the second only another 5. That this last 5 is recorded at
    // all shows the earlier callback survived the null one.
    EXPECT_EQ((std::vector<int>{100, 5, 5}), Recorder::get().codes());
    EXPECT_TRUE(logs_.contains(
            "initSendKinoraCmdFunction:Init send kinora cmd function FAILED"));
}

// A missing callback does not fail the start: it returns 0, and only the logged result of each
// send changes from 1 to 0.
TEST_F(KinoraApiTest, WithoutCallbackEverySendCountsAsNotDelivered) {
    ASSERT_EQ(0, initKinora(kRows, kColumns, nullptr));
    EXPECT_TRUE(logs_.contains(
            "initSendKinoraCmdFunction:Init send kinora cmd function FAILED"));
    EXPECT_TRUE(logs_.contains("sendKinoraStatus:send kinora status 5, result 0"));
    updateSuspendStatus(true);
    EXPECT_TRUE(logs_.contains("sendKinoraStatus:send kinora status 0, result 0"));
}

TEST_F(KinoraApiTest, EntryPointsBeforeInitDoNothing) {
    std::vector<int> f = frameOf(200);
    updateData(f.data(), 1);
    updateFingerStatus(true);
    updateSuspendStatus(true);
    updateWaterSensorCtrl(1);
    // With nothing built there is no threshold to report, so the answer is -1, whereas a teardown
    // still counts as successful.
    EXPECT_EQ(-1, getDownThreshold());
    EXPECT_EQ(0, kinora_deinit());
    EXPECT_TRUE(Recorder::get().codes().empty());
}

TEST_F(KinoraApiTest, UnusableFrameSizeIsRefused) {
    EXPECT_EQ(-1, initKinora(0, kColumns, &Recorder::callback));
    EXPECT_EQ(-1, initKinora(kRows, -3, &Recorder::callback));
    EXPECT_EQ(-1, initKinora(100, 100, &Recorder::callback));  // above 2500 nodes
    // The refusal comes before anything is built, so no frame store is left behind with an
    // unusable size.
    EXPECT_EQ(nullptr, FileOperation::sFileOperation);
    EXPECT_TRUE(Recorder::get().codes().empty());
}

// The frame store keeps the geometry it was built with: a later start with another geometry is
// refused and changes nothing, so frames of the new size are never copied as the old one.
TEST_F(KinoraApiTest, LaterInitWithAnotherGeometryIsRefused) {
    struct Case {
        int rows, columns;
    };
    // The swapped pair matters most: 40 x 18 has the same 720 nodes as 18 x 40, so comparing node
    // counts alone would let it through. The last pair is unusable in any case and must be refused
    // here as well.
    const Case cases[] = {{10, 10}, {kColumns, kRows}, {kRows, kColumns + 1}, {0, kColumns}};
    ASSERT_EQ(0, init());
    FileOperation* store = FileOperation::sFileOperation;
    auto* first = owner();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.columns));
        const size_t mark = Recorder::get().size();
        logs_.clear();
        EXPECT_EQ(-1, initKinora(c.rows, c.columns, nullptr));
        EXPECT_TRUE(logs_.contains("initKinora:err frame size " + std::to_string(c.rows) +
                                   " x " + std::to_string(c.columns) + " refused, 18 x 40 in use"))
                << logs_.text();
        // A refused start sends nothing, not even the 5 that a repeated start with the right
        // geometry sends.
        EXPECT_TRUE(Recorder::get().since(mark).empty());
        EXPECT_EQ(store, FileOperation::sFileOperation);
        EXPECT_EQ(first, owner());
    }
    // The callback was kept, and the geometry in use is still accepted.
    const size_t mark = Recorder::get().size();
    ASSERT_EQ(0, initKinora(kRows, kColumns, nullptr));
    EXPECT_EQ((std::vector<int>{5}), Recorder::get().since(mark));
}

TEST_F(KinoraApiTest, FrameStoreKeepsFirstFiveFramesAndNewestInLastSlot) {
    ASSERT_EQ(0, init());
    FileOperation* store = FileOperation::sFileOperation;
    ASSERT_NE(nullptr, store);
    // Frames 1000 to 1004 fill slots 0 to 4. Frames 1005, 1006 and 1007 all go to slot 5, each
    // replacing the one before, while the count goes on to 8.
    for (int k = 0; k < 8; ++k) {
        std::vector<int> f = frameOf(1000 + k);
        updateData(f.data(), 0);
    }
    settle();
    EXPECT_EQ(8, store->frameCount);
    for (int slot = 0; slot < 5; ++slot)
        EXPECT_EQ(1000 + slot, store->frameBuffers[slot][0]) << slot;
    // Reads the last node where the loop above reads the first, so a copy that stops short would
    // show.
    EXPECT_EQ(1007, store->frameBuffers[5][kNodes - 1]);

    // A null frame or a suspended store keeps the count.
    updateData(nullptr, 1);
    EXPECT_EQ(8, store->frameCount);
    updateSuspendStatus(true);
    std::vector<int> f = frameOf(5);
    updateData(f.data(), 1);
    EXPECT_EQ(8, store->frameCount);
    // A finger up while suspended does not reset the count; the resume does.
    updateFingerStatus(false);
    EXPECT_EQ(8, store->frameCount);
    updateSuspendStatus(false);
    EXPECT_EQ(0, store->frameCount);
    // Raises the count above the zero left by the resume, so that the zero checked next can only
    // come from the finger up.
    updateData(f.data(), 1);
    updateData(f.data(), 1);
    updateFingerStatus(false);
    EXPECT_EQ(0, store->frameCount);
    EXPECT_TRUE(store->suspendStatus == false && store->fingerDown == false);
}

TEST_F(KinoraApiTest, FrameStoreCopiesTheCallersFrame) {
    ASSERT_EQ(0, init());
    std::vector<int> f = frameOf(42);
    updateData(f.data(), 0);
    // Overwrites the caller's memory in place, as the size does not grow. A store that kept the
    // pointer would now read -1 instead of 42.
    f.assign(f.size(), -1);
    EXPECT_EQ(42, FileOperation::sFileOperation->frameBuffers[0][3]);
}

TEST_F(KinoraApiTest, SuspendSendsZeroAndResumeSendsFive) {
    ASSERT_EQ(0, init());
    size_t mark = Recorder::get().size();
    updateSuspendStatus(true);
    updateSuspendStatus(false);
    EXPECT_EQ((std::vector<int>{0, 5}), Recorder::get().since(mark));
    EXPECT_TRUE(logs_.contains("updateSuspendStatus:Suspend Status: 1"));
    EXPECT_TRUE(logs_.contains("updateSuspendStatus:Suspend Status: 0"));
}

TEST_F(KinoraApiTest, WaterSensorCtrlRecordsEveryValueAndStartsOnlyOnOne) {
    ASSERT_EQ(0, init());
    size_t mark = Recorder::get().size();
    // The value 2 is stored but sends nothing; only 1 starts the check, which answers with 304.
    updateWaterSensorCtrl(2);
    EXPECT_EQ(2, FileOperation::sFileOperation->waterCtrl);
    EXPECT_TRUE(Recorder::get().since(mark).empty());
    updateWaterSensorCtrl(1);
    EXPECT_EQ(1, FileOperation::sFileOperation->waterCtrl);
    EXPECT_EQ((std::vector<int>{304}), Recorder::get().since(mark));
}

// A message passes when its level is not above the one set: at 3, level 4 is dropped and level 3
// still gets through.
TEST_F(KinoraApiTest, LoggerHonoursItsLevel) {
    KINORA_THP_LOG(4, "%s:detail %d", "test", 1);
    kinora_log_set_level(3);
    KINORA_THP_LOG(4, "%s:detail %d", "test", 2);
    KINORA_THP_LOG(3, "%s:state %d", "test", 3);
    // Returns to the level at which the first message passed, so the lower one does not carry
    // over.
    kinora_log_set_level(4);
    EXPECT_TRUE(logs_.contains("test:detail 1"));
    EXPECT_FALSE(logs_.contains("test:detail 2"));
    EXPECT_TRUE(logs_.contains("test:state 3"));
}

TEST_F(KinoraApiTest, DeinitLogsTeardownAndAllowsAFreshStart) {
    ASSERT_EQ(0, init());
    EXPECT_EQ(0, kinora_deinit());
    EXPECT_TRUE(logs_.contains("~TouchTfModelGlove:~TouchTfModelGlove!"));
    EXPECT_TRUE(logs_.contains("~TouchTfModelFilm:~TouchTfModelFilm!"));
    EXPECT_TRUE(logs_.contains("~TouchTfModelWaterCheck:~TouchTfModelWaterCheck!"));
    // One line for each of the three models. The colon right after the class name keeps the
    // derived destructors' lines, such as the glove one, out of this count.
    EXPECT_EQ(3, logs_.count_containing("~TouchTfModel:~TouchTfModel!"));
    EXPECT_TRUE(logs_.contains("~TouchTfModelOperation:~TouchTfModelOperation"));
    EXPECT_TRUE(logs_.contains("~FileOperation:~FileOperation"));
    EXPECT_EQ(nullptr, owner());
    EXPECT_EQ(nullptr, FileOperation::sFileOperation);
    ASSERT_EQ(0, init());
    EXPECT_NE(nullptr, owner());
}

// Starts from several threads at once build one model owner; the others reuse it.
TEST_F(KinoraApiTest, InitFromSeveralThreadsAtOnceBuildsOneOwner) {
    constexpr int kThreads = 4;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Recorder::get().reset();
        logs_.clear();
        // Holds every thread until all four have arrived, so that the starts overlap instead of
        // running one after the other.
        std::latch start(kThreads);
        // Each thread writes only its own element, and the array is read after the joins, so it
        // needs no lock.
        int results[kThreads] = {};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                results[i] = init();
            });
        for (std::thread& t : threads) t.join();
        for (int r : results) EXPECT_EQ(0, r);
        // The destructor's line has a tilde after the colon and does not match, so this counts
        // constructions only.
        EXPECT_EQ(1, logs_.count_containing("TouchTfModelOperation:TouchTfModelOperation"));
        EXPECT_EQ(1, logs_.count_containing("TouchTfModelGlove:TouchTfModelGlove!"));
        // The version is logged once per model, so three lines mean one set of models and not
        // four.
        EXPECT_EQ(3, logs_.count_containing("TensorFlow Lite version"));
        const std::vector<int> codes = Recorder::get().codes();
        // Only the start that builds the owner sends the film status, while each of the four
        // reports ready with 5.
        EXPECT_EQ(1, std::count(codes.begin(), codes.end(), 100));
        EXPECT_EQ(kThreads, std::count(codes.begin(), codes.end(), 5));
        kinora_deinit();
        // Polls for up to 3000 ms instead of looking once, as the count comes from the thread
        // names the system lists for this process.
        EXPECT_TRUE(testsupport::wait_until([] { return modelThreadCount() == 0; }, 3000))
                << modelThreadCount() << " model threads left";
    }
}

// Starts and teardowns on two threads while a third keeps calling every entry point: nothing is
// used after it was freed (AddressSanitizer) or without order (ThreadSanitizer), and no model
// thread outlives the last teardown.
TEST_F(KinoraApiTest, StartAndTeardownWhileAnotherThreadUpdates) {
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread updater([&] {
        const std::vector<int> touchFrame = frameOf(200);
        const std::vector<int> dry = frameOf(0);
        // Round 0 satisfies every modulo test below, so the dry frames, the water check and the
        // suspend all occur in the very first round. After that their periods of 3, 5 and 7 keep
        // shifting against each other.
        for (int k = 0; !stop; ++k) {
            updateFingerStatus(true);
            // Six frames are enough for both the glove model's window of three and the film
            // model's fourth and fifth frames.
            for (int f = 0; f < 6; ++f)
                updateData(const_cast<int*>(k % 3 == 0 ? dry.data() : touchFrame.data()), 1);
            updateFingerStatus(false);
            if (k % 5 == 0) updateWaterSensorCtrl(1);
            if (k % 7 == 0) {
                updateSuspendStatus(true);
                updateSuspendStatus(false);
            }
            // The result is dropped because the call may fall before, during or after a teardown,
            // so no single value can be expected.
            getDownThreshold();
            rounds.fetch_add(1);
        }
    });
    // Both calls must return 0 whatever the other thread has just done: a start may find the
    // models built, and a teardown may find nothing left. The wait asks for two more rounds
    // because the one under way may have begun before the start: with 7 seen, round 8 may be old,
    // but round 9 began afterwards.
    auto cycles = [&](int count) {
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(0, init());
            // Let the updater run against this start before it is torn down.
            const int seen = rounds.load();
            while (rounds.load() < seen + 2) std::this_thread::yield();
            EXPECT_EQ(0, kinora_deinit());
        }
    };
    // Two threads run the same cycles, so one thread's teardown can meet the other's start.
    std::thread second(cycles, 10);
    cycles(20);
    // Must be joined before stop is set: its cycles wait for the updater's rounds, and with the
    // updater gone they would spin forever.
    second.join();
    stop = true;
    updater.join();
    // Runs with no other thread calling in, so the checks below do not depend on which thread
    // finished last. It does no harm when everything is already gone.
    kinora_deinit();
    EXPECT_EQ(nullptr, owner());
    EXPECT_EQ(nullptr, FileOperation::sFileOperation);
    EXPECT_TRUE(testsupport::wait_until([] { return modelThreadCount() == 0; }, 3000))
            << modelThreadCount() << " model threads left";
}

}  // namespace
