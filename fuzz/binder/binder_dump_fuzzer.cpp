// Dump requests on a connection to this process's binder endpoint, each with a descriptor to dump
// into, so that the server reads the request's arguments and hands them to the object's dump.
// The object is a touch feature service, reached as a client reaches one: through its registry
// entry. Input: the arguments as the request carries them (int32 count, then that many strings).
#include "binder_internal.h"
#include "endpoint_fuzz_driver.h"
#include "quiet_touch_feature.h"

#include <log_capture.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The service's own dump ignores its arguments; this one reads each of them and writes it out,
// so that the sanitizers see every argument the endpoint passes on.
class DumpingTouchFeature : public fuzz_binder::QuietTouchFeature {
  public:
    binder_status_t dump(int fd, const char** args, uint32_t numArgs) override {
        for (uint32_t i = 0; i < numArgs; ++i) {
            const size_t n = std::strlen(args[i]);
            if (n > 0 && ::write(fd, args[i], n) != static_cast<ssize_t>(n))
                return STATUS_FAILED_TRANSACTION;
        }
        dumped_args.store(static_cast<int64_t>(numArgs));
        return STATUS_OK;
    }
    std::atomic<int64_t> dumped_args{-1};  // argument count of the last dump, -1 before any
};

// The frame of a dump request to the object ref names: the request's payload is the argument
// parcel as given.
std::vector<uint8_t> dump_frame(const fuzz_binder::ServiceRef& ref, const uint8_t* args,
                                size_t size) {
    const binder_wire::TransactHeader th{ref.object, binder_host::kDumpTransaction, 0, ref.token};
    const binder_wire::FrameHeader h{binder_wire::kMagic, binder_wire::kDump,
                                     static_cast<uint32_t>(sizeof th + size), 0};
    std::vector<uint8_t> frame(sizeof h + sizeof th + size);
    std::memcpy(frame.data(), &h, sizeof h);
    std::memcpy(frame.data() + sizeof h, &th, sizeof th);
    if (size > 0) std::memcpy(frame.data() + sizeof h + sizeof th, args, size);
    return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::shared_ptr<DumpingTouchFeature> service = [] {
        log_stderr_set_quiet(1);
        return ndk::SharedRefBase::make<DumpingTouchFeature>();
    }();
    static const fuzz_binder::ServiceRef ref =
            fuzz_binder::publish_service(service->asBinder().get(), "fuzz.touchfeature");
    static const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (ref.socket.empty() || ref.object == 0 || ref.token == 0 || sink < 0) __builtin_trap();
    if (size > ABINDER_PARCEL_MAX_SIZE) return 0;

    service->dumped_args.store(-1);
    const std::vector<uint8_t> frame = dump_frame(ref, data, size);
    fuzz_binder::exchange(ref.socket, frame.data(), frame.size(), sink);
    // The reply comes after the dump returned: a dump that ran was given the count the request
    // declared.
    const int64_t dumped = service->dumped_args.load();
    if (dumped >= 0) {
        int32_t count = -1;
        if (size >= sizeof count) std::memcpy(&count, data, sizeof count);
        if (dumped != count) __builtin_trap();
    }
    return 0;
}
