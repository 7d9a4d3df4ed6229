// nfc_fake_service: registers the NFC hardware service "default" and serves until SIGINT or
// SIGTERM (or the process is killed), so that its clients find it as on the phone.
#include <android/binder_process.h>
#include <android/hardware/nfc/1.2/INfc.h>

#include <signal.h>

#include <cstdio>
#include <thread>

using android::hardware::nfc::V1_2::INfc;

int main() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    android::sp<INfc> nfc = new INfc();
    android::status_t status = nfc->registerAsService("default");
    if (status != android::OK) {
        std::fprintf(stderr, "nfc_fake_service: cannot register: %d\n", status);
        return 1;
    }
    ABinderProcess_setThreadPoolMaxThreadCount(1);
    ABinderProcess_startThreadPool();
    std::printf("nfc_fake_service: serving %s/default\n", INfc::descriptor);
    std::fflush(stdout);
    int sig = 0;
    sigwait(&signals, &sig);
    return 0;
}
