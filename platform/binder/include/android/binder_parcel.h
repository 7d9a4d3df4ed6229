// Parcels: the flat data of one transaction or reply.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/cdefs.h>

#include <android/binder_status.h>

#ifdef __cplusplus
extern "C" {
#endif

struct AIBinder;
typedef struct AIBinder AIBinder;

struct AParcel;
typedef struct AParcel AParcel;

// Largest parcel a transaction or reply may carry.
#define ABINDER_PARCEL_MAX_SIZE (1024 * 1024)

// Sizes the output of a string read. length counts the terminating NUL; -1 means null.
// Returns false to refuse (null, or no memory).
typedef bool (*AParcel_stringAllocator)(void* stringData, int32_t length, char** buffer);
// Sizes the output of an int32 array read; length -1 means null.
typedef bool (*AParcel_int32ArrayAllocator)(void* arrayData, int32_t length, int32_t** outBuffer);

KV_EXPORT AParcel* AParcel_create(void);
KV_EXPORT void AParcel_delete(AParcel* parcel);
KV_EXPORT binder_status_t AParcel_setDataPosition(const AParcel* parcel, int32_t position);
KV_EXPORT int32_t AParcel_getDataPosition(const AParcel* parcel);
KV_EXPORT int32_t AParcel_getDataSize(const AParcel* parcel);
KV_EXPORT binder_status_t AParcel_reset(AParcel* parcel);
KV_EXPORT binder_status_t AParcel_marshal(const AParcel* parcel, uint8_t* buffer, size_t start,
                                          size_t len);
KV_EXPORT binder_status_t AParcel_unmarshal(AParcel* parcel, const uint8_t* buffer, size_t len);

KV_EXPORT binder_status_t AParcel_writeStrongBinder(AParcel* parcel, AIBinder* binder);
KV_EXPORT binder_status_t AParcel_readStrongBinder(const AParcel* parcel, AIBinder** binder);
KV_EXPORT binder_status_t AParcel_writeStatusHeader(AParcel* parcel, const AStatus* status);
KV_EXPORT binder_status_t AParcel_readStatusHeader(const AParcel* parcel, AStatus** status);

// length is the byte count without the NUL; -1 writes a null string.
KV_EXPORT binder_status_t AParcel_writeString(AParcel* parcel, const char* string, int32_t length);
KV_EXPORT binder_status_t AParcel_readString(const AParcel* parcel, void* stringData,
                                             AParcel_stringAllocator allocator);

KV_EXPORT binder_status_t AParcel_writeInt32(AParcel* parcel, int32_t value);
KV_EXPORT binder_status_t AParcel_writeUint32(AParcel* parcel, uint32_t value);
KV_EXPORT binder_status_t AParcel_writeInt64(AParcel* parcel, int64_t value);
KV_EXPORT binder_status_t AParcel_writeUint64(AParcel* parcel, uint64_t value);
KV_EXPORT binder_status_t AParcel_writeFloat(AParcel* parcel, float value);
KV_EXPORT binder_status_t AParcel_writeDouble(AParcel* parcel, double value);
KV_EXPORT binder_status_t AParcel_writeBool(AParcel* parcel, bool value);
KV_EXPORT binder_status_t AParcel_readInt32(const AParcel* parcel, int32_t* value);
KV_EXPORT binder_status_t AParcel_readUint32(const AParcel* parcel, uint32_t* value);
KV_EXPORT binder_status_t AParcel_readInt64(const AParcel* parcel, int64_t* value);
KV_EXPORT binder_status_t AParcel_readUint64(const AParcel* parcel, uint64_t* value);
KV_EXPORT binder_status_t AParcel_readFloat(const AParcel* parcel, float* value);
KV_EXPORT binder_status_t AParcel_readDouble(const AParcel* parcel, double* value);
KV_EXPORT binder_status_t AParcel_readBool(const AParcel* parcel, bool* value);

// length -1 writes a null array.
KV_EXPORT binder_status_t AParcel_writeInt32Array(AParcel* parcel, const int32_t* arrayData,
                                                  int32_t length);
KV_EXPORT binder_status_t AParcel_readInt32Array(const AParcel* parcel, void* arrayData,
                                                 AParcel_int32ArrayAllocator allocator);

#ifdef __cplusplus
}
#endif
