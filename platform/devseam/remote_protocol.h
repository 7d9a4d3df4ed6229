// Wire format between the device seam's remote client and a device server: one Unix
// SOCK_SEQPACKET connection per open file carries requests and replies; a second socket, handed
// over at open, carries readiness changes. Descriptors (the readiness socket, shared memory)
// travel as SCM_RIGHTS.
#pragma once

#include <sys/types.h>

#include <utils/unique_fd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace devseam::remote {

// WriteOneWay: a write that the server does not answer (see File::one_way_write_unit).
enum class Op : uint32_t { Open = 1, Ioctl, Mmap, Read, Pread, Write, Pwrite, WriteOneWay };

struct Request {
    Op op;
    uint32_t kind;  // ioctl: IoctlArg
    uint64_t a;     // open: flags; ioctl: request; mmap/read/pread: length or count
    uint64_t b;     // ioctl: value or size; mmap: prot; pread/pwrite: offset
    uint64_t c;     // mmap: offset
};

struct Reply {
    int64_t result;
    int32_t error;
    int16_t ready;  // readiness after the request
    int16_t pad;
    uint64_t sequence;  // readiness snapshots are ordered by this
    uint64_t extra;     // mmap: offset within the passed descriptor; open: one-way write unit
};

// A readiness change, sent on the readiness socket.
struct ReadyEvent {
    uint64_t sequence;
    int16_t ready;
    int16_t pad[3];
};

// Open reply payload: the node's ioctl exceptions.
struct ExceptionEntry {
    uint64_t request;
    uint32_t kind;
    uint32_t size;
};

// Largest payload of one message; bigger writes go in pieces (a multiple of 24 and of 520).
constexpr size_t kMaxPayload = 65520;

// Sends header + payload (+ one descriptor when fd >= 0) as one message. Returns false with
// errno on failure.
bool send_message(int sock, const void* header, size_t header_size, const void* payload,
                  size_t payload_size, int fd = -1);
// Receives one message: header into `header` (exactly header_size bytes expected), the rest into
// payload; a passed descriptor into *fd (closed when fd is null). Returns false on failure
// (errno set) or at end of stream (errno 0).
bool receive_message(int sock, void* header, size_t header_size, std::vector<uint8_t>* payload,
                     platform::UniqueFd* fd);

}  // namespace devseam::remote
