// The client names a failed call in words before its codes.
#include "status_words.h"

#include <gtest/gtest.h>

namespace {

using ndk::ScopedAStatus;

// Compares the whole text, so words, message and codes are all pinned. A status made with
// fromStatus carries exception -129, which sends status_words to the transport wording; -38 has no
// case of its own and takes the general one.
TEST(StatusWords, FailuresAreNamedBeforeTheirCodes) {
    struct Case {
        ScopedAStatus status;
        const char* text;
    };
    // ScopedAStatus can be moved but not copied, so the rows are built in place and the loop below
    // takes them by reference.
    Case cases[] = {
            {ScopedAStatus::fromStatus(STATUS_DEAD_OBJECT),
             "the service died before it answered (exception -129, service-specific 0, status "
             "-32)"},
            {ScopedAStatus::fromStatus(STATUS_NO_MEMORY),
             "the reply was too large for one binder message (exception -129, service-specific "
             "0, status -12)"},
            {ScopedAStatus::fromStatus(STATUS_UNKNOWN_TRANSACTION),
             "the service does not know this method (exception -129, service-specific 0, status "
             "-74)"},
            {ScopedAStatus::fromServiceSpecificErrorWithMessage(-1, "file too large"),
             "the service reported error -1: file too large (exception -8, service-specific -1, "
             "status 0)"},
            {ScopedAStatus::fromExceptionCode(-38),
             "the service raised exception -38 (exception -38, service-specific 0, status 0)"},
    };
    for (const Case& c : cases) EXPECT_EQ(touchfeature_client::status_words(c.status), c.text);
}

}  // namespace
