// Serves simulated device nodes to other processes: each node gets a Unix socket at its host
// path under the device root, and every process that opens that path through the device seam
// reaches the node (requests and replies, shared memory handed over as descriptors, readiness
// changes pushed to the client's poll).
#pragma once

#include "device_seam.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace devseam {

class DeviceServer {
  public:
    DeviceServer();
    ~DeviceServer();  // stop()
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

    // Starts serving node at the host path of system_path (a stale socket there is replaced).
    // Returns false with errno set when the socket cannot be made.
    bool serve(const std::string& system_path, std::shared_ptr<Node> node);
    // Stops serving one path: its socket goes away and its open connections hang up.
    void withdraw(const std::string& system_path);
    // Withdraws every path.
    void stop();
    // Connections (open files of clients) currently served.
    int connections() const;

  private:
    struct Listener;
    // Each connection is served by the thread that accepted it, which first starts the thread
    // that accepts the next one: a client's open is answered without waiting for a new thread.
    static void start_acceptor(const std::shared_ptr<Listener>& l);
    static void accept_one(const std::shared_ptr<Listener>& l);

    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Listener>> listeners_;
};

}  // namespace devseam
