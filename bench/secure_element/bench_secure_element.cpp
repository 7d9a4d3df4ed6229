// The library's own overhead on one APDU round trip: transmitApdu to the simulated secure
// element, as a ratio to invoking the simulated trusted application's transceive directly with
// the same APDU (no TEE client, no library).
#include <halvane.h>
#include <log_capture.h>
#include <se_trusted_app.h>
#include <seravo_fake.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

const se_sim::Bytes kAid = {0xA0, 0x00, 0x00, 0x01, 0x51, 0x00};
// The class byte 0x01 addresses logical channel 1, so both benchmarks have to open that channel
// first.
const se_sim::Bytes kApdu = {0x01, 0xCA, 0x00, 0x01};

struct Setup {
    // Declared before ta because ta is constructed from it.
    std::shared_ptr<se_sim::SecureElement> se = std::make_shared<se_sim::SecureElement>();
    std::shared_ptr<se_sim::SeTrustedApp> ta = std::make_shared<se_sim::SeTrustedApp>(se);
    Setup() {
        log_stderr_set_quiet(1);
        seravo_fake::set_vendor_id(3);
        se->add_applet({kAid, {0x6F, 0x00}, 0x9000});
        // Four data bytes and the status 0x9000 make six, the length both benchmarks check for.
        se->script(kApdu, {0x11, 0x22, 0x33, 0x44, 0x90, 0x00});
        se_sim::register_trusted_app(ta);
    }
};

// Both benchmarks share this one simulator, so each has to undo its own channel and session before
// it returns.
Setup& setup() {
    static Setup s;
    return s;
}

// Keeps the simulator's records from growing through a long run.
void trim_records(Setup& s, int64_t iteration) {
    // True for every 1024th count: the callers start at 1, so the first clearing comes at 1024. It
    // runs inside the timed loop of both benchmarks and so weighs on both alike.
    if ((iteration & 1023) != 0) return;
    s.se->clear_log();
    s.ta->clear_records();
}

void BM_TransmitApdu(benchmark::State& state) {
    Setup& s = setup();
    std::vector<uint8_t> response(HALVANE_MAX_RESPONSE_LEN);
    int channel = -1, length = 0;
    // The calls run in this order and stop at the first failure. The channel must come out as 1,
    // since kApdu has that number built in.
    if (ese_open() != 0 || openChannel(kAid, 0, &channel, response.data(), &length, false) != 0 ||
        channel != 1) {
        state.SkipWithError("channel not opened");
        return;
    }
    int64_t i = 0;
    for (auto _ : state) {
        trim_records(s, ++i);
        uint32_t r = transmitApdu(kApdu, false, 0, response.data(), &length);
        benchmark::DoNotOptimize(r);
        if (r != 0 || length != 6) state.SkipWithError("exchange failed");
    }
    // The benchmark library may call this function several times while it settles the iteration
    // count, so each call closes what it opened.
    ese_close();
    closeGPChannel(1);
    halvane_close(0);
}
BENCHMARK(BM_TransmitApdu);

void BM_BareTrustedAppCall(benchmark::State& state) {
    Setup& s = setup();
    void* session = nullptr;
    s.ta->open_session(TEEC_LOGIN_USER, 0, nullptr, &session);
    tee_sim::TaParam none[4];
    s.ta->invoke(session, se_sim::kCmdOpen, 0, none);
    // A writable copy, because the memory reference below takes a non-const pointer and kApdu is
    // const.
    std::vector<uint8_t> command(kApdu), response(HALVANE_MAX_RESPONSE_LEN);
    // The card needs channel 1 open for the APDU.
    uint8_t manage_open[] = {0x00, 0x70, 0x00, 0x00, 0x01};
    // A MANAGE CHANNEL command that asks the card to assign a channel, passed straight to the
    // simulated element and not through the trusted application.
    s.se->process(manage_open, sizeof manage_open);
    const uint32_t types = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_OUTPUT, 0, 0);
    int64_t i = 0;
    for (auto _ : state) {
        trim_records(s, ++i);
        // Rebuilt on each pass because the output size is both capacity and result: after a call
        // it reads 6, which would otherwise be the next call's capacity.
        tee_sim::TaParam params[4];
        params[0] = {TEEC_MEMREF_TEMP_INPUT, command.data(), command.size(), 0, 0};
        params[1] = {TEEC_MEMREF_TEMP_OUTPUT, response.data(), response.size(), 0, 0};
        TEEC_Result r = s.ta->invoke(session, se_sim::kCmdTransceive, types, params);
        benchmark::DoNotOptimize(r);
        if (r != TEEC_SUCCESS || params[1].size != 6) state.SkipWithError("exchange failed");
    }
    s.ta->close_session(session);
    // Resets the element so that the channel opened above is not carried into a later run, which
    // counts on getting channel 1 again.
    s.se->reset();
}
BENCHMARK(BM_BareTrustedAppCall);

// Keeps the real time per iteration of every run for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto lib = reporter.times.find("BM_TransmitApdu");
    auto bare = reporter.times.find("BM_BareTrustedAppCall");
    // A filter can leave either benchmark out, and the bare time is the divisor.
    if (lib != reporter.times.end() && bare != reporter.times.end() && bare->second > 0) {
        // The ns labels hold because neither benchmark sets a unit and nanoseconds are the
        // default.
        std::printf(
                "transmitApdu round trip: %.0f ns, bare trusted-application call: %.0f ns, ratio "
                "%.1f\n",
                lib->second, bare->second, lib->second / bare->second);
    }
    benchmark::Shutdown();
    return 0;
}
