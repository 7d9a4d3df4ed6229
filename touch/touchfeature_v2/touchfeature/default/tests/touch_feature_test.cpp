// TouchFeatureImpl in this process over the simulated touch driver: the record each method
// builds, what comes back, refused arguments, the daemon library's part and the white list.
#include "marnet_fixture.h"

#include "touch_command.h"

#include <cutils/properties.h>

#include <android/log.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

namespace marnet_test {
namespace {

using aidl::vendor::korvan::hw::touchfeature::common_data;
using aidl::vendor::korvan::hw::touchfeature::publish_thp_cmd_process;
using ndk::ScopedAStatus;
using touchsim::CommandRecord;

// Answers of the simulated driver: a get command gets 1000 + its command number in value[0];
// a set command leaves the record and the request answers 5.
int scripted_answer(CommandRecord& r) {
    if (r.cmd == 0) return 5;
    // The answer goes into the record while the request itself returns 0, so a result such as 1001
    // for command 1 can only have been read from value[0], not from the request's return value.
    r.value[0] = 1000 + r.cmd;
    return 0;
}

using IntMethod = std::function<ScopedAStatus(TouchFeatureImpl&, int32_t*)>;

// One row per service method: the call to make, the command number and value[0] the driver must
// receive, and the result the caller must get. The get and reset rows send 0, and the set row
// sends -9.
struct OneValueCase {
    const char* name;
    IntMethod call;
    uint8_t cmd;
    int32_t value_sent;
    int32_t result;
};

TEST_F(ServiceTest, EachModeMethodSendsItsRecordAndAnswers) {
    driver_->set_exchange_handler(scripted_answer);
    const OneValueCase cases[] = {
            {"getModeCurValue",
             [](TouchFeatureImpl& s, int32_t* r) { return s.getModeCurValue(0, 12, r); }, 1, 0,
             1001},
            {"getModeDefaultValue",
             [](TouchFeatureImpl& s, int32_t* r) { return s.getModeDefaultValue(0, 12, r); }, 2, 0,
             1002},
            {"getModeMinValue",
             [](TouchFeatureImpl& s, int32_t* r) { return s.getModeMinValue(0, 12, r); }, 3, 0,
             1003},
            {"getModeMaxValue",
             [](TouchFeatureImpl& s, int32_t* r) { return s.getModeMaxValue(0, 12, r); }, 4, 0,
             1004},
            {"modeReset", [](TouchFeatureImpl& s, int32_t* r) { return s.modeReset(0, 12, r); }, 6,
             0, 1006},
            {"setModeValue",
             [](TouchFeatureImpl& s, int32_t* r) { return s.setModeValue(0, 12, -9, r); }, 0, -9,
             5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        driver_->clear_records();
        // None of the expected results is -77, so a method that returns ok without writing its
        // result fails the check below.
        int32_t result = -77;
        ASSERT_TRUE(c.call(*service_, &result).isOk());
        EXPECT_EQ(result, c.result);
        auto sent = commands();
        // Fatal on purpose, because the checks below index sent[0].
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_TRUE(sent[0].exchange);
        EXPECT_EQ(sent[0].touch_id, 0);
        EXPECT_EQ(sent[0].record.id, 0);
        EXPECT_EQ(sent[0].record.cmd, c.cmd);
        EXPECT_EQ(sent[0].record.mode, 12);
        EXPECT_EQ(sent[0].record.size, 1);
        // The handler overwrites value[0] for the get commands, yet 0 is expected here: the kept
        // record shows what was sent, not what was answered.
        EXPECT_EQ(sent[0].record.value[0], c.value_sent);
        EXPECT_EQ(sent[0].record.value[1], 0);
    }
    // Without the daemon library every command went to the driver, each with its notice (one
    // more came from the loader).
    EXPECT_TRUE(log_.has(ANDROID_LOG_ERROR, "[AIDL] TouchFeatureReport", "open palpo so failed!"));
    // Each of the six rows passes send_to_thp once while no entry is bound. A row added to the
    // table raises the 6.
    EXPECT_EQ(log_.count_containing("open palpo so failed!"), 1 + 6);
}

TEST_F(ServiceTest, GetModeValueReturnsFourValuesOrZerosOnFailure) {
    int answer = 0;
    // The handler captures answer by reference, so the later change to -5 takes effect without
    // installing another handler.
    driver_->set_exchange_handler([&](CommandRecord& r) {
        for (int i = 0; i < 4; ++i) r.value[i] = 11 + i;
        return answer;
    });
    std::vector<int32_t> values = {99};
    ASSERT_TRUE(service_->getModeValue(0, 40, &values).isOk());
    EXPECT_EQ(values, (std::vector<int32_t>{99, 11, 12, 13, 14}));  // appended
    auto sent = commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].record.cmd, 5);
    EXPECT_EQ(sent[0].record.size, 4);

    // korvan_touch_ioctl copies the record's values back even when the request fails, so 11 to 14
    // still arrive. The zeros expected below mean the method has to discard them on the negative
    // return.
    answer = -5;  // the request failed: whatever the record holds is not an answer
    values.clear();
    ASSERT_TRUE(service_->getModeValue(0, 40, &values).isOk());
    EXPECT_EQ(values, (std::vector<int32_t>{0, 0, 0, 0}));
}

TEST_F(ServiceTest, SetModeLongValueCountsAndRefusals) {
    driver_->set_exchange_handler([](CommandRecord&) { return 3; });
    int32_t result = 0;

    // 127 values announced, 3 given: the record carries 127 with the rest zero.
    ASSERT_TRUE(service_->setModeLongValue(0, 2005, 127, {1, 2, 3}, &result).isOk());
    // This 3 is the request's return value from the handler, not the number of values given; a set
    // command reports the driver's return.
    EXPECT_EQ(result, 3);
    // Fewer announced than given: only the announced ones travel.
    ASSERT_TRUE(service_->setModeLongValue(1, 2006, 2, {7, 8, 9}, &result).isOk());
    auto sent = commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].record.cmd, 7);
    EXPECT_EQ(sent[0].record.mode, 2005);
    EXPECT_EQ(sent[0].record.size, 127);
    EXPECT_EQ(sent[0].record.value[0], 1);
    EXPECT_EQ(sent[0].record.value[2], 3);
    // The loop runs to 127, the slot just past the announced count, so it covers the padding and
    // the unused last value.
    for (int i = 3; i < 128; ++i) ASSERT_EQ(sent[0].record.value[i], 0) << i;
    EXPECT_EQ(sent[1].record.id, 1);
    EXPECT_EQ(sent[1].record.size, 2);
    EXPECT_EQ(sent[1].record.value[1], 8);
    EXPECT_EQ(sent[1].record.value[2], 0);

    // 128 values is one too many: exception -38, nothing sent.
    driver_->clear_records();
    result = 0;
    ScopedAStatus st =
            service_->setModeLongValue(0, 2005, 128, std::vector<int32_t>(128, 1), &result);
    // The record has room for 128 values and korvan_touch_ioctl would let that count through, so
    // the service's lower limit of 127 has to be applied before the command path is reached.
    EXPECT_EQ(st.getExceptionCode(), -38);
    EXPECT_EQ(log_.count_containing("id:0, mode value is too long:128"), 1);
    // A negative count is refused in the result.
    st = service_->setModeLongValue(0, 2005, -1, {1}, &result);
    EXPECT_TRUE(st.isOk());
    // As a uint16_t, -1 would be 65535 and be clamped to 128, far more than the single value
    // given, so the sign must be tested before any conversion.
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(commands().empty());
}

TEST_F(ServiceTest, ModesOutsideSixteenBitsAreNeverSent) {
    // 65536 must not become mode 0 (game mode), nor -1 mode 65535.
    for (int32_t mode : {10000, 65535 + 1, 65536 + 27, -1, -65536}) {
        SCOPED_TRACE(mode);
        int32_t result = 0;
        ASSERT_TRUE(service_->setModeValue(0, mode, 1, &result).isOk());
        EXPECT_EQ(result, 0);
        // 10000 fits in sixteen bits but setModeValue does not send it either, so only that method
        // is checked for it. The remaining modes go through the other methods too.
        if (mode >= 0 && mode <= 0xFFFF) continue;
        ASSERT_TRUE(service_->getModeCurValue(0, mode, &result).isOk());
        EXPECT_EQ(result, 0);
        ASSERT_TRUE(service_->setModeLongValue(0, mode, 1, {1}, &result).isOk());
        EXPECT_EQ(result, 0);
        std::vector<int32_t> four;
        ASSERT_TRUE(service_->getModeValue(0, mode, &four).isOk());
        EXPECT_EQ(four, (std::vector<int32_t>{0, 0, 0, 0}));
        std::string text;
        ASSERT_TRUE(service_->getModeCurValueString(0, mode, &text).isOk());
        EXPECT_EQ(text, "0");
    }
    // A result of 0 is also what a successful set gives when no handler is installed, so the empty
    // record list is what proves that none of these calls reached the driver.
    EXPECT_TRUE(commands().empty());
}

TEST_F(ServiceTest, BadTouchIdsOpenNothing) {
    for (int32_t id : {2, 3, -1, -200}) {
        SCOPED_TRACE(id);
        int32_t result = 0;
        ASSERT_TRUE(service_->setModeValue(id, 0, 1, &result).isOk());
        // The same bad id is reported in three ways: -1 from the setter, 0 from the numeric getter
        // and a service-specific error from the string getter.
        EXPECT_EQ(result, -1);
        ASSERT_TRUE(service_->getModeCurValue(id, 0, &result).isOk());
        EXPECT_EQ(result, 0);
        std::string text;
        ScopedAStatus st = service_->getModeCurValueString(id, 0, &text);
        EXPECT_EQ(st.getExceptionCode(), EX_SERVICE_SPECIFIC);
        EXPECT_EQ(st.getServiceSpecificError(), -1);
        EXPECT_EQ(log_.count_containing("error touch id " + std::to_string(id) +
                                        ", max touch id is 2"),
                  3);
    }
    // The range check must come before touch_node_open, which uses the id as an array index
    // without testing it.
    EXPECT_EQ(driver_->opens(), 0);
}

// Four threads per touch id race for the first open. The second look at the descriptor under
// g_open_mutex lets the losers reuse the winner's node instead of opening another.
TEST_F(ServiceTest, NodesOpenOncePerTouchIdAndBindToIt) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            int32_t r = 0;
            service_->setModeValue(i % 2, 0, i, &r);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(driver_->opens(), 2);
    EXPECT_EQ(driver_->open_files(), 2);
    std::vector<uintptr_t> binds;
    for (const auto& c : driver_->ioctl_calls())
        if (c.request == touchsim::kReqBind) binds.push_back(c.value);
    // Which id is opened first depends on thread scheduling, so the bind values are sorted before
    // they are compared.
    std::sort(binds.begin(), binds.end());
    EXPECT_EQ(binds, (std::vector<uintptr_t>{0, 1}));
    // Compares the id the open file was bound to with the id inside the record; a mix-up of the
    // two descriptors would show here.
    for (const auto& c : commands()) EXPECT_EQ(c.touch_id, c.record.id);
    EXPECT_EQ(commands().size(), 8u);
}

// A failed open leaves the stored descriptor at -1, so the next command tries again. Two failures
// use up the first two calls and the third one gets through.
TEST_F(ServiceTest, FailedOpenIsRetriedByTheNextCommand) {
    driver_->fail_opens(2);
    int32_t result = 0;
    ASSERT_TRUE(service_->setModeValue(0, 0, 1, &result).isOk());
    EXPECT_EQ(result, -1);
    std::string text;
    EXPECT_EQ(service_->getModeCurValueString(0, 3, &text).getServiceSpecificError(), -1);
    EXPECT_EQ(log_.count_containing("Can't open touch node:-1"), 2);
    ASSERT_TRUE(service_->setModeValue(0, 0, 1, &result).isOk());
    EXPECT_EQ(result, 0);
    EXPECT_EQ(commands().size(), 1u);
}

TEST_F(ServiceTest, WaterproofModeSetsThePropertyAndStillSends) {
    char value[PROPERTY_VALUE_MAX];
    int32_t result = 0;
    ASSERT_TRUE(service_->setModeValue(0, 100, 5, &result).isOk());
    property_get("persist.vendor.hostprocess.waterproof", value, "");
    EXPECT_STREQ(value, "1");
    ASSERT_TRUE(service_->setModeValue(0, 100, 0, &result).isOk());
    property_get("persist.vendor.hostprocess.waterproof", value, "");
    EXPECT_STREQ(value, "0");
    auto sent = commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].record.mode, 100);
    // The property is reduced to 1 or 0, but the driver still gets the caller's own value, here 5.
    EXPECT_EQ(sent[0].record.value[0], 5);
    EXPECT_EQ(sent[1].record.value[0], 0);
}

// Stand-ins for the daemon library's command entry.
int daemon_takes_get_current(common_data* d, int* forward) {
    *forward = 1;
    // For other commands forward stays 1, and korvan_touch_ioctl then replaces this 0 with the
    // driver's return value.
    if (d->cmd != 1) return 0;
    d->value[0] = 555;  // overwritten by the returned value
    *forward = 0;
    // For a current-value request that the daemon consumed, korvan_touch_ioctl first copies the
    // record back, giving 555, and then stores this return value over it, so the caller sees 77.
    return 77;
}

int daemon_answers_text(common_data* d, int* forward) {
    *forward = 0;
    std::strcpy(reinterpret_cast<char*>(d->value), "glove:1");
    return 0;
}

int daemon_answers_unterminated_text(common_data* d, int* forward) {
    *forward = 0;
    // Fills all 128 values, 512 bytes, without a terminating zero, so a reader that relied on one
    // would run past the record.
    std::memset(d->value, 'x', sizeof d->value);
    return 0;
}

TEST_F(ServiceTest, DaemonTakesWhatItConsumesAndTheRestGoesToTheDriver) {
    driver_->set_exchange_handler(scripted_answer);
    publish_thp_cmd_process(daemon_takes_get_current);
    int32_t result = 0;
    ASSERT_TRUE(service_->getModeCurValue(0, 8, &result).isOk());
    EXPECT_EQ(result, 77);
    EXPECT_TRUE(commands().empty());
    ASSERT_TRUE(service_->setModeValue(0, 8, 1, &result).isOk());
    EXPECT_EQ(result, 5);  // the driver's answer
    ASSERT_EQ(commands().size(), 1u);
    // With an entry bound, send_to_thp logs no notice, even for the set command that the daemon
    // leaves to the driver.
    EXPECT_EQ(log_.count_containing("open palpo so failed!"), 1);  // the loader's alone
}

TEST_F(ServiceTest, CurrentValueStringFromDaemonTextOrDriverNumber) {
    driver_->set_exchange_handler([](CommandRecord& r) {
        r.value[0] = -12;
        return 0;
    });
    std::string text;
    ASSERT_TRUE(service_->getModeCurValueString(1, 9, &text).isOk());
    EXPECT_EQ(text, "-12");
    auto sent = commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].record.id, 1);
    EXPECT_EQ(sent[0].record.cmd, 1);
    // The string request announces no values, unlike getModeCurValue with its size of 1.
    // korvan_touch_ioctl copies nothing back for a count of 0, so the number has to be taken from
    // the record itself.
    EXPECT_EQ(sent[0].record.size, 0);

    // send_to_thp asks for the entry on every record, so a newly published one serves the very
    // next call on the same service.
    publish_thp_cmd_process(daemon_answers_text);
    ASSERT_TRUE(service_->getModeCurValueString(1, 9, &text).isOk());
    EXPECT_EQ(text, "glove:1");
    publish_thp_cmd_process(daemon_answers_unterminated_text);
    ASSERT_TRUE(service_->getModeCurValueString(1, 9, &text).isOk());
    EXPECT_EQ(text, std::string(512, 'x'));
    // Still the one command from before the daemon was bound; neither text answer was followed by
    // a driver request.
    EXPECT_EQ(commands().size(), 1u);
}

TEST_F(ServiceTest, WhiteListIsTheFileVerbatimForId10000Only) {
    // The two-byte character and the trailing whitespace would reveal any trimming, re-encoding or
    // reformatting of the file.
    const std::string json = "{\n  \"tools\": [\"a\", \"\xc3\xa9\"],\n  \"n\": 1\n}\n\t ";
    std::filesystem::remove(root_->host(aidl::vendor::korvan::hw::touchfeature::kWhiteListPath));
    std::string text;
    ASSERT_TRUE(service_->getModeWhiteList(0, {10000}, &text).isOk());
    EXPECT_EQ(text, "");  // no file yet
    root_->write_file(aidl::vendor::korvan::hw::touchfeature::kWhiteListPath, json);
    // Touch id 7 is out of range for commands but accepted here, since the list does not depend on
    // a touch node. Only the first mode decides: {10000, 3} gets the file, {3, 10000} below does
    // not.
    ASSERT_TRUE(service_->getModeWhiteList(7, {10000, 3}, &text).isOk());
    EXPECT_EQ(text, json);
    for (const std::vector<int32_t>& ids : {std::vector<int32_t>{}, {3, 10000}, {9999}}) {
        std::string other;
        ASSERT_TRUE(service_->getModeWhiteList(0, ids, &other).isOk());
        EXPECT_EQ(other, "");
    }
    EXPECT_EQ(driver_->opens(), 0);
}

TEST_F(ServiceTest, WhiteListLargerThanTheCapIsRefusedNotCut) {
    using aidl::vendor::korvan::hw::touchfeature::kWhiteListMaxBytes;
    using aidl::vendor::korvan::hw::touchfeature::kWhiteListPath;
    const std::string at_cap(kWhiteListMaxBytes, 'w');
    root_->write_file(kWhiteListPath, at_cap);
    std::string text;
    ASSERT_TRUE(service_->getModeWhiteList(0, {10000}, &text).isOk());
    EXPECT_EQ(text, at_cap);

    // One byte over the limit: 524288 bytes are returned whole, 524289 are refused.
    root_->write_file(kWhiteListPath, at_cap + "}");
    // Cleared because it still holds the accepted text; the final check can then show that the
    // refusal left no partial content behind.
    text.clear();
    ScopedAStatus st = service_->getModeWhiteList(0, {10000}, &text);
    EXPECT_EQ(st.getExceptionCode(), EX_SERVICE_SPECIFIC);
    EXPECT_EQ(st.getServiceSpecificError(), -1);
    const std::string what =
            "white list /odm/etc/touch/vortalistool.json is larger than 524288 bytes";
    EXPECT_EQ(std::string(st.getMessage()), what);
    EXPECT_TRUE(log_.has(ANDROID_LOG_ERROR, "[AIDL] TouchFeatureImpl", what.c_str()));
    EXPECT_EQ(text, "");
    std::filesystem::remove(root_->host(kWhiteListPath));
}

}  // namespace
}  // namespace marnet_test
