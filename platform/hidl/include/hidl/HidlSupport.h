// The few HIDL runtime types that the system's HIDL clients and servers use. HIDL interfaces
// on this host are reference-counted classes (android::RefBase, sp<>) carried over the host
// binder (see HidlTransportSupport.h); each interface lives in its own folder beside this one.
#pragma once

#include <utils/RefBase.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace android::hardware {

class hidl_string {
public:
    hidl_string() = default;
    hidl_string(const char* s) : s_(s ? s : "") {}  // NOLINT: implicit as in HIDL
    hidl_string(std::string s) : s_(std::move(s)) {}  // NOLINT
    const char* c_str() const { return s_.c_str(); }
    size_t size() const { return s_.size(); }
    bool empty() const { return s_.empty(); }
    operator std::string() const { return s_; }  // NOLINT
    bool operator==(const hidl_string& o) const { return s_ == o.s_; }

private:
    std::string s_;
};

template <typename T>
class hidl_vec {
public:
    hidl_vec() = default;
    hidl_vec(std::initializer_list<T> items) : v_(items) {}
    hidl_vec(std::vector<T> v) : v_(std::move(v)) {}  // NOLINT
    size_t size() const { return v_.size(); }
    void resize(size_t n) { v_.resize(n); }
    T* data() { return v_.data(); }
    const T* data() const { return v_.data(); }
    T& operator[](size_t i) { return v_[i]; }
    const T& operator[](size_t i) const { return v_[i]; }
    auto begin() { return v_.begin(); }
    auto end() { return v_.end(); }
    auto begin() const { return v_.begin(); }
    auto end() const { return v_.end(); }
    operator std::vector<T>() const { return v_; }  // NOLINT

private:
    std::vector<T> v_;
};

// Transport status of a HIDL call (not the method's own result).
class Status {
public:
    static Status ok() { return Status(true, ""); }
    static Status fromTransportError(std::string what) { return Status(false, std::move(what)); }
    bool isOk() const { return ok_; }
    const std::string& description() const { return what_; }

private:
    Status(bool ok, std::string what) : ok_(ok), what_(std::move(what)) {}
    bool ok_;
    std::string what_;
};

template <typename T>
class Return {
public:
    Return(T value) : value_(std::move(value)), status_(Status::ok()) {}  // NOLINT
    Return(Status status) : value_(), status_(std::move(status)) {}       // NOLINT
    bool isOk() const { return status_.isOk(); }
    const std::string& description() const { return status_.description(); }
    operator T() const { return value_; }  // NOLINT
    T withDefault(T fallback) const { return isOk() ? value_ : fallback; }

private:
    T value_;
    Status status_;
};

template <>
class Return<void> {
public:
    Return() : status_(Status::ok()) {}
    Return(Status status) : status_(std::move(status)) {}  // NOLINT
    bool isOk() const { return status_.isOk(); }
    const std::string& description() const { return status_.description(); }

private:
    Status status_;
};

inline Return<void> Void() { return Return<void>(); }

}  // namespace android::hardware

namespace android::hidl::base::V1_0 {

// Base of every HIDL interface.
class IBase : public virtual android::RefBase {
public:
    ~IBase() override = default;
};

}  // namespace android::hidl::base::V1_0
