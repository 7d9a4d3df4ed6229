// Decisions of the glove, film and water-check models and the frame routing between them,
// with the generated models on the real TensorFlow Lite library.

#include "kinora_core_helpers.h"
#include "kinora_internal.h"
#include "touch_tf_model_film.h"
#include "touch_tf_model_glove.h"
#include "touch_tf_model_water_check.h"

#include <cutils/properties.h>

#include <atomic>

using namespace kinora_test;

namespace {

// Time in seconds as the library sees it while fakeClock is installed. It moves only when a test
// assigns it, and it is atomic so that a test can change it while another thread reads the clock.
std::atomic<double> gFakeNow{1000.0};
double fakeClock() {
    return gFakeNow.load();
}

// Runs each test on an initialised library with a clock under the test's control. The codes
// recorded up to the end of init() lie before mark_, so sent() returns just what the test itself
// caused.
class KinoraModelsTest : public KinoraTest {
  protected:
    void SetUp() override {
        KinoraTest::SetUp();
        gFakeNow = 1000.0;
        // Installed before init(), so that the library never mixes real time with the fake 1000.0
        // base.
        kinora::setClockForTest(&fakeClock);
        ASSERT_EQ(0, init());
        mark_ = Recorder::get().size();
    }
    void TearDown() override {
        // The base class shuts the library down first. Putting the real clock back earlier would
        // let a still running library compare real time with fake time stamps.
        KinoraTest::TearDown();
        kinora::setClockForTest(nullptr);
    }
    std::vector<int> sent() { return Recorder::get().since(mark_); }
    // Gives each case of a table a fresh library within one test. The old instance is shut down
    // before the recorder and the log are cleared, so its last codes and lines cannot count for
    // the next case. The device root and the fake time stay as they are.
    void restart() {
        kinora_deinit();
        Recorder::get().reset();
        logs_.clear();
        ASSERT_EQ(0, init());
        mark_ = Recorder::get().size();
    }
    static std::string filmProperty() {
        char value[PROPERTY_VALUE_MAX];
        property_get("persist.vendor.hostprocess.filmstatus", value, "");
        return value;
    }
    // Feeds equal frames without any finger status. settle() follows every single frame because
    // the water tests depend on the exact frame at which a status appears, such as none after 7
    // frames and one after the 8th.
    void frames(int count, int value, int points = 1) {
        for (int k = 0; k < count; ++k) {
            std::vector<int> f = frameOf(value);
            updateData(f.data(), points);
            settle();
        }
    }

    // Number of codes to skip in sent(); a test may move it forward to look at one round alone.
    size_t mark_ = 0;
};

// ---- glove ----

TEST_F(KinoraModelsTest, GloveModeIsEnteredHeldWhileVotesLastAndLeft) {
    gloveTouch(200);
    EXPECT_EQ((std::vector<int>{201}), sent());
    EXPECT_TRUE(logs_.contains("handle:enter into glove mode!"));
    EXPECT_TRUE(logs_.contains("handle:It's is glove mode"));

    // Two glove runs out of three keep the mode.
    gloveTouch(200);
    gloveTouch(200);
    gloveTouch(50);
    EXPECT_EQ((std::vector<int>{201}), sent());
    // Fewer than two end it and stop the check.
    gloveTouch(200);
    // The votes of this group are 200, 50, 50: one glove out of three, where the group before had
    // two.
    gloveTouch(50);
    gloveTouch(50);
    EXPECT_EQ((std::vector<int>{201, 200}), sent());
    EXPECT_TRUE(logs_.contains("handle:exit from glove mode! stop check"));
    // A touch that would enter glove mode now changes nothing, which shows that the check itself
    // has stopped and not just the mode.
    gloveTouch(200);
    EXPECT_EQ((std::vector<int>{201, 200}), sent());

    // Suspend and resume restart the check.
    updateSuspendStatus(true);
    updateSuspendStatus(false);
    gloveTouch(200);
    EXPECT_EQ((std::vector<int>{201, 200, 0, 5, 201}), sent());
}

TEST_F(KinoraModelsTest, PeakAboveFiveHundredEndsTheGloveCheckWithoutRunningTheModel) {
    struct Case {
        int peak;
        std::vector<int> expected;
        bool modelRan;
    };
    // The limit is exclusive: 500 still reaches the model, 501 does not. In the second case 200 is
    // sent although no 201 came before it, as it also reports the end of the check.
    const Case cases[] = {{500, {201}, true}, {501, {200}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.peak);
        restart();
        std::vector<int> low = frameOf(200);
        // Only the third frame carries the peak. It barely moves the mean, (719 x 200 + 501) / 720
        // = 200.4, so the model would still say glove and the peak alone makes the difference.
        touch({low, low, frameOf(200, c.peak)});
        EXPECT_EQ(c.expected, sent());
        EXPECT_EQ(c.modelRan, logs_.contains("It's is glove mode"));
        EXPECT_EQ(!c.modelRan,
                  logs_.contains("handle:Exit glove mode because peak is too high"));
        EXPECT_EQ(!c.modelRan, owner()->glove->isPaused());
    }
}

TEST_F(KinoraModelsTest, GloveModeOnlyWithinThreeRunsAndOnlyForLowPeakTouches) {
    struct Case {
        int misses;  // non-glove touches first
        std::vector<int> expected;
    };
    // With two misses the glove touch is the third run and still enters. With three, the third
    // miss has already ended the check with 200 and the glove touch comes too late.
    const Case cases[] = {{0, {201}}, {2, {201}}, {3, {200}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.misses);
        restart();
        for (int k = 0; k < c.misses; ++k) gloveTouch(50);
        gloveTouch(200);
        EXPECT_EQ(c.expected, sent());
    }
    // restart() clears the log, so this sees the last case only; the case with three misses has to
    // stay at the end of the table.
    EXPECT_TRUE(logs_.contains("handle:glove mode check stop!"));

    // A peak above 500 in an earlier frame of the touch keeps glove mode off.
    restart();
    touch({frameOf(200, 600), frameOf(200), frameOf(200)});
    EXPECT_TRUE(sent().empty());
    // So do touches without reported points.
    gloveTouch(200, -1, 0);
    EXPECT_TRUE(sent().empty());
    // Entering now proves that the two touches before were skipped, without ending the check.
    gloveTouch(200);
    EXPECT_EQ((std::vector<int>{201}), sent());
}

TEST_F(KinoraModelsTest, UndeliveredGloveOnIsSentAgain) {
    // The recorder keeps a refused code in its list, so the failed and the repeated delivery both
    // show up as 201. The third touch adds none, since the second delivery succeeded.
    Recorder::get().refuseOnce(201);
    gloveTouch(200);
    gloveTouch(200);
    EXPECT_EQ((std::vector<int>{201, 201}), sent());
    gloveTouch(200);
    EXPECT_EQ((std::vector<int>{201, 201}), sent());
}

// ---- film ----

TEST_F(KinoraModelsTest, SlimAndThickCommitAfterRepeatedBatches) {
    struct Case {
        int value;
        int status;
        const char* property;
    };
    const Case cases[] = {{200, 101, "1"}, {50, 102, "2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        restart();
        // The first batch makes the decision the candidate, three more repeat it.
        for (int k = 0; k < 19; ++k) filmTouch(c.value, c.value);
        EXPECT_EQ((std::vector<int>{200}), sent());  // the glove check ended on the first touch
        // A batch holds five samples, so this 20th touch completes the fourth batch.
        filmTouch(c.value, c.value);
        EXPECT_EQ((std::vector<int>{200, c.status}), sent());
        EXPECT_EQ(c.property, filmProperty());
        EXPECT_TRUE(logs_.contains(
                std::string("handle:persist.vendor.hostprocess.filmstaus to ") +
                std::to_string(c.status)));
    }
}

TEST_F(KinoraModelsTest, SlimCommitPausesUntilAFingerDownAMinuteLater) {
    for (int k = 0; k < 20; ++k) filmTouch(200, 200);
    EXPECT_EQ((std::vector<int>{200, 101}), sent());
    // 59 seconds after the commit at 1000: enough touches for another commit, but the check is
    // still paused.
    gFakeNow = 1059.0;
    for (int k = 0; k < 20; ++k) filmTouch(200, 200);
    EXPECT_EQ((std::vector<int>{200, 101}), sent());
    // The candidate stays, so three agreeing batches commit again.
    gFakeNow = 1060.0;
    for (int k = 0; k < 15; ++k) filmTouch(200, 200);
    EXPECT_EQ((std::vector<int>{200, 101, 101}), sent());
}

TEST_F(KinoraModelsTest, ThickFilmKeepsCheckingAndQuitsWithoutThickVotes) {
    for (int k = 0; k < 20; ++k) filmTouch(50, 50);
    EXPECT_EQ((std::vector<int>{200, 102}), sent());
    // Unlike a slim commit, a thick one does not pause the check.
    EXPECT_FALSE(owner()->film->isPaused());
    // Five more thick samples confirm it and end the check.
    for (int k = 0; k < 5; ++k) filmTouch(50, 50);
    EXPECT_EQ((std::vector<int>{200, 102, 102}), sent());
    EXPECT_TRUE(owner()->film->isPaused());
    EXPECT_TRUE(
            logs_.contains("handle:film thick mode quit check. bare:0, slim:0, thick:5"));

    // After a new thick commit, five samples with fewer than 4 thick votes turn it back to none.
    restart();
    for (int k = 0; k < 20; ++k) filmTouch(50, 50);
    // The five samples are two thick and three none, so the 2 thick votes miss the required 4.
    for (int k = 0; k < 2; ++k) filmTouch(50, 50);
    for (int k = 0; k < 3; ++k) filmTouch(400, 400);
    EXPECT_EQ((std::vector<int>{200, 102, 100}), sent());
    EXPECT_EQ("0", filmProperty());
    EXPECT_TRUE(owner()->film->isPaused());
}

TEST_F(KinoraModelsTest, NoFilmNeedsTenAgreeingBatches) {
    // One touch short of ten batches of five; slim and thick need only four batches.
    for (int k = 0; k < 49; ++k) filmTouch(400, 400);
    EXPECT_EQ((std::vector<int>{200}), sent());
    filmTouch(400, 400);
    EXPECT_EQ((std::vector<int>{200, 100}), sent());
    EXPECT_EQ("0", filmProperty());
}

TEST_F(KinoraModelsTest, FilmIgnoresMultiFingerAndShortTouches) {
    for (int k = 0; k < 20; ++k) filmTouch(200, 200, 2);
    std::vector<int> early = frameOf(100, 900);
    for (int k = 0; k < 20; ++k) touch({early, early, early, frameOf(200)});
    // These 40 touches would have filled eight batches, twice what a slim commit needs, yet only
    // the end of the glove check was reported.
    EXPECT_EQ((std::vector<int>{200}), sent());
    // A failed candidate restarts its count: a slim batch between none batches.
    for (int k = 0; k < 20; ++k) filmTouch(200, 200);
    EXPECT_EQ((std::vector<int>{200, 101}), sent());
}

TEST_F(KinoraModelsTest, FilmGetsNoFramesWhileTheGloveCheckRuns) {
    // Glove touches keep glove mode (and its check) running; slim-looking fifth frames never
    // reach the film model.
    for (int k = 0; k < 25; ++k)
        touch({frameOf(200), frameOf(200), frameOf(200), frameOf(200), frameOf(200)});
    // 25 touches would make five batches, one more than a slim commit needs, so a missing 101
    // means that the film model got no frames.
    EXPECT_EQ((std::vector<int>{201}), sent());
    EXPECT_FALSE(owner()->glove->isPaused());
}

TEST_F(KinoraModelsTest, DownThresholdFollowsTheFilmPeaks) {
    EXPECT_EQ(-1, getDownThreshold());
    EXPECT_TRUE(
            logs_.contains("getDownThreshold:MaxPeak_0:[0] MaxPeak_1:[0] MaxPeak_2:[0] "
                                     "MaxPeak_3:[0] MaxPeak_4:[0]"));
    struct Case {
        std::vector<int> peaks;  // four film samples
        int threshold;
    };
    // The even rows fit 210 + average / 10, held at 300: 50 gives 215, 800 gives 290, and 1200
    // stays at 300. In the last row the average is 1000 / 4 = 250 and the spread is the mean
    // distance from it, (150 + 50 + 50 + 50) / 4 = 75. The spread lowers the result to 220, below
    // the 235 of an even 250.
    const Case cases[] = {
            {{50, 50, 50, 50}, 215},     {{800, 800, 800, 800}, 290},
            {{900, 900, 900, 900}, 300}, {{1200, 1200, 1200, 1200}, 300},
            {{100, 300, 300, 300}, 220},  // avg 250, spread 75
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threshold);
        restart();
        for (int p : c.peaks) filmTouch(p, p);
        EXPECT_EQ(c.threshold, getDownThreshold());
    }
    EXPECT_TRUE(logs_.contains(
            "getDownThreshold:Adapt avg down threshold is 250 down threshold is 220"));
}

// ---- water ----

TEST_F(KinoraModelsTest, WaterCheckReportsByItsMediansThenDryAgain) {
    struct Case {
        int value;
        int status;
    };
    const Case cases[] = {{150, 301}, {300, 302}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        restart();
        updateWaterSensorCtrl(1);
        EXPECT_EQ((std::vector<int>{304}), sent());
        EXPECT_TRUE(logs_.contains("kinoraCtrlCallback:start water check model"));
        // Decided on the fourth odd frame; the glove and film models get none of these frames.
        frames(7, c.value);
        EXPECT_EQ((std::vector<int>{304, 100, 200}), sent());
        // Counted from 0, the model runs on frames 1, 3, 5 and 7, so the eighth frame brings the
        // decision.
        frames(1, c.value);
        EXPECT_EQ((std::vector<int>{304, 100, 200, c.status}), sent());
        // Five confident dry runs end the check.
        frames(9, 0);
        EXPECT_EQ((std::vector<int>{304, 100, 200, c.status}), sent());
        // The dry frames are numbers 8 to 17; the fifth odd one among them is 17, the tenth dry
        // frame.
        frames(1, 0);
        EXPECT_EQ((std::vector<int>{304, 100, 200, c.status, 300}), sent());
        EXPECT_TRUE(logs_.contains("handle:exit from water!"));
        EXPECT_TRUE(owner()->water->isPaused());
    }
}

TEST_F(KinoraModelsTest, LittleAndNoWaterWaitForTheFingerUpMuchWaterDoesNot) {
    updateFingerStatus(true);
    updateWaterSensorCtrl(1);
    frames(8, 150);
    EXPECT_EQ((std::vector<int>{304, 100, 200}), sent());
    // The finding was already made on the eighth frame; lifting the finger releases it without
    // another frame.
    updateFingerStatus(false);
    EXPECT_EQ((std::vector<int>{304, 100, 200, 301}), sent());

    updateFingerStatus(true);
    frames(20, 300);
    EXPECT_EQ((std::vector<int>{304, 100, 200, 301, 302}), sent());
    frames(10, 0);
    EXPECT_EQ((std::vector<int>{304, 100, 200, 301, 302}), sent());
    updateFingerStatus(false);
    EXPECT_EQ((std::vector<int>{304, 100, 200, 301, 302, 300}), sent());
}

TEST_F(KinoraModelsTest, WaterCheckStartedAfterWaterReportsLittleWaterAndResumeRestartsIt) {
    updateWaterSensorCtrl(1);
    frames(8, 300);
    EXPECT_EQ((std::vector<int>{304, 100, 200, 302}), sent());
    // The last finding was water, so the new start answers with 301 at once instead of 304.
    updateWaterSensorCtrl(1);
    EXPECT_EQ((std::vector<int>{304, 100, 200, 302, 301}), sent());

    updateSuspendStatus(true);
    updateSuspendStatus(false);
    EXPECT_EQ((std::vector<int>{304, 100, 200, 302, 301, 0, 5, 301}), sent());
    EXPECT_FALSE(owner()->water->isPaused());
    // After a dry finding a resume leaves the check off.
    frames(10, 0);
    EXPECT_EQ(300, sent().back());
    updateSuspendStatus(true);
    updateSuspendStatus(false);
    EXPECT_TRUE(owner()->water->isPaused());
}

TEST_F(KinoraModelsTest, EveryWaterCheckResetsFilmAndGloveOnceThenFramesFlowOnAgain) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        mark_ = Recorder::get().size();
        updateWaterSensorCtrl(1);
        // Twelve dry frames hold six odd ones, enough for the five dry runs that end the check. As
        // it ends dry, the second round starts with 304 again.
        frames(12, 0);
        EXPECT_EQ((std::vector<int>{304, 100, 200, 300}), sent());
    }
    mark_ = Recorder::get().size();
    // frames() reports no finger up, so the contact is closed here before the glove touch begins.
    updateFingerStatus(false);
    gloveTouch(200);
    EXPECT_EQ((std::vector<int>{201}), sent());
}

}  // namespace
