// In-process behaviour of parcels, statuses, objects and references.
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_stability.h>
#include <android/binder_status.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Refuses a negative length, which stands for null, so that reading a null string fails. For other
// strings the length counts the closing NUL, so the std::string ends up one character longer than
// the text.
bool string_alloc(void* data, int32_t length, char** buffer) {
    if (length < 0) return false;
    auto* s = static_cast<std::string*>(data);
    s->resize(static_cast<size_t>(length));
    *buffer = s->data();
    return true;
}

// Refuses null arrays in the same way, but here the length counts elements and there is no
// terminator.
bool array_alloc(void* data, int32_t length, int32_t** out) {
    if (length < 0) return false;
    auto* v = static_cast<std::vector<int32_t>*>(data);
    v->resize(static_cast<size_t>(length));
    *out = v->data();
    return true;
}

// Loads raw bytes as if they had arrived from elsewhere. The callers read at once without
// rewinding, so they rely on the position being 0 after the unmarshal.
ndk::ScopedAParcel parcel_of(const std::vector<uint8_t>& bytes) {
    ndk::ScopedAParcel p(AParcel_create());
    AParcel_unmarshal(p.get(), bytes.data(), bytes.size());
    return p;
}

// Copies the whole parcel from offset 0, whatever the current read position is.
std::vector<uint8_t> bytes_of(const AParcel* p) {
    std::vector<uint8_t> b(static_cast<size_t>(AParcel_getDataSize(p)));
    AParcel_marshal(p, b.data(), 0, b.size());
    return b;
}

TEST(Parcel, LayoutOfValuesStringsAndArrays) {
    ndk::ScopedAParcel p(AParcel_create());
    ASSERT_EQ(AParcel_writeInt32(p.get(), 0x01020304), STATUS_OK);
    ASSERT_EQ(AParcel_writeString(p.get(), "abc", 3), STATUS_OK);
    ASSERT_EQ(AParcel_writeString(p.get(), nullptr, -1), STATUS_OK);
    const int32_t arr[] = {7, -1};
    ASSERT_EQ(AParcel_writeInt32Array(p.get(), arr, 2), STATUS_OK);
    ASSERT_EQ(AParcel_writeInt32Array(p.get(), nullptr, -1), STATUS_OK);
    ASSERT_EQ(AParcel_writeInt64(p.get(), 0x1122334455667788LL), STATUS_OK);
    // The layout is little-endian, and a null value is just the length -1 with nothing after it.
    // The sizes are 4 + 8 + 4 + 12 + 4 + 8 = 40 bytes, and the positions in the reads below follow
    // from them.
    const std::vector<uint8_t> expected = {
            0x04, 0x03, 0x02, 0x01,                          // int32
            0x03, 0x00, 0x00, 0x00, 'a',  'b',  'c',  0x00,  // string: length, bytes, NUL
            0xff, 0xff, 0xff, 0xff,                          // null string
            0x02, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,  // array length, elements
            0xff, 0xff, 0xff, 0xff,                          //
            0xff, 0xff, 0xff, 0xff,                          // null array
            0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,  // int64
    };
    EXPECT_EQ(bytes_of(p.get()), expected);

    // Writing left the position at the end, so it has to go back to 0 before the values can be
    // read in the order they were written.
    ASSERT_EQ(AParcel_setDataPosition(p.get(), 0), STATUS_OK);
    int32_t i = 0;
    std::string s;
    std::vector<int32_t> v;
    int64_t l = 0;
    EXPECT_EQ(AParcel_readInt32(p.get(), &i), STATUS_OK);
    EXPECT_EQ(AParcel_readString(p.get(), &s, string_alloc), STATUS_OK);
    // The expected string has size 4, not 3, because the allocator was given room for the NUL as
    // well.
    EXPECT_EQ(s, std::string("abc", 4));
    // Null values are refused by allocators that do not accept them; the position stays.
    int32_t pos = AParcel_getDataPosition(p.get());
    EXPECT_EQ(AParcel_readString(p.get(), &s, string_alloc), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(AParcel_getDataPosition(p.get()), pos);
    // The refused read did not move past the null string, so its 4-byte length is skipped by hand:
    // from 12 to 16, where the array starts.
    ASSERT_EQ(AParcel_setDataPosition(p.get(), pos + 4), STATUS_OK);
    EXPECT_EQ(AParcel_readInt32Array(p.get(), &v, array_alloc), STATUS_OK);
    EXPECT_EQ(v, (std::vector<int32_t>{7, -1}));
    EXPECT_EQ(AParcel_readInt32Array(p.get(), &v, array_alloc), STATUS_UNEXPECTED_NULL);
    // The null array is skipped likewise, from 28 to 32, which leaves exactly the 8 bytes of the
    // int64.
    ASSERT_EQ(AParcel_setDataPosition(p.get(), AParcel_getDataPosition(p.get()) + 4), STATUS_OK);
    EXPECT_EQ(AParcel_readInt64(p.get(), &l), STATUS_OK);
    EXPECT_EQ(l, 0x1122334455667788LL);
    EXPECT_EQ(AParcel_readInt32(p.get(), &i), STATUS_BAD_VALUE);  // past the end
}

// Feeds broken bytes to the reader chosen by kind. Each must fail with STATUS_BAD_VALUE, put the
// position back and hand out no object.
TEST(Parcel, MalformedDataIsRefusedWithBadValue) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int kind;  // 0 string, 1 array, 2 binder, 3 status header, 4 int64
    };
    // Lengths are checked against the bytes that follow: 0x10 claims 16 characters where 4 bytes
    // are left, and 5 array elements need 20 bytes where 4 are left. Of the negative lengths only
    // -1 means null, so -2 is malformed. For 0x7fffffff, adding one for the NUL would overflow an
    // int32.
    const Case cases[] = {
            {"string longer than the data", {0x10, 0, 0, 0, 'a', 'b', 0, 0}, 0},
            {"string without its NUL", {0x03, 0, 0, 0, 'a', 'b', 'c', 'd'}, 0},
            {"negative string length", {0xfe, 0xff, 0xff, 0xff}, 0},
            {"huge string length", {0xff, 0xff, 0xff, 0x7f}, 0},
            {"array longer than the data", {0x05, 0, 0, 0, 1, 0, 0, 0}, 1},
            {"negative array length", {0x00, 0x00, 0x00, 0x80}, 1},
            {"truncated length", {0x01, 0x00}, 1},
            {"unknown binder kind", {0x02, 0, 0, 0}, 2},
            {"binder with a path as endpoint",
             {1, 0, 0, 0, 4, 0, 0, 0, '.', '.', '/', 'x', 0, 0, 0, 0,
              1, 0, 0, 0, 0, 0, 0, 0, 0,   0,   0,   0,   0, 0, 0, 0},
             2},
            {"binder cut short", {1, 0, 0, 0, 2, 0, 0, 0, 'e', 'p', 0, 0}, 2},
            {"status header cut short", {0xda, 0xff, 0xff, 0xff}, 3},
            {"status header with a bad trace size",
             {0xfd, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 9, 0, 0, 0},
             3},
            {"int64 cut short", {1, 2, 3, 4}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ndk::ScopedAParcel p = parcel_of(c.bytes);
        std::string s;
        std::vector<int32_t> v;
        AIBinder* b = nullptr;
        AStatus* st = nullptr;
        int64_t l = 0;
        binder_status_t r = c.kind == 0   ? AParcel_readString(p.get(), &s, string_alloc)
                            : c.kind == 1 ? AParcel_readInt32Array(p.get(), &v, array_alloc)
                            : c.kind == 2 ? AParcel_readStrongBinder(p.get(), &b)
                            : c.kind == 3 ? AParcel_readStatusHeader(p.get(), &st)
                                          : AParcel_readInt64(p.get(), &l);
        EXPECT_EQ(r, STATUS_BAD_VALUE);
        // The position must be back at 0 even where the length or kind could be read before the
        // fault was found.
        EXPECT_EQ(AParcel_getDataPosition(p.get()), 0);
        EXPECT_EQ(st, nullptr);
        EXPECT_EQ(b, nullptr);
    }
}

TEST(Parcel, SizeIsLimitedToOneMebibyte) {
    ndk::ScopedAParcel p(AParcel_create());
    // The array's own 4-byte length counts towards the limit, hence one element fewer. With
    // 1048576 bytes that is 262143 elements: 4 + 262143 * 4 = 1048576, an exactly full parcel.
    std::vector<int32_t> big(ABINDER_PARCEL_MAX_SIZE / 4 - 1, 5);
    EXPECT_EQ(AParcel_writeInt32Array(p.get(), big.data(), static_cast<int32_t>(big.size())),
              STATUS_OK);
    EXPECT_EQ(AParcel_writeInt32(p.get(), 1), STATUS_NO_MEMORY);
    // The refused write must leave the size as it was.
    EXPECT_EQ(AParcel_getDataSize(p.get()), ABINDER_PARCEL_MAX_SIZE);
    std::vector<uint8_t> too_big(ABINDER_PARCEL_MAX_SIZE + 1);
    EXPECT_EQ(AParcel_unmarshal(p.get(), too_big.data(), too_big.size()), STATUS_BAD_VALUE);
}

TEST(Status, HeadersRoundTrip) {
    struct Case {
        AStatus* status;
        binder_exception_t exception;
        int32_t service_specific;
        const char* message;
    };
    // The table creates its statuses as raw pointers; each is handed to a scoped owner when the
    // loop reaches it.
    const Case cases[] = {
            {AStatus_newOk(), EX_NONE, 0, ""},
            {AStatus_fromExceptionCode(-38), -38, 0, ""},
            {AStatus_fromExceptionCodeWithMessage(EX_ILLEGAL_ARGUMENT, "bad"), EX_ILLEGAL_ARGUMENT,
             0, "bad"},
            {AStatus_fromServiceSpecificError(-1), EX_SERVICE_SPECIFIC, -1, ""},
            {AStatus_fromServiceSpecificErrorWithMessage(7, "seven"), EX_SERVICE_SPECIFIC, 7,
             "seven"},
    };
    for (const Case& c : cases) {
        ndk::ScopedAStatus owned(c.status);
        ndk::ScopedAParcel p(AParcel_create());
        ASSERT_EQ(AParcel_writeStatusHeader(p.get(), c.status), STATUS_OK);
        AParcel_setDataPosition(p.get(), 0);
        ndk::ScopedAStatus back;
        ASSERT_EQ(AParcel_readStatusHeader(p.get(), back.getR()), STATUS_OK);
        EXPECT_EQ(back.isOk(), c.exception == EX_NONE);
        EXPECT_EQ(back.getExceptionCode(), c.exception);
        EXPECT_EQ(back.getServiceSpecificError(), c.service_specific);
        EXPECT_STREQ(back.getMessage(), c.message);
        // The reader must consume the header to its last byte, since reply values are read from
        // right behind it.
        EXPECT_EQ(AParcel_getDataPosition(p.get()), AParcel_getDataSize(p.get()));
    }
    // A transport failure is not written: it becomes the transaction's result.
    ndk::ScopedAStatus failed = ndk::ScopedAStatus::fromStatus(STATUS_UNKNOWN_TRANSACTION);
    EXPECT_EQ(failed.getExceptionCode(), EX_TRANSACTION_FAILED);
    EXPECT_EQ(failed.getStatus(), STATUS_UNKNOWN_TRANSACTION);
    ndk::ScopedAParcel p(AParcel_create());
    // The write returns the status's own transport code and leaves the parcel empty.
    EXPECT_EQ(AParcel_writeStatusHeader(p.get(), failed.get()), STATUS_UNKNOWN_TRANSACTION);
    EXPECT_EQ(AParcel_getDataSize(p.get()), 0);
    EXPECT_TRUE(ndk::ScopedAStatus::fromStatus(STATUS_OK).isOk());
}

// A local class that counts its objects and answers code 1 with its int32 argument plus one.
int g_live = 0;
// Runs once for each AIBinder_new; what it returns becomes the object's user data, here the null
// that the tests pass.
void* counting_create(void* args) {
    ++g_live;
    return args;
}
void counting_destroy(void*) {
    --g_live;
}
// A failed read is returned as it is and becomes the transaction's result, which the missing
// argument case below relies on.
binder_status_t plus_one(AIBinder*, transaction_code_t code, const AParcel* in, AParcel* out) {
    if (code != 1) return STATUS_UNKNOWN_TRANSACTION;
    int32_t v = 0;
    binder_status_t st = AParcel_readInt32(in, &v);
    return st == STATUS_OK ? AParcel_writeInt32(out, v + 1) : st;
}

TEST(LocalBinder, InProcessTransactionsUseParcelsAndCheckTheToken) {
    // A function-local static is initialised once, so the class is not defined again when the test
    // is repeated in the same process.
    static AIBinder_Class* clazz =
            AIBinder_Class_define("test.IPlusOne", counting_create, counting_destroy, plus_one);
    static AIBinder_Class* other =
            AIBinder_Class_define("test.IOther", counting_create, counting_destroy, plus_one);
    ndk::SpAIBinder b(AIBinder_new(clazz, nullptr));
    EXPECT_FALSE(AIBinder_isRemote(b.get()));
    EXPECT_TRUE(AIBinder_isAlive(b.get()));
    EXPECT_TRUE(AIBinder_associateClass(b.get(), clazz));
    // Both classes have the same callbacks, so the refusal can only come from the class itself or
    // its descriptor.
    EXPECT_FALSE(AIBinder_associateClass(b.get(), other));

    AParcel* in = nullptr;
    AParcel* out = nullptr;
    // The prepared parcel already starts with the interface token of the object's class; arguments
    // go after it.
    ASSERT_EQ(AIBinder_prepareTransaction(b.get(), &in), STATUS_OK);
    AParcel_writeInt32(in, 41);
    // The transaction takes the input parcel over and sets the pointer to null, so the caller
    // deletes only the reply.
    ASSERT_EQ(AIBinder_transact(b.get(), 1, &in, &out, FLAG_PRIVATE_VENDOR), STATUS_OK);
    EXPECT_EQ(in, nullptr);
    int32_t v = 0;
    EXPECT_EQ(AParcel_readInt32(out, &v), STATUS_OK);
    EXPECT_EQ(v, 42);
    AParcel_delete(out);

    struct Case {
        const char* what;
        transaction_code_t code;
        binder_flags_t flags;
        bool wrong_token;
        binder_status_t expected;
    };
    // STATUS_OK in the last row is not the expected result: it marks the case sent without an
    // argument, which the loop expects to end in STATUS_BAD_VALUE.
    const Case cases[] = {
            {"unknown code", 2, 0, false, STATUS_UNKNOWN_TRANSACTION},
            {"wrong token", 1, 0, true, STATUS_BAD_TYPE},
            {"unknown flag", 1, 0x100, false, STATUS_BAD_VALUE},
            {"missing argument", 1, 0, false, STATUS_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(AIBinder_prepareTransaction(b.get(), &in), STATUS_OK);
        if (c.wrong_token) {
            // Unmarshalling zero bytes empties the parcel and so removes the right token before
            // another one is written.
            AParcel_unmarshal(in, nullptr, 0);
            AParcel_writeString(in, "test.IOther", 11);
        }
        if (c.expected == STATUS_OK) {
            // Without its argument the handler's read fails: the transaction reports it.
            EXPECT_EQ(AIBinder_transact(b.get(), c.code, &in, &out, c.flags), STATUS_BAD_VALUE);
        } else {
            // The argument is supplied here so that the failure can only come from the fault being
            // tested.
            AParcel_writeInt32(in, 1);
            EXPECT_EQ(AIBinder_transact(b.get(), c.code, &in, &out, c.flags), c.expected);
        }
        // On the first pass out still holds the address of the reply deleted above, so this also
        // requires a failed transaction to reset it to null.
        EXPECT_EQ(out, nullptr);
    }
    // A parcel prepared for another object is refused.
    ndk::SpAIBinder b2(AIBinder_new(clazz, nullptr));
    // Both objects have the same class and therefore the same token, so the refusal must depend on
    // which object the parcel was prepared for.
    ASSERT_EQ(AIBinder_prepareTransaction(b2.get(), &in), STATUS_OK);
    EXPECT_EQ(AIBinder_transact(b.get(), 1, &in, &out, 0), STATUS_BAD_VALUE);
}

TEST(LocalBinder, ReferencesWeakPromotionAndMarks) {
    static AIBinder_Class* clazz =
            AIBinder_Class_define("test.IRef", counting_create, counting_destroy, plus_one);
    // The counter is shared by the tests in this file, so only differences from its present value
    // mean anything.
    int before = g_live;
    AIBinder* b = AIBinder_new(clazz, nullptr);
    EXPECT_EQ(g_live, before + 1);
    // The weak reference does not add to the strong count: after one incStrong the count is 2, the
    // creator's reference and that one.
    AIBinder_Weak* w = AIBinder_Weak_new(b);
    AIBinder_incStrong(b);
    EXPECT_EQ(AIBinder_debugGetRefCount(b), 2);
    AIBinder_decStrong(b);
    // A successful promotion returns a new strong reference, which has to be released separately
    // or the object would outlive the last decStrong below.
    AIBinder* p = AIBinder_Weak_promote(w);
    EXPECT_EQ(p, b);
    AIBinder_decStrong(p);
    EXPECT_FALSE(AIBinder_isVintfStability(b));
    AIBinder_markVintfStability(b);
    EXPECT_TRUE(AIBinder_isVintfStability(b));
    ndk::ScopedAIBinder_DeathRecipient r(AIBinder_DeathRecipient_new([](void*) {}));
    // A local object lives in this process, so there is no other process whose death could be
    // reported.
    EXPECT_EQ(AIBinder_linkToDeath(b, r.get(), nullptr), STATUS_INVALID_OPERATION);
    // This drops the last strong reference, and the destroy callback must have run by the time the
    // call returns.
    AIBinder_decStrong(b);
    EXPECT_EQ(g_live, before);
    EXPECT_EQ(AIBinder_Weak_promote(w), nullptr);
    // The weak handle outlives its object and needs its own delete.
    AIBinder_Weak_delete(w);
}

}  // namespace
