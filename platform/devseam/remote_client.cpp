// The client side of remote nodes: a File whose every call is a request to the device server
// that serves the node at a Unix socket under the device root.
#include "device_seam.h"
#include "remote_protocol.h"
#include "unix_socket.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <thread>

namespace devseam {

namespace {

using remote::Op;
using remote::Reply;
using remote::Request;
using platform::UniqueFd;

// Stands in for a node that lives in another process. Calls go out on sock_ and wait for their
// reply one at a time, except one-way writes, while a detached reader thread takes readiness
// changes from events_. Both paths feed update(), whose sequence check keeps an older snapshot
// from replacing a newer one. Closing goes through shut(), which must see the reader finished
// before the descriptors and the object go away.
class RemoteFile : public File {
  public:
    RemoteFile(UniqueFd sock, UniqueFd events, short ready, uint64_t sequence,
               std::map<unsigned long, IoctlShape> exceptions, size_t one_way_unit)
        : sock_(std::move(sock)),
          events_(std::move(events)),
          exceptions_(std::move(exceptions)),
          one_way_unit_(one_way_unit) {
        // Done before the reader starts, so the first event is already compared with the state
        // that came with the open reply.
        update(sequence, ready);
        // Detached: a file the process never closes (a daemon ending with its nodes open) leaves
        // no unjoined thread behind once the server hangs up. Closing waits for the reader.
        std::thread([this] { read_events(); }).detach();
    }
    ~RemoteFile() override { shut(); }

    int ioctl(unsigned long request, void* arg) override {
        // Exceptions win over the request code: a request coded as a write but listed as Out sends
        // no bytes and gets its buffer filled from the reply.
        auto it = exceptions_.find(request);
        const IoctlShape shape = it != exceptions_.end() ? it->second : ioctl_shape(request);
        Request q{Op::Ioctl, static_cast<uint32_t>(shape.kind), request, 0, 0};
        const void* payload = nullptr;
        size_t payload_size = 0;
        if (shape.kind == IoctlArg::Value) {
            // For a value the pointer itself is the argument, sent as a number and not
            // dereferenced here.
            q.b = reinterpret_cast<uintptr_t>(arg);
        } else {
            // Refused before anything is sent, since the bytes at arg would have to be read or
            // filled in this process.
            if (arg == nullptr) {
                errno = EFAULT;
                return -1;
            }
            q.b = shape.size;
            if (shape.kind != IoctlArg::Out) {
                payload = arg;
                payload_size = shape.size;
            }
        }
        std::vector<uint8_t> out;
        Reply r;
        if (!call(q, payload, payload_size, &r, &out)) return -1;
        // The copy is bounded by shape.size, so a longer reply cannot run past the caller's
        // buffer. It comes before finish(), so bytes sent with a failing result still reach the
        // caller.
        if ((shape.kind == IoctlArg::Out || shape.kind == IoctlArg::InOut) && !out.empty())
            std::memcpy(arg, out.data(), std::min(out.size(), shape.size));
        return finish(r);
    }

    void* mmap(void* addr, size_t length, int prot, int flags, off_t offset) override {
        Request q{Op::Mmap, 0, length, static_cast<uint64_t>(prot), static_cast<uint64_t>(offset)};
        Reply r;
        UniqueFd fd;
        if (!call(q, nullptr, 0, &r, nullptr, &fd)) return MAP_FAILED;
        if (finish(r) < 0) return MAP_FAILED;
        if (!fd) {
            errno = EPROTO;
            return MAP_FAILED;
        }
        // The mapping uses the offset from the reply, which counts within the passed descriptor,
        // not the caller's offset. A mapping outlives its descriptor, so fd may close on return.
        return ::mmap(addr, length, prot, flags, fd.get(), static_cast<off_t>(r.extra));
    }

    ssize_t read(void* buf, size_t count) override { return read_common(Op::Read, buf, count, 0); }
    ssize_t pread(void* buf, size_t count, off_t offset) override {
        return read_common(Op::Pread, buf, count, offset);
    }
    ssize_t write(const void* buf, size_t count) override {
        // With a unit of 24, a write of 48 bytes goes one way, while 50 bytes, an empty write or
        // one above kMaxPayload takes the answered path below.
        if (one_way_unit_ > 0 && count > 0 && count % one_way_unit_ == 0 &&
            count <= remote::kMaxPayload) {
            // Taken whole by the node: sent without waiting for its answer. Requests on the
            // connection are served in order, so a later call sees this write done.
            Request q{Op::WriteOneWay, 0, count, 0, 0};
            // Shares the lock with call(), so this message cannot slip between another thread's
            // request and its reply.
            std::lock_guard<std::mutex> lock(call_mutex_);
            if (!remote::send_message(sock_.get(), &q, sizeof q, buf, count)) {
                errno = EIO;
                return -1;
            }
            return static_cast<ssize_t>(count);
        }
        return write_common(Op::Write, buf, count, 0);
    }
    ssize_t pwrite(const void* buf, size_t count, off_t offset) override {
        return write_common(Op::Pwrite, buf, count, offset);
    }

    short poll_ready() override {
        std::lock_guard<std::mutex> lock(state_mutex_);
        // After a hangup the last known bits stay visible, with POLLHUP added to them.
        return hung_up_ ? static_cast<short>(ready_ | POLLHUP) : ready_;
    }

    void release() override { shut(); }

  private:
    void shut() {
        std::lock_guard<std::mutex> lock(shut_mutex_);
        // release() and the destructor both lead here; whichever comes second finds closed_ set
        // and does nothing.
        if (closed_) return;
        closed_ = true;
        ::shutdown(sock_.get(), SHUT_RDWR);
        ::shutdown(events_.get(), SHUT_RDWR);
        {
            // The shutdowns above end the reader's blocking receive. The descriptors stay open
            // until it is done, because a number closed earlier could be reused and the reader
            // would then receive from an unrelated file.
            std::unique_lock<std::mutex> state(state_mutex_);
            reader_done_cv_.wait(state, [this] { return reader_done_; });
        }
        sock_.reset();
        events_.reset();
    }

    void update(uint64_t sequence, short ready) {
        short changed;
        {
            std::lock_guard<std::mutex> lock(state_mutex_);
            // Replies and events arrive on different sockets and can overtake each other. If a
            // reply with sequence 7 was applied first, an event with sequence 6 is dropped here.
            if (sequence < sequence_) return;
            sequence_ = sequence;
            if (ready_ == ready) return;
            // XOR leaves just the bits that differ: going from POLLIN to POLLIN | POLLPRI gives
            // POLLPRI, so pollers waiting only for POLLIN are not woken.
            changed = static_cast<short>(ready_ ^ ready);
            ready_ = ready;
        }
        // Called with state_mutex_ released, so a woken poller can enter poll_ready() at once.
        notify(changed);
    }

    void read_events() {
        remote::ReadyEvent ev;
        while (remote::receive_message(events_.get(), &ev, sizeof ev, nullptr, nullptr))
            update(ev.sequence, ev.ready);
        {
            std::lock_guard<std::mutex> lock(state_mutex_);
            // Set before the notify, so that a poller woken by it already finds POLLHUP in
            // poll_ready().
            hung_up_ = true;
        }
        notify(POLLHUP);
        // The last touch of this object: once the flag is seen, shut() may destroy it.
        std::lock_guard<std::mutex> lock(state_mutex_);
        reader_done_ = true;
        reader_done_cv_.notify_all();
    }

    bool call(const Request& q, const void* payload, size_t payload_size, Reply* r,
              std::vector<uint8_t>* out, UniqueFd* fd = nullptr) {
        // Held across send and receive: replies carry no request id, so order alone pairs them. A
        // slow request therefore delays the other calls on this file.
        std::lock_guard<std::mutex> lock(call_mutex_);
        if (!remote::send_message(sock_.get(), &q, sizeof q, payload, payload_size) ||
            !remote::receive_message(sock_.get(), r, sizeof *r, out, fd)) {
            errno = EIO;
            return false;
        }
        // True means only that a reply arrived; the node's own error is still in r->result and
        // r->error for the caller to check.
        update(r->sequence, r->ready);
        return true;
    }

    static int finish(const Reply& r) {
        if (r.result < 0) errno = r.error;
        return static_cast<int>(r.result);
    }

    ssize_t read_common(Op op, void* buf, size_t count, off_t offset) {
        // A read of 100000 bytes asks for 65520 and returns at most that, an ordinary short read
        // for the caller.
        Request q{op, 0, std::min(count, remote::kMaxPayload), static_cast<uint64_t>(offset), 0};
        Reply r;
        std::vector<uint8_t> data;
        if (!call(q, nullptr, 0, &r, &data)) return -1;
        if (r.result < 0) {
            errno = r.error;
            return -1;
        }
        if (!data.empty()) std::memcpy(buf, data.data(), std::min(data.size(), count));
        return static_cast<ssize_t>(r.result);
    }

    ssize_t write_common(Op op, const void* buf, size_t count, off_t offset) {
        size_t done = 0;
        // The body runs once even for count 0, so the node still sees an empty write. A count of
        // 100000 goes as 65520 and then 34480 bytes, the second at offset + 65520.
        do {
            const size_t piece = std::min(count - done, remote::kMaxPayload);
            Request q{op, 0, piece, static_cast<uint64_t>(offset) + done, 0};
            Reply r;
            if (!call(q, static_cast<const char*>(buf) + done, piece, &r, nullptr))
                return done ? static_cast<ssize_t>(done) : -1;
            if (r.result < 0) {
                // Once some bytes were taken, their count is returned and the error is dropped, as
                // POSIX does for partial writes.
                if (done) return static_cast<ssize_t>(done);
                errno = r.error;
                return -1;
            }
            done += static_cast<size_t>(r.result);
            // A short piece ends the loop; sending the next one would leave a gap in the data.
            if (static_cast<size_t>(r.result) < piece) break;
        } while (done < count);
        return static_cast<ssize_t>(done);
    }

    UniqueFd sock_;
    UniqueFd events_;
    std::map<unsigned long, IoctlShape> exceptions_;
    const size_t one_way_unit_;
    std::mutex call_mutex_;
    std::mutex state_mutex_;
    short ready_ = 0;
    uint64_t sequence_ = 0;
    bool hung_up_ = false;
    bool reader_done_ = false;  // under state_mutex_
    std::condition_variable reader_done_cv_;
    std::mutex shut_mutex_;
    bool closed_ = false;
};

}  // namespace

std::shared_ptr<File> open_remote(const std::string& host_path, int flags) {
    UniqueFd sock = platform::unix_socket::connect(host_path, SOCK_SEQPACKET);
    if (!sock) {
        // A socket file without a listener counts as a device that is not there; other connect
        // errors keep their errno.
        if (errno == ECONNREFUSED) errno = ENXIO;
        return nullptr;
    }
    Request q{Op::Open, 0, static_cast<uint64_t>(flags), 0, 0};
    Reply r;
    std::vector<uint8_t> payload;
    UniqueFd events;
    if (!remote::send_message(sock.get(), &q, sizeof q, nullptr, 0) ||
        !remote::receive_message(sock.get(), &r, sizeof r, &payload, &events)) {
        errno = ENXIO;
        return nullptr;
    }
    // An open without a readiness socket is refused too, since the reader thread would have
    // nothing to wait on.
    if (r.result < 0 || !events) {
        errno = r.result < 0 ? r.error : EPROTO;
        return nullptr;
    }
    std::map<unsigned long, IoctlShape> exceptions;
    // Entries are 16 bytes each, and an incomplete one at the end is ignored: 40 bytes yield two.
    // A request listed twice keeps its last shape.
    for (size_t off = 0; off + sizeof(remote::ExceptionEntry) <= payload.size();
         off += sizeof(remote::ExceptionEntry)) {
        remote::ExceptionEntry e;
        std::memcpy(&e, payload.data() + off, sizeof e);
        exceptions[static_cast<unsigned long>(e.request)] = {static_cast<IoctlArg>(e.kind), e.size};
    }
    return std::make_shared<RemoteFile>(std::move(sock), std::move(events), r.ready, r.sequence,
                                        std::move(exceptions), static_cast<size_t>(r.extra));
}

}  // namespace devseam
