// A failed binder call in words for the person at the command line: what went wrong first,
// the codes after it.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_status.h>

#include <string>

namespace touchfeature_client {

// Transport failures the user can act on, by status code.
inline const char* transport_failure_words(binder_status_t status) {
    switch (status) {
        case STATUS_DEAD_OBJECT:
            return "the service died before it answered";
        case STATUS_NO_MEMORY:
            return "the reply was too large for one binder message";
        case STATUS_TIMED_OUT:
            return "the service did not answer in time";
        case STATUS_UNKNOWN_TRANSACTION:
            return "the service does not know this method";
        case STATUS_PERMISSION_DENIED:
            return "the service refused this caller";
        case STATUS_BAD_VALUE:
        case STATUS_NOT_ENOUGH_DATA:
        case STATUS_UNEXPECTED_NULL:
            return "the service could not read the request or its reply was malformed";
        default:
            return "the call failed in the binder transport";
    }
}

// "<words> (exception E, service-specific S, status T)".
inline std::string status_words(const ::ndk::ScopedAStatus& status) {
    std::string words;
    const std::string message = status.getMessage();
    switch (status.getExceptionCode()) {
        case EX_NONE:
            words = "no error";
            break;
        case EX_TRANSACTION_FAILED:
            words = transport_failure_words(status.getStatus());
            break;
        case EX_SERVICE_SPECIFIC:
            words = "the service reported error " +
                    std::to_string(status.getServiceSpecificError());
            break;
        default:
            words = "the service raised exception " + std::to_string(status.getExceptionCode());
            break;
    }
    if (!message.empty()) words += ": " + message;
    return words + " (exception " + std::to_string(status.getExceptionCode()) +
           ", service-specific " + std::to_string(status.getServiceSpecificError()) + ", status " +
           std::to_string(status.getStatus()) + ")";
}

}  // namespace touchfeature_client
