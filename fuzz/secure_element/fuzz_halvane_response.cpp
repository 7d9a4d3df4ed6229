// Feeds arbitrary response bytes and reported response sizes from the trusted application (over
// a TEE that does not check them) into each library path that reads a response.
#include <halvane.h>
#include <log_capture.h>
#include <se_trusted_app.h>
#include <seravo_fake.h>
#include <tee_sim.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>

namespace {

// Runs one library call per input against a simulated secure element and trusted application that
// live as long as the process. The input picks a vendor id and an operation, then one to three
// answers that take the place of the application's own. No result is checked, so a fault shows
// only as a crash or a sanitizer report. As the harness is static, each full run ends by clearing
// the overrides, closing and resetting the channel state.
struct Harness {
    std::shared_ptr<se_sim::SecureElement> se = std::make_shared<se_sim::SecureElement>();
    std::shared_ptr<se_sim::SeTrustedApp> ta = std::make_shared<se_sim::SeTrustedApp>(se);
    Harness() {
        log_stderr_set_quiet(1);
        se->add_applet({{0xA0, 0x00, 0x00, 0x01}, {0x6F, 0x00}, 0x9000});
        se_sim::register_trusted_app(ta);
        se_sim::follow_vendor_power(se);
        tee_sim::set_unchecked_output_sizes(true);
    }
};

// Draws the size to report apart from the bytes really sent. With 10 bytes sent, case 0 reports
// 10, while case 2 with a draw of 1 reports HALVANE_MAX_RESPONSE_LEN + 1, just past the limit.
size_t reported_size(FuzzedDataProvider& in, size_t actual) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            return actual;
        case 1:
            return in.ConsumeIntegralInRange<size_t>(0, 70000);
        case 2:
            return HALVANE_MAX_RESPONSE_LEN + in.ConsumeIntegralInRange<size_t>(0, 2);
        default:
            return in.ConsumeIntegral<size_t>();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Harness h;
    FuzzedDataProvider in(data, size);
    seravo_fake::set_vendor_id(in.ConsumeIntegralInRange<int>(1, 3));
    int operation = in.ConsumeIntegralInRange<int>(0, 8);
    // Operations 0 and 1 are the opening calls themselves; the others need an open element first.
    // This must come before the overrides are queued, or the open would use up answers meant for
    // the operation.
    if (operation >= 2 && ese_open() != 0) return 0;

    int answers = in.ConsumeIntegralInRange<int>(1, 3);
    for (int i = 0; i < answers; ++i) {
        std::vector<uint8_t> bytes =
                in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 300));
        // ConsumeBytes returns fewer bytes than asked for when the input runs out, so the true
        // size is taken from the vector.
        h.ta->override_next_response(bytes, reported_size(in, bytes.size()));
    }

    std::vector<uint8_t> out(HALVANE_MAX_RESPONSE_LEN);
    int length = 0, channel = 0;
    switch (operation) {
        case 0:
            ese_init();
            break;
        case 1:
            ese_open();
            break;
        case 2:
            openChannel({0xA0, 0x00, 0x00, 0x01}, 0, &channel, out.data(), &length, false);
            break;
        case 3:
            transmitApdu({0x00, 0xCA, 0x00, 0x00}, in.ConsumeBool(), 0, out.data(), &length);
            break;
        case 4:
            closeGPChannel(in.ConsumeIntegralInRange<uint8_t>(0, 20));
            break;
        case 5: {
            uint8_t atr[33];
            uint32_t atr_length = 0;
            halvane_getATR(atr, &atr_length);
            break;
        }
        case 6:
            resetOsUpdate();
            break;
        case 7: {
            // A caller's small response buffer.
            std::vector<uint8_t> small(in.ConsumeIntegralInRange<size_t>(0, 16));
            uint8_t apdu[] = {0x00, 0xCA, 0x00, 0x00};
            uint32_t status = 0;
            EseSgBuffer request{apdu, false, 255, 4};
            EseSgBuffer response{small.data(), false, 255, static_cast<uint32_t>(small.size())};
            halvane_transceive(&request, &response, &status);
            break;
        }
        default: {
            uint8_t apdu[] = {0x00, 0xCA, 0x00, 0x00};
            uint8_t small[8];
            prepare_and_do_transceive(apdu, 4, small, sizeof small, in.ConsumeBool(), &length);
            break;
        }
    }
    // Answers the operation did not use would otherwise be served to the next input's ese_open.
    h.ta->clear_overrides();
    halvane_close(0);
    resetChannelState();
    return 0;
}
