/*
 * Drives the client interface against a small application registered in the same process. The
 * fixture opens a context, a session and 16 bytes of shared memory for each test, and afterwards
 * checks that the live counts are back to zero. Its invoke helper builds one operation with a
 * value in slot 0 and a reference to that memory in slot 1, which the tests vary by type, size,
 * offset and flags. Failures come from the simulator's injections or from the result the
 * application is told to return.
 */
#include <tee_client_api.h>
#include <tee_sim.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr TEEC_UUID kUuid = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
// Differs from kUuid in the last byte only, so the lookup has to compare the whole UUID.
constexpr TEEC_UUID kOther = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 9}};

// Writes `reply_size` bytes of 0xAB into parameter 1 (when it is an output) and reports that
// size; echoes the parameter types it saw in parameter 0's value b when that is a value.
class ProbeTa : public tee_sim::TrustedApp {
  public:
    // Size to report, which may exceed the buffer on purpose.
    size_t reply_size = 4;
    // Types of the latest command as the application received them, after translation.
    uint32_t seen_types = 0;
    TEEC_Result result = TEEC_SUCCESS;

    TEEC_Result open_session(uint32_t, uint32_t, tee_sim::TaParam*, void**) override {
        return TEEC_SUCCESS;
    }
    void close_session(void*) override {}
    TEEC_Result invoke(void*, uint32_t, uint32_t types, tee_sim::TaParam params[4]) override {
        seen_types = types;
        tee_sim::TaParam& out = params[1];
        if (out.type == TEEC_MEMREF_TEMP_OUTPUT || out.type == TEEC_MEMREF_TEMP_INOUT) {
            // Writes no more than the buffer holds, even when the reported size is larger.
            std::memset(out.buffer, 0xAB, reply_size < out.size ? reply_size : out.size);
            out.size = reply_size;
        }
        return result;
    }
};

class TeeClientTest : public ::testing::Test {
  protected:
    // Faults are process-wide, so they are cleared first; a leftover injection could otherwise
    // make the setup itself fail.
    void SetUp() override {
        tee_sim::reset_faults();
        ta_ = std::make_shared<ProbeTa>();
        tee_sim::register_ta(kUuid, ta_);
        ASSERT_EQ(TEEC_InitializeContext(nullptr, &ctx_), TEEC_SUCCESS);
        uint32_t origin = 0;
        ASSERT_EQ(TEEC_OpenSession(&ctx_, &session_, &kUuid, TEEC_LOGIN_USER, nullptr, nullptr,
                                   &origin),
                  TEEC_SUCCESS);
        mem_.size = 16;
        mem_.flags = TEEC_MEM_INPUT | TEEC_MEM_OUTPUT;
        ASSERT_EQ(TEEC_AllocateSharedMemory(&ctx_, &mem_), TEEC_SUCCESS);
    }
    // The application is unregistered only after the session is closed. The counts cover the whole
    // process, so an object leaked by a test shows up here as well.
    void TearDown() override {
        TEEC_ReleaseSharedMemory(&mem_);
        TEEC_CloseSession(&session_);
        TEEC_FinalizeContext(&ctx_);
        tee_sim::unregister_ta(kUuid);
        tee_sim::reset_faults();
        tee_sim::Stats st = tee_sim::stats();
        EXPECT_EQ(st.contexts, 0);
        EXPECT_EQ(st.sessions, 0);
        EXPECT_EQ(st.shared_memory, 0);
    }

    // Starts from a cleared operation each time, since outputs of the previous call would
    // otherwise remain in it. Slot 1 is filled even when types leaves it unused, which does no
    // harm.
    TEEC_Result invoke(uint32_t types, size_t size1, size_t offset1, uint32_t* origin = nullptr) {
        op_ = {};
        op_.paramTypes = types;
        op_.params[0].value.a = 7;
        op_.params[1].memref.parent = &mem_;
        op_.params[1].memref.size = size1;
        op_.params[1].memref.offset = offset1;
        return TEEC_InvokeCommand(&session_, 0x42, &op_, origin);
    }

    std::shared_ptr<ProbeTa> ta_;
    TEEC_Context ctx_{};
    TEEC_Session session_{};
    TEEC_SharedMemory mem_{};
    TEEC_Operation op_{};
};

TEST_F(TeeClientTest, UnknownUuidIsNotFound) {
    TEEC_Session s{};
    uint32_t origin = 0;
    EXPECT_EQ(TEEC_OpenSession(&ctx_, &s, &kOther, TEEC_LOGIN_USER, nullptr, nullptr, &origin),
              TEEC_ERROR_ITEM_NOT_FOUND);
    EXPECT_EQ(origin, TEEC_ORIGIN_TEE);
    // Group logins need connection data, the others refuse it.
    EXPECT_EQ(TEEC_OpenSession(&ctx_, &s, &kUuid, TEEC_LOGIN_GROUP, nullptr, nullptr, &origin),
              TEEC_ERROR_BAD_PARAMETERS);
    // Only the presence of the pointer matters here, not what it points at.
    int data = 0;
    EXPECT_EQ(TEEC_OpenSession(&ctx_, &s, &kUuid, TEEC_LOGIN_USER, &data, nullptr, &origin),
              TEEC_ERROR_BAD_PARAMETERS);
}

TEST_F(TeeClientTest, MemoryReferencesAreCheckedAndSizesReturned) {
    struct Case {
        const char* what;
        uint32_t types;
        size_t size, offset, reply;
        uint32_t flags;
        TEEC_Result expected;
        size_t size_after;
    };
    const uint32_t out =
            TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_MEMREF_PARTIAL_OUTPUT, TEEC_NONE, TEEC_NONE);
    const uint32_t in =
            TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_MEMREF_PARTIAL_INPUT, TEEC_NONE, TEEC_NONE);
    // All cases use the 16-byte block. Offset 8 with size 8 ends exactly at its end, and size 9 is
    // one byte too many. The huge offset would wrap if it were added to the size. The overflow
    // case offers 8 bytes and gets 12 reported, so the size comes back as 12 along with the error.
    const Case cases[] = {
            {"fits", out, 16, 0, 4, 3, TEEC_SUCCESS, 4},
            {"offset inside", out, 8, 8, 8, 3, TEEC_SUCCESS, 8},
            {"past the end", out, 9, 8, 4, 3, TEEC_ERROR_BAD_PARAMETERS, 9},
            {"huge offset", out, 1, ~size_t{0}, 4, 3, TEEC_ERROR_BAD_PARAMETERS, 1},
            {"overflow", out, 8, 0, 12, 3, TEEC_ERROR_SHORT_BUFFER, 12},
            {"output on input memory", out, 8, 0, 4, TEEC_MEM_INPUT, TEEC_ERROR_BAD_PARAMETERS, 8},
            {"input on output memory", in, 8, 0, 4, TEEC_MEM_OUTPUT, TEEC_ERROR_BAD_PARAMETERS, 8},
            {"input is not written back", in, 8, 0, 4, 3, TEEC_SUCCESS, 8},
            {"unknown type", TEEC_PARAM_TYPES(4, 0, 0, 0), 8, 0, 4, 3, TEEC_ERROR_BAD_PARAMETERS,
             8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Takes effect without a new allocation, because the flags are read from this struct at
        // each command.
        mem_.flags = c.flags;
        ta_->reply_size = c.reply;
        EXPECT_EQ(invoke(c.types, c.size, c.offset), c.expected);
        // A refused command leaves the size as passed in, and so does an input reference.
        EXPECT_EQ(op_.params[1].memref.size, c.size_after);
    }
    // The application sees the internal view: value input, then a memory reference by direction.
    mem_.flags = 3;
    ASSERT_EQ(invoke(out, 16, 0), TEEC_SUCCESS);
    // Slot 0 is a value input, 1, and slot 1 a temporary output reference, 6 shifted by 4, so the
    // partial type 0xE has become 6.
    EXPECT_EQ(ta_->seen_types, 0x61u);
    EXPECT_EQ(static_cast<uint8_t*>(mem_.buffer)[0], 0xAB);
}

TEST_F(TeeClientTest, UncheckedModePassesOversizedSizes) {
    tee_sim::set_unchecked_output_sizes(true);
    // Far above the 16 bytes offered; checked mode would answer TEEC_ERROR_SHORT_BUFFER.
    ta_->reply_size = 100;
    const uint32_t out =
            TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_MEMREF_PARTIAL_OUTPUT, TEEC_NONE, TEEC_NONE);
    EXPECT_EQ(invoke(out, 16, 0), TEEC_SUCCESS);
    EXPECT_EQ(op_.params[1].memref.size, 100u);
}

TEST_F(TeeClientTest, InjectedFailuresAndDeadTarget) {
    // Skip 1 lets one command through and fails the second; the third succeeds again because the
    // injection is used up.
    tee_sim::inject_failure(tee_sim::Call::Invoke, 0x80003001, TEEC_ORIGIN_TRUSTED_APP, 1);
    const uint32_t types = TEEC_PARAM_TYPES(TEEC_NONE, TEEC_NONE, TEEC_NONE, TEEC_NONE);
    uint32_t origin = 0;
    long before = tee_sim::stats().invocations;
    EXPECT_EQ(invoke(types, 0, 0, &origin), TEEC_SUCCESS);
    EXPECT_EQ(invoke(types, 0, 0, &origin), 0x80003001u);
    EXPECT_EQ(origin, TEEC_ORIGIN_TRUSTED_APP);
    EXPECT_EQ(tee_sim::stats().invocations, before + 1);  // the injected one never reached it
    EXPECT_EQ(invoke(types, 0, 0, &origin), TEEC_SUCCESS);

    // Target dead sticks to the session.
    ta_->result = TEEC_ERROR_TARGET_DEAD;
    EXPECT_EQ(invoke(types, 0, 0, &origin), TEEC_ERROR_TARGET_DEAD);
    ta_->result = TEEC_SUCCESS;
    // The application would succeed now, but it is no longer asked, which is why the origin
    // becomes the TEE.
    EXPECT_EQ(invoke(types, 0, 0, &origin), TEEC_ERROR_TARGET_DEAD);
    EXPECT_EQ(origin, TEEC_ORIGIN_TEE);

    // The session is dead by now, yet the remaining calls depend on the context alone or on no
    // earlier object.
    tee_sim::inject_failure(tee_sim::Call::Allocate, TEEC_ERROR_OUT_OF_MEMORY);
    TEEC_SharedMemory m{};
    m.size = 4;
    m.flags = TEEC_MEM_INPUT;
    EXPECT_EQ(TEEC_AllocateSharedMemory(&ctx_, &m), TEEC_ERROR_OUT_OF_MEMORY);
    tee_sim::inject_failure(tee_sim::Call::Initialize, TEEC_ERROR_COMMUNICATION);
    TEEC_Context c{};
    EXPECT_EQ(TEEC_InitializeContext(nullptr, &c), TEEC_ERROR_COMMUNICATION);
    // The UUID is registered, so the error and its origin can only come from the injection.
    tee_sim::inject_failure(tee_sim::Call::OpenSession, TEEC_ERROR_BUSY, TEEC_ORIGIN_TEE);
    TEEC_Session s{};
    EXPECT_EQ(TEEC_OpenSession(&ctx_, &s, &kUuid, TEEC_LOGIN_USER, nullptr, nullptr, &origin),
              TEEC_ERROR_BUSY);
    EXPECT_EQ(origin, TEEC_ORIGIN_TEE);
}

// A zeroed session has a null imp, which is not in the live set. It is refused before any
// application is involved, so the origin is the API.
TEST(TeeClient, ClosedOrUnopenedSessionIsRefused) {
    TEEC_Session never{};
    uint32_t origin = 0;
    EXPECT_EQ(TEEC_InvokeCommand(&never, 1, nullptr, &origin), TEEC_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(origin, TEEC_ORIGIN_API);
    TEEC_CloseSession(&never);  // harmless
}

}  // namespace
