// Parcel encoding: little-endian values aligned to 4 bytes; strings and arrays carry a 32-bit
// length first (-1 for null); a string's bytes end with a NUL. Reads never run past the data and
// leave the position unchanged when they fail.
#include "binder_internal.h"

#include <cstring>
#include <limits>

namespace {

// Turns values, strings, int32 arrays, binders and status headers into parcel bytes and back. A
// parcel is a byte vector with one cursor, shared by reads and writes, so a parcel just written
// must be rewound before it is read. Writes end in append, which grows the data and keeps the size
// limit; reads check the remaining bytes before they copy. Composite items save the cursor first
// and restore it when a later part fails, so a caller never stands in the middle of an item.
size_t pad4(size_t n) {
    // Adding 3 and clearing the two low bits rounds up to a multiple of 4: 5 becomes 8, 8 stays 8
    // and 0 stays 0.
    return (n + 3) & ~size_t{3};
}

// Writes n bytes at the cursor and moves it past the padding. With the cursor inside existing data
// the bytes are overwritten in place, and the data grows only when the write passes its end.
binder_status_t append(AParcel* p, const void* bytes, size_t n) {
    size_t padded = pad4(n);
    size_t end = p->pos + padded;
    // Checked before the resize, so a refused write changes neither data nor cursor.
    if (end > ABINDER_PARCEL_MAX_SIZE) return STATUS_NO_MEMORY;
    if (end > p->data.size()) p->data.resize(end);
    std::memcpy(p->data.data() + p->pos, bytes, n);
    // Zeroes the padding, which could otherwise keep old bytes when existing data is overwritten.
    // A 5-byte item gets 3 zero bytes.
    std::memset(p->data.data() + p->pos + n, 0, padded - n);
    p->pos = end;
    return STATUS_OK;
}

bool available(const AParcel* p, size_t n) {
    // Comparing the cursor with the size first keeps the unsigned subtraction from wrapping, and
    // subtracting avoids a sum of cursor and n that could overflow.
    return p->pos <= p->data.size() && p->data.size() - p->pos >= n;
}

// Copies the value's bytes as they lie in memory, so T must be trivially copyable and the
// little-endian form comes from the host's byte order.
template <typename T>
binder_status_t write_value(AParcel* p, T v) {
    return append(p, &v, sizeof v);
}

template <typename T>
binder_status_t read_value(const AParcel* p, T* v) {
    // The padded size must be present, as append stored it. On failure *v is left untouched.
    if (!available(p, pad4(sizeof(T)))) return STATUS_BAD_VALUE;
    std::memcpy(v, p->data.data() + p->pos, sizeof(T));
    p->pos += pad4(sizeof(T));
    return STATUS_OK;
}

// Longest interface descriptor, in bytes, accepted when a binder is read.
constexpr size_t kMaxDescriptor = 1024;

}  // namespace

// A parcel with a target holds a strong reference to it, given back here.
AParcel::~AParcel() {
    if (target != nullptr) AIBinder_decStrong(target);
}

namespace binder_host {

// Stores the length, then the bytes with their NUL. "abc" takes 4 + 4 = 8 bytes; "abcd" needs 5
// bytes padded to 8, so 12 in all.
binder_status_t parcel_write_string(AParcel* p, const char* s, int32_t len) {
    if (len < -1 || (len > 0 && s == nullptr)) return STATUS_BAD_VALUE;
    // Only lengths 0 and -1 get here with a null pointer; both are written as a null string.
    if (s == nullptr) len = -1;
    size_t start = p->pos;
    binder_status_t st = write_value<int32_t>(p, len);
    if (st != STATUS_OK || len < 0) return st;
    // Refuses an impossible length before the temporary buffer is allocated for it.
    if (static_cast<size_t>(len) + 1 > ABINDER_PARCEL_MAX_SIZE) {
        p->pos = start;
        return STATUS_NO_MEMORY;
    }
    // The copy supplies the final NUL, so the caller's text need not have one at s[len].
    std::vector<char> bytes(static_cast<size_t>(len) + 1, '\0');
    if (len > 0) std::memcpy(bytes.data(), s, static_cast<size_t>(len));
    st = append(p, bytes.data(), bytes.size());
    // Takes the cursor back over the length word, so that the next write replaces it.
    if (st != STATUS_OK) p->pos = start;
    return st;
}

// Returns a null string as *is_null with an empty *out, which tells it apart from a real empty
// string. Neither output is touched on failure.
binder_status_t parcel_read_string(const AParcel* p, std::string* out, bool* is_null) {
    size_t start = p->pos;
    int32_t len = 0;
    binder_status_t st = read_value(p, &len);
    if (st != STATUS_OK) return st;
    if (len == -1) {
        *is_null = true;
        out->clear();
        return STATUS_OK;
    }
    // The order matters: a negative length is ruled out before the cast, and the size is checked
    // before the terminator is looked at.
    if (len < 0 || !available(p, pad4(static_cast<size_t>(len) + 1)) ||
        p->data[p->pos + static_cast<size_t>(len)] != '\0') {
        p->pos = start;
        return STATUS_BAD_VALUE;
    }
    *is_null = false;
    // Assigning by length keeps NULs inside the string.
    out->assign(reinterpret_cast<const char*>(p->data.data() + p->pos), static_cast<size_t>(len));
    p->pos += pad4(static_cast<size_t>(len) + 1);
    return STATUS_OK;
}

}  // namespace binder_host

AParcel* AParcel_create(void) {
    return new AParcel;
}
void AParcel_delete(AParcel* parcel) {
    delete parcel;
}

// The cursor can be changed through a const parcel, as reads also do, so code sharing one parcel
// shares its cursor. A position equal to the size is allowed and is where appending continues.
binder_status_t AParcel_setDataPosition(const AParcel* parcel, int32_t position) {
    if (position < 0 || static_cast<size_t>(position) > parcel->data.size())
        return STATUS_BAD_VALUE;
    parcel->pos = static_cast<size_t>(position);
    return STATUS_OK;
}

int32_t AParcel_getDataPosition(const AParcel* parcel) {
    // The cast fits because append and unmarshal both keep the data within
    // ABINDER_PARCEL_MAX_SIZE.
    return static_cast<int32_t>(parcel->pos);
}
int32_t AParcel_getDataSize(const AParcel* parcel) {
    return static_cast<int32_t>(parcel->data.size());
}

// Drops the data and rewinds, but leaves the target and its reference in place.
binder_status_t AParcel_reset(AParcel* parcel) {
    parcel->data.clear();
    parcel->pos = 0;
    return STATUS_OK;
}

binder_status_t AParcel_marshal(const AParcel* parcel, uint8_t* buffer, size_t start, size_t len) {
    // Testing start first keeps the subtraction from wrapping; start equal to the size is valid
    // with len 0.
    if (start > parcel->data.size() || parcel->data.size() - start < len) return STATUS_BAD_VALUE;
    if (len > 0) std::memcpy(buffer, parcel->data.data() + start, len);
    return STATUS_OK;
}

// Replaces the whole contents with a copy of buffer and rewinds, ready for reading. An oversized
// input leaves the old contents intact.
binder_status_t AParcel_unmarshal(AParcel* parcel, const uint8_t* buffer, size_t len) {
    if (len > ABINDER_PARCEL_MAX_SIZE) return STATUS_BAD_VALUE;
    parcel->data.assign(buffer, buffer + len);
    parcel->pos = 0;
    return STATUS_OK;
}

binder_status_t AParcel_writeInt32(AParcel* parcel, int32_t value) {
    return write_value(parcel, value);
}
binder_status_t AParcel_writeUint32(AParcel* parcel, uint32_t value) {
    return write_value(parcel, value);
}
binder_status_t AParcel_writeInt64(AParcel* parcel, int64_t value) {
    return write_value(parcel, value);
}
binder_status_t AParcel_writeUint64(AParcel* parcel, uint64_t value) {
    return write_value(parcel, value);
}
binder_status_t AParcel_writeFloat(AParcel* parcel, float value) {
    return write_value(parcel, value);
}
binder_status_t AParcel_writeDouble(AParcel* parcel, double value) {
    return write_value(parcel, value);
}
binder_status_t AParcel_writeBool(AParcel* parcel, bool value) {
    // A bool takes a full int32, so it fills 4 bytes on the wire.
    return write_value<int32_t>(parcel, value ? 1 : 0);
}
binder_status_t AParcel_readInt32(const AParcel* parcel, int32_t* value) {
    return read_value(parcel, value);
}
binder_status_t AParcel_readUint32(const AParcel* parcel, uint32_t* value) {
    return read_value(parcel, value);
}
binder_status_t AParcel_readInt64(const AParcel* parcel, int64_t* value) {
    return read_value(parcel, value);
}
binder_status_t AParcel_readUint64(const AParcel* parcel, uint64_t* value) {
    return read_value(parcel, value);
}
binder_status_t AParcel_readFloat(const AParcel* parcel, float* value) {
    return read_value(parcel, value);
}
binder_status_t AParcel_readDouble(const AParcel* parcel, double* value) {
    return read_value(parcel, value);
}
binder_status_t AParcel_readBool(const AParcel* parcel, bool* value) {
    int32_t v = 0;
    binder_status_t st = read_value(parcel, &v);
    // Any nonzero value reads as true, not just 1.
    if (st == STATUS_OK) *value = v != 0;
    return st;
}

binder_status_t AParcel_writeString(AParcel* parcel, const char* string, int32_t length) {
    return binder_host::parcel_write_string(parcel, string, length);
}

// Reads into a local string first, then asks the allocator for room and copies. The cursor goes
// back if the allocator refuses, so the same string can be read again.
binder_status_t AParcel_readString(const AParcel* parcel, void* stringData,
                                   AParcel_stringAllocator allocator) {
    size_t start = parcel->pos;
    std::string s;
    bool is_null = false;
    binder_status_t st = binder_host::parcel_read_string(parcel, &s, &is_null);
    if (st != STATUS_OK) return st;
    if (is_null) {
        // The allocator decides whether null is acceptable; it gets no buffer pointer, so it must
        // test the length before writing through it.
        if (allocator(stringData, -1, nullptr)) return STATUS_OK;
        parcel->pos = start;
        return STATUS_UNEXPECTED_NULL;
    }
    char* buffer = nullptr;
    if (!allocator(stringData, static_cast<int32_t>(s.size() + 1), &buffer) || buffer == nullptr) {
        parcel->pos = start;
        return STATUS_NO_MEMORY;
    }
    // Copies the NUL too, matching the size + 1 announced to the allocator.
    std::memcpy(buffer, s.c_str(), s.size() + 1);
    return STATUS_OK;
}

binder_status_t AParcel_writeInt32Array(AParcel* parcel, const int32_t* arrayData, int32_t length) {
    if (length < -1 || (length > 0 && arrayData == nullptr)) return STATUS_BAD_VALUE;
    if (arrayData == nullptr && length > 0) length = -1;
    size_t start = parcel->pos;
    binder_status_t st = write_value<int32_t>(parcel, length);
    // Null and empty arrays end here: the length word is their whole encoding.
    if (st != STATUS_OK || length <= 0) return st;
    // Bounds the count at 1048576 / 4 = 262144 before it is multiplied. The length word also takes
    // room, so from position 0 at most 262143 elements fit.
    if (static_cast<size_t>(length) > ABINDER_PARCEL_MAX_SIZE / sizeof(int32_t)) {
        parcel->pos = start;
        return STATUS_NO_MEMORY;
    }
    st = append(parcel, arrayData, static_cast<size_t>(length) * sizeof(int32_t));
    if (st != STATUS_OK) parcel->pos = start;
    return st;
}

binder_status_t AParcel_readInt32Array(const AParcel* parcel, void* arrayData,
                                       AParcel_int32ArrayAllocator allocator) {
    size_t start = parcel->pos;
    int32_t length = 0;
    binder_status_t st = read_value(parcel, &length);
    if (st != STATUS_OK) return st;
    if (length == -1) {
        int32_t* none = nullptr;
        if (allocator(arrayData, -1, &none)) return STATUS_OK;
        parcel->pos = start;
        return STATUS_UNEXPECTED_NULL;
    }
    size_t bytes = static_cast<size_t>(length) * sizeof(int32_t);
    // The negative test comes first, so the product computed from a negative length is never used.
    // No padding is needed, since int32 elements already fill multiples of 4.
    if (length < 0 || !available(parcel, bytes)) {
        parcel->pos = start;
        return STATUS_BAD_VALUE;
    }
    int32_t* out = nullptr;
    // A null buffer is fine for an empty array, as nothing will be copied.
    if (!allocator(arrayData, length, &out) || (length > 0 && out == nullptr)) {
        parcel->pos = start;
        return STATUS_NO_MEMORY;
    }
    if (length > 0) std::memcpy(out, parcel->data.data() + parcel->pos, bytes);
    parcel->pos += bytes;
    return STATUS_OK;
}

// A binder is written as int32 kind (0 null, 1 object), then the endpoint name of the process
// that holds the object, its 64-bit id there, the object's 64-bit token (which every call to it
// carries) and its interface descriptor.
binder_status_t AParcel_writeStrongBinder(AParcel* parcel, AIBinder* binder) {
    if (binder == nullptr) return AParcel_writeInt32(parcel, 0);
    std::string endpoint;
    uint64_t id = 0;
    uint64_t token = 0;
    std::string descriptor;
    // A proxy is passed on with its original endpoint, id and token, so the receiver reaches the
    // holding process directly and not through this one.
    if (binder->remote) {
        endpoint = binder->endpoint;
        id = binder->object_id;
        token = binder->token;
        descriptor = binder->descriptor;
    } else {
        endpoint = binder_host::my_endpoint_name();
        // Exporting gives a local object the id and token that others will name it by. Its class
        // must be set, because the descriptor is read from it.
        id = binder_host::export_local(binder, &token);
        descriptor = binder->clazz->descriptor;
    }
    size_t start = parcel->pos;
    binder_status_t st = AParcel_writeInt32(parcel, 1);
    if (st == STATUS_OK)
        st = binder_host::parcel_write_string(parcel, endpoint.c_str(),
                                              static_cast<int32_t>(endpoint.size()));
    if (st == STATUS_OK) st = AParcel_writeUint64(parcel, id);
    if (st == STATUS_OK) st = AParcel_writeUint64(parcel, token);
    if (st == STATUS_OK)
        st = binder_host::parcel_write_string(parcel, descriptor.c_str(),
                                              static_cast<int32_t>(descriptor.size()));
    if (st != STATUS_OK) parcel->pos = start;
    return st;
}

// Rebuilds a binder from its wire form; on failure the cursor returns to the kind word and *binder
// is unchanged.
binder_status_t AParcel_readStrongBinder(const AParcel* parcel, AIBinder** binder) {
    size_t start = parcel->pos;
    int32_t kind = 0;
    binder_status_t st = AParcel_readInt32(parcel, &kind);
    if (st != STATUS_OK) return st;
    if (kind == 0) {
        *binder = nullptr;
        return STATUS_OK;
    }
    std::string endpoint, descriptor;
    bool null_endpoint = true, null_descriptor = true;
    uint64_t id = 0;
    uint64_t token = 0;
    // The short-circuit chain reads the fields in the order they were written and stops at the
    // first failure. Id 0 is refused, since it never names an object.
    if (kind != 1 ||
        binder_host::parcel_read_string(parcel, &endpoint, &null_endpoint) != STATUS_OK ||
        AParcel_readUint64(parcel, &id) != STATUS_OK ||
        AParcel_readUint64(parcel, &token) != STATUS_OK ||
        binder_host::parcel_read_string(parcel, &descriptor, &null_descriptor) != STATUS_OK ||
        null_endpoint || null_descriptor || id == 0 || descriptor.size() > kMaxDescriptor ||
        !binder_host::valid_endpoint_name(endpoint)) {
        parcel->pos = start;
        return STATUS_BAD_VALUE;
    }
    // An object of this process comes back only with its token.
    AIBinder* b = nullptr;
    // An endpoint equal to our own means the object has come home, so the local object is returned
    // and no proxy to ourselves is made.
    if (endpoint == binder_host::my_endpoint_name()) {
        b = binder_host::lookup_local(id, token);
    } else {
        b = binder_host::get_proxy(endpoint, id, token, descriptor);
    }
    if (b == nullptr) {
        parcel->pos = start;
        return STATUS_BAD_VALUE;
    }
    *binder = b;
    return STATUS_OK;
}

// Status header: int32 exception code; unless it is EX_NONE the message (a nullable string),
// an int32 0 (no remote stack trace) and, for service-specific errors, the int32 error code.
binder_status_t AParcel_writeStatusHeader(AParcel* parcel, const AStatus* status) {
    // A transport failure is not encoded: nothing is written, and the caller gets the status code
    // as the result.
    if (status->exception == EX_TRANSACTION_FAILED) return status->status;
    size_t start = parcel->pos;
    binder_status_t st = AParcel_writeInt32(parcel, status->exception);
    // Success costs just 4 bytes. An illegal argument with message "bad" takes 4 + 8 + 4 = 16, and
    // a service-specific error 4 more.
    if (st != STATUS_OK || status->exception == EX_NONE) return st;
    st = binder_host::parcel_write_string(parcel, status->message.c_str(),
                                          static_cast<int32_t>(status->message.size()));
    if (st == STATUS_OK) st = AParcel_writeInt32(parcel, 0);
    if (st == STATUS_OK && status->exception == EX_SERVICE_SPECIFIC)
        st = AParcel_writeInt32(parcel, status->service_specific);
    if (st != STATUS_OK) parcel->pos = start;
    return st;
}

// Creates a new AStatus on success; on failure *status is not set and the cursor is restored.
binder_status_t AParcel_readStatusHeader(const AParcel* parcel, AStatus** status) {
    size_t start = parcel->pos;
    int32_t ex = 0;
    binder_status_t st = AParcel_readInt32(parcel, &ex);
    if (st != STATUS_OK) return st;
    if (ex == EX_NONE) {
        *status = AStatus_newOk();
        return STATUS_OK;
    }
    std::string message;
    bool is_null = false;
    int32_t trace = 0, code = 0;
    st = binder_host::parcel_read_string(parcel, &message, &is_null);
    if (st == STATUS_OK) st = AParcel_readInt32(parcel, &trace);
    // This side writes 0, but a stack trace from another sender is skipped by its padded size: 6
    // skips 8 bytes. The bounds test keeps the cursor inside the data.
    if (st == STATUS_OK && trace != 0) {
        if (trace < 0 || !available(parcel, pad4(static_cast<size_t>(trace))))
            st = STATUS_BAD_VALUE;
        else
            parcel->pos += pad4(static_cast<size_t>(trace));
    }
    if (st == STATUS_OK && ex == EX_SERVICE_SPECIFIC) st = AParcel_readInt32(parcel, &code);
    if (st == STATUS_OK && ex == EX_TRANSACTION_FAILED) st = STATUS_BAD_VALUE;  // never on the wire
    if (st != STATUS_OK) {
        parcel->pos = start;
        return st;
    }
    // Keeps a null message apart from an empty one when choosing what to pass on.
    const char* msg = is_null ? nullptr : message.c_str();
    *status = ex == EX_SERVICE_SPECIFIC ? AStatus_fromServiceSpecificErrorWithMessage(code, msg)
                                        : AStatus_fromExceptionCodeWithMessage(ex, msg);
    return STATUS_OK;
}
