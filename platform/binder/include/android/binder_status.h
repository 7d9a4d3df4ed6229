// Binder status and exception codes, and the AStatus object that carries them across a call.
#pragma once

#include <errno.h>
#include <stdbool.h>
#include <stdint.h>

#include "kv_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Transport and parcel results.
enum {
    STATUS_OK = 0,
    // The lowest int32 value, written as a sum because 2147483648 does not fit an int before the
    // minus is applied.
    STATUS_UNKNOWN_ERROR = (-2147483647 - 1),
    // Codes built from errno are its negated values, so their numbers follow the platform's
    // errno.h.
    STATUS_NO_MEMORY = -ENOMEM,
    STATUS_INVALID_OPERATION = -ENOSYS,
    STATUS_BAD_VALUE = -EINVAL,
    // Codes without an errno count up from the bottom of the range, far from the negated errno
    // values: this one is -2147483647.
    STATUS_BAD_TYPE = (STATUS_UNKNOWN_ERROR + 1),
    STATUS_NAME_NOT_FOUND = -ENOENT,
    STATUS_PERMISSION_DENIED = -EPERM,
    STATUS_NO_INIT = -ENODEV,
    STATUS_ALREADY_EXISTS = -EEXIST,
    STATUS_DEAD_OBJECT = -EPIPE,
    STATUS_FAILED_TRANSACTION = (STATUS_UNKNOWN_ERROR + 2),
    STATUS_BAD_INDEX = -EOVERFLOW,
    STATUS_NOT_ENOUGH_DATA = -ENODATA,
    STATUS_WOULD_BLOCK = -EWOULDBLOCK,
    STATUS_TIMED_OUT = -ETIMEDOUT,
    STATUS_UNKNOWN_TRANSACTION = -EBADMSG,
    STATUS_FDS_NOT_ALLOWED = (STATUS_UNKNOWN_ERROR + 7),
    STATUS_UNEXPECTED_NULL = (STATUS_UNKNOWN_ERROR + 8),
};
typedef int32_t binder_status_t;

// Exceptions raised by a service and carried in the reply's status header.
enum {
    EX_NONE = 0,
    EX_SECURITY = -1,
    EX_BAD_PARCELABLE = -2,
    EX_ILLEGAL_ARGUMENT = -3,
    EX_NULL_POINTER = -4,
    EX_ILLEGAL_STATE = -5,
    EX_NETWORK_MAIN_THREAD = -6,
    EX_UNSUPPORTED_OPERATION = -7,
    // The one exception whose status header carries an extra int32, the service's own error code.
    EX_SERVICE_SPECIFIC = -8,
    EX_PARCELABLE = -9,
    EX_HAS_REPLY_HEADER = -128,
    // Stands for a transport failure: AParcel_writeStatusHeader returns the status code instead of
    // writing it, and AParcel_readStatusHeader rejects it.
    EX_TRANSACTION_FAILED = -129,
};
// Fixed at 32 bits because the status header stores it as an int32.
typedef int32_t binder_exception_t;

struct AStatus;
typedef struct AStatus AStatus;

KV_EXPORT AStatus* AStatus_newOk(void);
KV_EXPORT AStatus* AStatus_fromExceptionCode(binder_exception_t exception);
KV_EXPORT AStatus* AStatus_fromExceptionCodeWithMessage(binder_exception_t exception,
                                                        const char* message);
KV_EXPORT AStatus* AStatus_fromServiceSpecificError(int32_t serviceSpecific);
KV_EXPORT AStatus* AStatus_fromServiceSpecificErrorWithMessage(int32_t serviceSpecific,
                                                               const char* message);
KV_EXPORT AStatus* AStatus_fromStatus(binder_status_t status);
KV_EXPORT bool AStatus_isOk(const AStatus* status);
KV_EXPORT binder_exception_t AStatus_getExceptionCode(const AStatus* status);
KV_EXPORT int32_t AStatus_getServiceSpecificError(const AStatus* status);
KV_EXPORT binder_status_t AStatus_getStatus(const AStatus* status);
KV_EXPORT const char* AStatus_getMessage(const AStatus* status);
// The returned text is a separate allocation that the caller gives back through
// AStatus_deleteDescription.
KV_EXPORT const char* AStatus_getDescription(const AStatus* status);
KV_EXPORT void AStatus_deleteDescription(const char* description);
// Also ends a status handed out by AParcel_readStatusHeader, which the caller owns.
KV_EXPORT void AStatus_delete(AStatus* status);

#ifdef __cplusplus
}
#endif
