// touchfeature_client: a framework client on the command line. Calls one method of the touch
// feature service with the arguments given and prints its result on standard output.
#include <aidl/vendor/korvan/hw/touchfeature/BnTouchFeatureCallback.h>
#include <aidl/vendor/korvan/hw/touchfeature/ITouchFeature.h>

#include <android/binder_manager.h>
#include <android/binder_process.h>

#include "status_words.h"

#include <utils/parse_number.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using aidl::vendor::korvan::hw::touchfeature::BnTouchFeatureCallback;
using aidl::vendor::korvan::hw::touchfeature::ITouchFeature;
using aidl::vendor::korvan::hw::touchfeature::ITouchFeatureCallback;
using ndk::ScopedAStatus;

// Printed on standard output when asked for and on standard error after a usage mistake. The exit
// statuses listed here are made in three places: report gives 0 or 1, run gives 2 for arguments
// that do not suit the method, and main gives 3 when it gets no service.
const char* const kHelp =
        "usage: touchfeature_client [--instance NAME] [--null-callback] METHOD [ARGS...]\n"
        "Calls METHOD on the touch feature service (instance NAME, default \"default\") and "
        "prints\n"
        "the result: a number, numbers separated by blanks, or the text as it came.\n"
        "  getModeCurValue ID MODE          getModeDefaultValue ID MODE\n"
        "  getModeMaxValue ID MODE          getModeMinValue ID MODE\n"
        "  getModeValue ID MODE             modeReset ID MODE\n"
        "  setModeValue ID MODE VALUE       setModeLongValue ID MODE COUNT [VALUE...]\n"
        "  getModeCurValueString ID MODE    getModeWhiteList ID [LIST...]\n"
        "  getTouchEvent                    getInterfaceVersion    getInterfaceHash\n"
        "  registerCallback ID NAME [HOLD_MS]   registers a callback of this process, then stays\n"
        "                                   HOLD_MS milliseconds (default 0) before it ends\n"
        "  unregisterCallback ID NAME\n"
        "  --null-callback                  (un)register an empty callback instead\n"
        "Exit status: 0 OK, 1 the call failed (the status is printed on standard error), 2 usage,\n"
        "3 the service cannot be reached.\n";

// The callback a registering client hands over: prints what it is called with.
class PrintingCallback : public BnTouchFeatureCallback {
  public:
    ScopedAStatus callback(int32_t touchId, int32_t mode, int32_t value,
                           const std::vector<int32_t>& values, int32_t* result) override {
        std::printf("callback %d %d %d", touchId, mode, value);
        for (int32_t v : values) std::printf(" %d", v);
        std::printf("\n");
        // Standard output is buffered in blocks when it goes to a pipe or file; the flush lets a
        // reader see each callback while the process is still holding.
        std::fflush(stdout);
        *result = 0;
        return ScopedAStatus::ok();
    }
};

// A 32-bit integer argument, decimal or 0x hex.
bool parse_int(const std::string& text, int32_t* out) {
    return platform::parse_number(text, INT32_MIN, INT32_MAX, out,
                                  platform::NumberForm::decimal_or_hex);
}

// One request as main collects it from the command line. The arguments stay text until run
// converts them, because their meaning depends on the method: a callback name, for one, must not
// be parsed as a number.
struct Call {
    std::shared_ptr<ITouchFeature> service;
    std::vector<std::string> args;  // after the method name
    // Read only by registerCallback and unregisterCallback; the other methods ignore it.
    bool null_callback = false;
};

// Reads the integer arguments first..last; false when one is missing or not a number.
bool ints(const Call& c, size_t count, std::vector<int32_t>* out) {
    // Only a lower bound: extra arguments pass, so callers that want an exact number compare the
    // size themselves. After a false return, out may already hold the numbers before the bad one.
    if (c.args.size() < count) return false;
    for (size_t i = 0; i < count; ++i) {
        int32_t v;
        if (!parse_int(c.args[i], &v)) return false;
        out->push_back(v);
    }
    return true;
}

// Turns the outcome of a call into the exit status. The result is printed through a closure so
// that it is read only after the status proved good; a failed call writes nothing to standard
// output.
int report(const std::string& method, const ScopedAStatus& status,
           const std::function<void()>& print) {
    if (!status.isOk()) {
        std::fprintf(stderr, "touchfeature_client: %s: %s\n", method.c_str(),
                     touchfeature_client::status_words(status).c_str());
        return 1;
    }
    print();
    return 0;
}

void print_int(int32_t v) {
    std::printf("%d\n", v);
}
void print_text(const std::string& s) {
    // Written by length rather than as a C string, so a zero byte inside the text does not cut it
    // short.
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::printf("\n");
}

using IdModeMethod = ScopedAStatus (ITouchFeature::*)(int32_t, int32_t, int32_t*);

// Each branch checks its arguments before it calls the service, so a return of 2 means that
// nothing was sent. A method added here must also be added to known_method, or main refuses its
// name first.
int run(const std::string& method, Call& c) {
    // These five share one signature, two numbers in and one out, so a table of member pointers
    // replaces five equal branches.
    static const std::map<std::string, IdModeMethod> id_mode = {
            {"getModeCurValue", &ITouchFeature::getModeCurValue},
            {"getModeDefaultValue", &ITouchFeature::getModeDefaultValue},
            {"getModeMaxValue", &ITouchFeature::getModeMaxValue},
            {"getModeMinValue", &ITouchFeature::getModeMinValue},
            {"modeReset", &ITouchFeature::modeReset},
    };
    std::vector<int32_t> a;
    auto it = id_mode.find(method);
    if (it != id_mode.end()) {
        // ints makes sure of two numbers and the size check refuses more: "getModeCurValue 0 1 2"
        // is a usage error.
        if (!ints(c, 2, &a) || c.args.size() != 2) return 2;
        int32_t r = 0;
        // shared_ptr has no ->* operator, so the pointer is dereferenced first. The call is still
        // virtual and reaches the proxy or local object behind the interface.
        ScopedAStatus st = ((*c.service).*(it->second))(a[0], a[1], &r);
        return report(method, st, [&] { print_int(r); });
    }
    if (method == "getModeValue") {
        if (!ints(c, 2, &a) || c.args.size() != 2) return 2;
        std::vector<int32_t> r;
        ScopedAStatus st = c.service->getModeValue(a[0], a[1], &r);
        return report(method, st, [&] {
            // The blank goes before each number but the first, so there is none at the end; an
            // empty list prints an empty line.
            for (size_t i = 0; i < r.size(); ++i) std::printf(i ? " %d" : "%d", r[i]);
            std::printf("\n");
        });
    }
    if (method == "setModeValue") {
        if (!ints(c, 3, &a) || c.args.size() != 3) return 2;
        int32_t r = 0;
        ScopedAStatus st = c.service->setModeValue(a[0], a[1], a[2], &r);
        return report(method, st, [&] { print_int(r); });
    }
    if (method == "setModeLongValue") {
        // The check for three numbers also keeps begin() + 3 within the vector. COUNT is sent as
        // typed, apart from the values: "0 1 2 7 8" sends count 2 and the list 7, 8.
        if (!ints(c, c.args.size(), &a) || a.size() < 3) return 2;
        std::vector<int32_t> values(a.begin() + 3, a.end());
        int32_t r = 0;
        ScopedAStatus st = c.service->setModeLongValue(a[0], a[1], a[2], values, &r);
        return report(method, st, [&] { print_int(r); });
    }
    if (method == "getModeCurValueString") {
        if (!ints(c, 2, &a) || c.args.size() != 2) return 2;
        std::string r;
        ScopedAStatus st = c.service->getModeCurValueString(a[0], a[1], &r);
        return report(method, st, [&] { print_text(r); });
    }
    if (method == "getModeWhiteList") {
        // With only an ID the list is empty, which is allowed; with nothing at all, a[0] would not
        // exist.
        if (!ints(c, c.args.size(), &a) || a.empty()) return 2;
        std::vector<int32_t> list(a.begin() + 1, a.end());
        std::string r;
        ScopedAStatus st = c.service->getModeWhiteList(a[0], list, &r);
        return report(method, st, [&] { print_text(r); });
    }
    if (method == "getTouchEvent") {
        if (!c.args.empty()) return 2;
        std::string r;
        ScopedAStatus st = c.service->getTouchEvent(&r);
        return report(method, st, [&] { print_text(r); });
    }
    if (method == "getInterfaceVersion") {
        if (!c.args.empty()) return 2;
        int32_t r = 0;
        ScopedAStatus st = c.service->getInterfaceVersion(&r);
        return report(method, st, [&] { print_int(r); });
    }
    if (method == "getInterfaceHash") {
        if (!c.args.empty()) return 2;
        std::string r;
        ScopedAStatus st = c.service->getInterfaceHash(&r);
        return report(method, st, [&] { print_text(r); });
    }
    if (method == "registerCallback" || method == "unregisterCallback") {
        const bool reg = method == "registerCallback";
        int32_t hold_ms = 0;
        // Registering takes two or three arguments, unregistering exactly two. Only the first is
        // converted here, as the second is the name.
        if (c.args.size() < 2 || c.args.size() > (reg ? 3u : 2u) || !ints(c, 1, &a)) return 2;
        // Three arguments can only mean registerCallback at this point, so the hold time needs no
        // further check of the method.
        if (c.args.size() == 3 && (!parse_int(c.args[2], &hold_ms) || hold_ms < 0)) return 2;
        std::shared_ptr<ITouchFeatureCallback> cb;
        // Binder objects of the NDK are reference counted and have to be made through
        // SharedRefBase. With --null-callback the pointer stays empty and is passed on that way.
        if (!c.null_callback) cb = ndk::SharedRefBase::make<PrintingCallback>();
        int32_t r = 0;
        ScopedAStatus st = reg ? c.service->registerCallback(a[0], cb, c.args[1], &r)
                               : c.service->unregisterCallback(a[0], cb, c.args[1], &r);
        int status = report(method, st, [&] { print_int(r); });
        // Shows the result before the wait below, which may be long.
        std::fflush(stdout);
        // The callback object lives in this process, so the process has to stay for the service to
        // be able to call it. After a failed registration there is nothing to wait for.
        if (status == 0 && hold_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
        return status;
    }
    return 2;
}

// Lets main refuse a misspelt method before it looks for the service, so that mistake gives 2 even
// where no service is running.
bool known_method(const std::string& method) {
    static const char* const methods[] = {
            "getModeCurValue",    "getModeDefaultValue",   "getModeMaxValue",  "getModeMinValue",
            "getModeValue",       "getTouchEvent",         "modeReset",        "setModeLongValue",
            "setModeValue",       "getModeCurValueString", "getModeWhiteList", "registerCallback",
            "unregisterCallback", "getInterfaceVersion",   "getInterfaceHash"};
    for (const char* m : methods)
        if (method == m) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::string instance = "default";
    Call c;
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        // As the last word, --instance has no value and fails this test; it is then taken for the
        // method name and refused as unknown.
        if (a == "--instance" && i + 1 < argc) {
            instance = argv[++i];
        } else if (a == "--null-callback") {
            c.null_callback = true;
        } else {
            // The first word that is no option is the method. Nothing after it is read as an
            // option, so a negative number such as -1 reaches the method as an argument.
            break;
        }
    }
    if (i >= argc) {
        std::fputs(kHelp, stderr);
        return 2;
    }
    const std::string method = argv[i++];
    for (; i < argc; ++i) c.args.emplace_back(argv[i]);
    if (!known_method(method)) {
        std::fprintf(stderr, "touchfeature_client: unknown method %s\n%s", method.c_str(), kHelp);
        return 2;
    }

    const std::string name = std::string(ITouchFeature::descriptor) + "/" + instance;
    // The service manager returns a reference that the caller owns; SpAIBinder takes it over and
    // releases it.
    ndk::SpAIBinder binder(AServiceManager_getService(name.c_str()));
    c.service = ITouchFeature::fromBinder(binder);
    if (!c.service) {
        std::fprintf(stderr, "touchfeature_client: service %s not found\n", name.c_str());
        return 3;
    }
    int status = run(method, c);
    // The name is already known to be good, so 2 can only come from the argument checks in run.
    if (status == 2)
        std::fprintf(stderr, "touchfeature_client: bad arguments for %s\n%s", method.c_str(),
                     kHelp);
    std::fflush(stdout);
    return status;
}
