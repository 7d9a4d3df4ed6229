/*
 * Builds and reads heap-allocated AStatus objects, the result of a binder call. The constructors
 * end in one helper that fills the exception, the service-specific code, the transport status and
 * the message. The exception decides which of the two codes counts, and the getters check it again
 * before they return one. The caller owns each status and each description string, and gives them
 * back through the matching delete function.
 */
#include "binder_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

AStatus* make(binder_exception_t ex, int32_t ss, binder_status_t st, const char* msg) {
    auto* s = new AStatus;
    s->exception = ex;
    s->service_specific = ss;
    s->status = st;
    // The check is needed because assigning a null char pointer to a std::string is undefined;
    // without a message the string stays empty.
    if (msg != nullptr) s->message = msg;
    return s;
}

}  // namespace

AStatus* AStatus_newOk(void) {
    return make(EX_NONE, 0, STATUS_OK, nullptr);
}

AStatus* AStatus_fromExceptionCodeWithMessage(binder_exception_t exception, const char* message) {
    // An OK status carries no message, so one passed along with EX_NONE is dropped.
    if (exception == EX_NONE) return AStatus_newOk();
    // This exception needs a transport code that is not OK, or AStatus_getStatus would report
    // STATUS_OK for a failed status.
    if (exception == EX_TRANSACTION_FAILED)
        return make(exception, 0, STATUS_FAILED_TRANSACTION, message);
    return make(exception, 0, STATUS_OK, message);
}

AStatus* AStatus_fromExceptionCode(binder_exception_t exception) {
    return AStatus_fromExceptionCodeWithMessage(exception, nullptr);
}

AStatus* AStatus_fromServiceSpecificErrorWithMessage(int32_t serviceSpecific, const char* message) {
    return make(EX_SERVICE_SPECIFIC, serviceSpecific, STATUS_OK, message);
}

AStatus* AStatus_fromServiceSpecificError(int32_t serviceSpecific) {
    return AStatus_fromServiceSpecificErrorWithMessage(serviceSpecific, nullptr);
}

AStatus* AStatus_fromStatus(binder_status_t status) {
    if (status == STATUS_OK) return AStatus_newOk();
    return make(EX_TRANSACTION_FAILED, 0, status, nullptr);
}

bool AStatus_isOk(const AStatus* status) {
    return status->exception == EX_NONE;
}
binder_exception_t AStatus_getExceptionCode(const AStatus* status) {
    return status->exception;
}

int32_t AStatus_getServiceSpecificError(const AStatus* status) {
    return status->exception == EX_SERVICE_SPECIFIC ? status->service_specific : 0;
}

binder_status_t AStatus_getStatus(const AStatus* status) {
    return status->exception == EX_TRANSACTION_FAILED ? status->status : STATUS_OK;
}

// The pointer belongs to the status and must not be used after AStatus_delete.
const char* AStatus_getMessage(const AStatus* status) {
    return status->message.c_str();
}

const char* AStatus_getDescription(const AStatus* status) {
    char buf[160];
    if (status->exception == EX_NONE) {
        std::snprintf(buf, sizeof buf, "No error");
    } else if (status->exception == EX_SERVICE_SPECIFIC) {
        std::snprintf(buf, sizeof buf, "Status(%d, EX_SERVICE_SPECIFIC): '%d: ", status->exception,
                      status->service_specific);
    } else if (status->exception == EX_TRANSACTION_FAILED) {
        std::snprintf(buf, sizeof buf, "STATUS(%d): '", status->status);
    } else {
        std::snprintf(buf, sizeof buf, "Status(%d): '", status->exception);
    }
    // Only the prefix goes through the fixed buffer; the message is appended here, so a long one
    // is not cut. Exception -5 with "bad" gives Status(-5): 'bad'.
    std::string d = buf;
    if (status->exception != EX_NONE) d += status->message + "'";
    // strdup allocates with malloc, which is why AStatus_deleteDescription uses free and not
    // delete.
    return strdup(d.c_str());
}

void AStatus_deleteDescription(const char* description) {
    std::free(const_cast<char*>(description));
}

void AStatus_delete(AStatus* status) {
    delete status;
}
