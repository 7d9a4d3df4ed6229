/*
 * Plays the part of a touch controller's device node: ioctl, read, poll and mmap on an open file
 * are answered from queues and two memfd-backed regions held by one driver object. Frames enter a
 * ring of buffers whose ready queue is shared by the open files, while command records and
 * copy-raw completions are queued per file. An ioctl is first checked for refusal, then served,
 * then logged. One mutex guards the queues, the logs and each file's state; notifications and the
 * exchange handler run after it is released. Attribute files sit beside the node, and their
 * recorded writes are decoded on request.
 */
#include "touchsim/touch_driver.h"

#include "placeholder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace touchsim {

namespace {

// A new memfd has length zero, so it must be grown before it can back a mapping. The added bytes
// read as zero, which is what a buffer holds until something is written to it.
platform::UniqueFd make_region(const char* name, size_t size) {
    platform::UniqueFd fd(memfd_create(name, MFD_CLOEXEC));
    if (!fd) throw std::runtime_error("memfd_create failed");
    if (ftruncate(fd.get(), static_cast<off_t>(size)) != 0)
        throw std::runtime_error("ftruncate of a driver region failed");
    return fd;
}

// MAP_SHARED lets what the driver writes here show up in other shared mappings of the same
// descriptor. Failure is reported as MAP_FAILED, not as a null pointer.
uint8_t* map_region(int fd, size_t size) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) throw std::runtime_error("mmap of a driver region failed");
    return static_cast<uint8_t*>(p);
}

}  // namespace

// The driver owns this node through node_, so the way back is a weak pointer; a shared one would
// form a cycle and the driver's destructor would never run. Opening after the driver is gone fails
// with ENODEV.
class TouchDriver::NodeImpl : public devseam::Node {
  public:
    explicit NodeImpl(std::weak_ptr<TouchDriver> driver) : driver_(std::move(driver)) {}
    std::shared_ptr<devseam::File> open(int flags) override {
        auto d = driver_.lock();
        if (!d) {
            errno = ENODEV;
            return nullptr;
        }
        return d->open_file(flags);
    }

  private:
    std::weak_ptr<TouchDriver> driver_;
};

// Each open file shares ownership of the driver, which keeps the regions and queues alive until
// the last file is gone. The driver in turn holds its files weakly, so no cycle arises.
class TouchDriver::OpenFile : public devseam::File {
  public:
    OpenFile(std::shared_ptr<TouchDriver> d, int open_id) : driver_(std::move(d)) {
        state_.open_id = open_id;
    }

    int ioctl(unsigned long request, void* arg) override {
        return driver_->ioctl(state_, request, arg);
    }
    // kReqHwInfoTool passes a buffer of kHwInfoSize bytes, while kReqSelectRegionTool carries a
    // plain number in its pointer argument, which serve_locked reads as call.value and does not
    // dereference.
    std::vector<std::pair<unsigned long, devseam::IoctlShape>> ioctl_exceptions() const override {
        return {{kReqHwInfoTool, {devseam::IoctlArg::InOut, kHwInfoSize}},
                {kReqSelectRegionTool, {devseam::IoctlArg::Value, 0}}};
    }
    // The region last selected on this file decides which descriptor gets mapped. The mutex is
    // needed only to copy that choice, because region_fd works on sizes and descriptors set in the
    // constructor. The offset passes through unchanged, as each region starts at byte 0 of its own
    // descriptor.
    int map_source(size_t length, int, off_t offset, off_t* source_offset) override {
        int region;
        {
            std::lock_guard<std::mutex> lock(driver_->mutex_);
            region = state_.region;
        }
        *source_offset = offset;
        return driver_->region_fd(region, length, offset);
    }
    ssize_t read(void* buf, size_t count) override {
        return driver_->read_record(state_, buf, count);
    }
    // Records form a queue rather than a seekable file, so the offset is ignored and the front
    // record is consumed just as by read.
    ssize_t pread(void* buf, size_t count, off_t) override {
        return driver_->read_record(state_, buf, count);
    }
    // readiness takes no lock itself, so the mutex must be held around the call.
    short poll_ready() override {
        std::lock_guard<std::mutex> lock(driver_->mutex_);
        return driver_->readiness(state_);
    }
    void release() override { driver_->close_file(this); }

    OpenState state_;  // guarded by the driver's mutex

  private:
    std::shared_ptr<TouchDriver> driver_;
};

// The node is made in a second step because it needs a weak pointer to a driver that a shared_ptr
// already owns. open_file depends on the same ownership when it calls shared_from_this.
std::shared_ptr<TouchDriver> TouchDriver::create(const HwInfo& hw) {
    std::shared_ptr<TouchDriver> d(new TouchDriver(hw));
    d->node_ = std::make_shared<NodeImpl>(d);
    return d;
}

TouchDriver::TouchDriver(const HwInfo& hw) : hw_(hw), hw_bytes_(encode_hw_info(hw)) {
    // Sizes arrive in pages of 4096 bytes and are widened to size_t before multiplying. With a
    // page size of 2 and a count of 4, each buffer has 8192 bytes and the region 32768.
    frame_size_ = size_t{hw.frame_data_page_size} * 4096;
    raw_size_ = size_t{hw.raw_data_page_size} * 4096;
    frame_count_ = hw.frame_data_buf_size;
    raw_count_ = hw.raw_data_buf_size;
    // Checked before any region is made: mmap refuses a length of zero, and the ring indexes are
    // later taken modulo these counts.
    if (frame_size_ * frame_count_ == 0 || raw_size_ * raw_count_ == 0)
        throw std::invalid_argument("driver regions must not be empty");
    frame_fd_ = make_region("korvan-touch-frames", frame_size_ * frame_count_);
    raw_fd_ = make_region("korvan-touch-copy-raw", raw_size_ * raw_count_);
    frame_map_ = map_region(frame_fd_.get(), frame_size_ * frame_count_);
    raw_map_ = map_region(raw_fd_.get(), raw_size_ * raw_count_);
    // The set of paths is fixed here, which is why later lookups in attributes_ go without the
    // mutex. Only the lockdown file starts with text supplied by the driver.
    attributes_[kIcCmdDataPath] = std::make_shared<AttributeFile>();
    attributes_[kAbnormalEventPath] = std::make_shared<AttributeFile>();
    attributes_[kFingerStatusPath] = std::make_shared<AttributeFile>();
    attributes_[kFwVersionPath] = std::make_shared<AttributeFile>();
    attributes_[kLockdownPath] = std::make_shared<AttributeFile>(lockdown_text(hw.lockdown_info));
}

// No file can still be open here, since every OpenFile holds a shared pointer to the driver. The
// nodes are withdrawn before the memory behind them is unmapped.
TouchDriver::~TouchDriver() {
    uninstall();
    ::munmap(frame_map_, frame_size_ * frame_count_);
    ::munmap(raw_map_, raw_size_ * raw_count_);
}

std::vector<std::pair<std::string, std::shared_ptr<devseam::Node>>> TouchDriver::nodes() {
    std::vector<std::pair<std::string, std::shared_ptr<devseam::Node>>> out;
    out.emplace_back(kTouchNodePath, node_);
    for (auto& [path, attr] : attributes_) out.emplace_back(path, attr);
    return out;
}

// A second call does nothing, so nodes and placeholders are not registered twice.
void TouchDriver::install() {
    if (installed_) return;
    installed_ = true;
    for (auto& [path, node] : nodes()) {
        devseam::register_node(path, node);
        std::string host = create_placeholder(path);
        // An empty name is not kept, so uninstall removes only placeholders that were reported
        // here.
        if (!host.empty()) placeholders_.push_back(host);
    }
}

// Does nothing unless installed, so the destructor may call it after an explicit uninstall.
// Clearing the list lets a later install start afresh.
void TouchDriver::uninstall() {
    if (!installed_) return;
    installed_ = false;
    for (auto& entry : nodes()) devseam::unregister_node(entry.first);
    for (auto& host : placeholders_) remove_placeholder(host);
    placeholders_.clear();
}

// Replaces only the encoded bytes that the hardware-info requests return. Buffer sizes, buffer
// counts and the lockdown text stay as the constructor set them.
void TouchDriver::set_hw_info(const HwInfo& hw) {
    std::lock_guard<std::mutex> lock(mutex_);
    hw_bytes_ = encode_hw_info(hw);
}

std::shared_ptr<devseam::File> TouchDriver::open_file(int) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each injected failure uses up one open and leaves opens_ and next_open_id_ untouched. After
    // fail_opens(2, EIO) two opens fail and the third succeeds.
    if (failing_opens_ > 0) {
        --failing_opens_;
        errno = open_error_;
        return nullptr;
    }
    auto f = std::make_shared<OpenFile>(shared_from_this(), next_open_id_++);
    ++opens_;
    files_.push_back(f);
    return f;
}

// Drops the closing file and, in the same pass, entries whose file has already been destroyed.
void TouchDriver::close_file(OpenFile* file) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_.erase(std::remove_if(files_.begin(), files_.end(),
                                [&](const std::weak_ptr<OpenFile>& w) {
                                    auto s = w.lock();
                                    return !s || s.get() == file;
                                }),
                 files_.end());
}

// Expired entries can linger in files_ until the next close, so they are skipped rather than
// counted by the list's size.
int TouchDriver::open_files() const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (auto& w : files_) n += w.expired() ? 0 : 1;
    return n;
}

// Counts successful opens over the driver's life; closing a file does not lower it.
int TouchDriver::opens() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opens_;
}

// Must be called without the mutex. Strong references are gathered under the lock and used after
// it, so the files stay alive while a notification that leads back into poll_ready can still take
// the mutex.
void TouchDriver::notify_all(short changed) {
    std::vector<std::shared_ptr<OpenFile>> files;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& w : files_)
            if (auto f = w.lock()) files.push_back(std::move(f));
    }
    for (auto& f : files) f->notify(changed);
}

// Call with the mutex held. POLLPRI reflects the shared frame queue and so appears on every file
// at once; the record and completion bits depend on this file's own queues. Fault bits are added
// whatever the queues hold.
short TouchDriver::readiness(const OpenState& st) const {
    short r = poll_fault_;
    if (!ready_.empty()) r |= POLLPRI;
    if (!st.records.empty()) r |= POLLIN | POLLRDNORM;
    if (!st.completed.empty()) r |= POLLRDBAND;
    return r;
}

// Any value other than kCopyRawRegion means the frame region. The range must start on a page and
// end inside the region: with 32768 bytes, offset 28672 and length 4096 just fit, and one byte
// more gives EINVAL. The returned descriptor stays owned by the driver.
int TouchDriver::region_fd(int region, size_t length, off_t offset) const {
    const size_t size =
            region == kCopyRawRegion ? raw_size_ * raw_count_ : frame_size_ * frame_count_;
    if (offset < 0 || offset % 4096 != 0 || length == 0 ||
        static_cast<size_t>(offset) + length > size) {
        errno = EINVAL;
        return -1;
    }
    return region == kCopyRawRegion ? raw_fd_.get() : frame_fd_.get();
}

namespace {

// Whether a request is one the driver serves, and whether it needs the caller's buffer.
bool known_request(unsigned long request) {
    return request == kReqCommandWrite || request == kReqCommandExchange || request == kReqHwInfo ||
           request == kReqHwInfoTool || request == kReqSelectRegion ||
           request == kReqSelectRegionTool || request == kReqBind || request == kReqReadyFrame ||
           request == kReqCopyRawDone || request == kReqCopyRawTake;
}

// These requests read or write memory through arg. The others use it as a number or not at all, so
// null is valid for them.
bool takes_buffer(unsigned long request) {
    return request == kReqCommandWrite || request == kReqCommandExchange || request == kReqHwInfo ||
           request == kReqHwInfoTool;
}

}  // namespace

// Returns the errno value to refuse with, or 0 to go on. Unknown requests are turned away before
// the fault table is consulted, so they never use up an injected fault.
int TouchDriver::refusal_locked(unsigned long request, void* arg) {
    if (takes_buffer(request) && arg == nullptr) return EFAULT;
    if (!known_request(request)) return ENOTTY;
    auto fault = ioctl_faults_.find(_IOC_NR(request));
    if (fault != ioctl_faults_.end() && fault->second.second != 0) {
        // A positive count runs down by one per refusal and a negative one never runs out; zero
        // means the fault is spent.
        if (fault->second.second > 0) --fault->second.second;
        return fault->second.first;
    }
    return 0;
}

// Runs with the mutex held and returns an errno value instead of setting errno. Whatever must wait
// until the mutex is free goes back through exchanged and notify for ioctl to finish.
int TouchDriver::serve_locked(OpenState& st, unsigned long request, void* arg, IoctlCall& call,
                              int* result, CommandRecord* exchanged, short* notify) {
    int error = 0;
    switch (request) {
        case kReqCommandWrite:
        case kReqCommandExchange: {
            ControllerCommand c;
            c.touch_id = st.touch_id;
            c.exchange = request == kReqCommandExchange;
            std::memcpy(&c.record, arg, sizeof c.record);
            // The log takes its own copy of the bytes as sent, because an exchange later
            // overwrites the caller's buffer with the answer.
            call.data.assign(static_cast<uint8_t*>(arg),
                             static_cast<uint8_t*>(arg) + kCommandRecordSize);
            commands_.push_back(c);
            if (c.exchange) *exchanged = c.record;
            break;
        }
        case kReqHwInfo:
        case kReqHwInfoTool:
            std::memcpy(arg, hw_bytes_.data(), kHwInfoSize);
            break;
        case kReqSelectRegion:
        case kReqSelectRegionTool:
            // The choice lasts for this file and steers its later mappings. A refused value leaves
            // the former region in place.
            if (call.value == kFrameRegion || call.value == kCopyRawRegion)
                st.region = static_cast<int>(call.value);
            else
                error = EINVAL;
            break;
        case kReqBind:
            // The bound id decides which targeted push_record calls reach this file.
            if (call.value <= 1)
                st.touch_id = static_cast<int>(call.value);
            else
                error = EINVAL;
            break;
        case kReqReadyFrame:
            // An empty queue gives EAGAIN instead of blocking. The queue is shared, so an index
            // taken by one file is gone for the others.
            if (ready_.empty()) {
                error = EAGAIN;
            } else {
                *result = ready_.front();
                ready_.pop_front();
                ++taken_;
            }
            break;
        case kReqCopyRawDone:
            // The files cannot be notified while the mutex is held, so the poll bit is handed back
            // for ioctl to send.
            copy_raw_done_locked();
            *notify = POLLRDBAND;
            break;
        case kReqCopyRawTake:
            if (st.completed.empty()) {
                error = EAGAIN;
            } else {
                *result = st.completed.front();
                st.completed.pop_front();
            }
            break;
    }
    return error;
}

// The handler edits the record in place and its return value becomes the ioctl's result. With no
// handler the record goes back unchanged with result 0.
int TouchDriver::exchange(IoctlCall& call, CommandRecord& record, void* arg) {
    // The handler runs without the driver's lock so that it may use the driver itself.
    std::function<int(CommandRecord&)> handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Working on a copy lets set_exchange_handler replace the handler while this one is
        // running.
        handler = exchange_handler_;
    }
    int result = handler ? handler(record) : 0;
    std::memcpy(arg, &record, sizeof record);
    call.result = result;
    std::lock_guard<std::mutex> lock(mutex_);
    record_call_locked(call);
    return result;
}

// Under one lock the call is described, checked, served and logged; exchanges, notifications and
// errno follow once the lock is released. A refused exchange is logged at once, as its handler
// never runs.
int TouchDriver::ioctl(OpenState& st, unsigned long request, void* arg) {
    IoctlCall call;
    CommandRecord exchanged;
    short notify = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        call.open_id = st.open_id;
        call.touch_id = st.touch_id;
        call.request = request;
        call.nr = _IOC_NR(request);
        call.value = reinterpret_cast<uintptr_t>(arg);
        int result = 0;
        int error = refusal_locked(request, arg);
        if (error == 0) error = serve_locked(st, request, arg, call, &result, &exchanged, &notify);
        call.result = error ? -1 : result;
        call.error = error;
        // An exchange is recorded once its handler has answered.
        if (request != kReqCommandExchange || error) record_call_locked(call);
    }
    if (request == kReqCommandExchange && call.error == 0) return exchange(call, exchanged, arg);
    if (notify) notify_all(notify);
    if (call.error) {
        // Set last, after the mutex is released, so nothing in between can change it.
        errno = call.error;
        return -1;
    }
    return call.result;
}

// Hands out at most one record per call, even if the buffer has room for more. A buffer that is
// too small gives EINVAL and leaves the queue alone; an empty queue gives 0.
ssize_t TouchDriver::read_record(OpenState& st, void* buf, size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count < kCommandRecordSize) {
        errno = EINVAL;
        return -1;
    }
    if (st.records.empty()) return 0;
    std::memcpy(buf, &st.records.front(), kCommandRecordSize);
    st.records.pop_front();
    return static_cast<ssize_t>(kCommandRecordSize);
}

// Writes the next buffer of the ring and returns its index, or -1 if the bytes exceed one buffer.
// A full ring reuses its oldest buffer: with three buffers and 0, 1, 2 still ready, the next push
// rewrites 0, leaves the queue as 1, 2, 0 and counts one overflow.
int TouchDriver::push_frame(const std::vector<uint8_t>& bytes) {
    int index;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (bytes.size() > frame_size_) return -1;
        index = next_frame_;
        next_frame_ = static_cast<int>((next_frame_ + 1) % frame_count_);
        auto it = std::find(ready_.begin(), ready_.end(), index);
        if (it != ready_.end()) {
            // Without this the index would be queued twice, and the same contents would be handed
            // out as two frames.
            ready_.erase(it);
            ++overflows_;
        }
        uint8_t* dst = frame_map_ + static_cast<size_t>(index) * frame_size_;
        std::memcpy(dst, bytes.data(), bytes.size());
        // Clears the tail so that a short frame does not end in bytes of the frame that used the
        // buffer before.
        std::memset(dst + bytes.size(), 0, frame_size_ - bytes.size());
        ready_.push_back(index);
        ++pushed_;
    }
    notify_all(POLLPRI);
    return index;
}

size_t TouchDriver::frame_buffer_size() const {
    return frame_size_;
}

// Points into the live mapping, so a later push that comes round to this buffer changes what the
// pointer shows. The index must lie between 0 and frame_count_ - 1.
const uint8_t* TouchDriver::frame_buffer(int index) const {
    return frame_map_ + static_cast<size_t>(index) * frame_size_;
}

int TouchDriver::ready_frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(ready_.size());
}

uint64_t TouchDriver::frames_pushed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pushed_;
}

uint64_t TouchDriver::frames_taken() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return taken_;
}

// Counted from zero, pushed frames equal taken plus overflowed plus still ready: four pushes into
// three buffers with none taken give 4 = 0 + 1 + 3.
uint64_t TouchDriver::overflows() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return overflows_;
}

// A negative touch_id reaches every open file, any other only the files bound to that id. Each
// receiver queues its own copy, and only receivers are notified.
void TouchDriver::push_record(const CommandRecord& record, int touch_id) {
    std::vector<std::shared_ptr<OpenFile>> queued;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& w : files_) {
            auto f = w.lock();
            if (f && (touch_id < 0 || f->state_.touch_id == touch_id)) {
                f->state_.records.push_back(record);
                queued.push_back(std::move(f));
            }
        }
    }
    for (auto& f : queued) f->notify(POLLIN | POLLRDNORM);
}

void TouchDriver::set_exchange_handler(std::function<int(CommandRecord&)> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    exchange_handler_ = std::move(handler);
}

size_t TouchDriver::copy_raw_buffer_size() const {
    return raw_size_;
}

// Writable, so that the buffer at copy_raw_writer_index can be filled before complete_copy_raw
// announces it and moves on.
uint8_t* TouchDriver::copy_raw_buffer(int index) {
    return raw_map_ + static_cast<size_t>(index) * raw_size_;
}

// Every open file gets the completed index in its own queue, which keeps at most one entry per
// buffer (the oldest are dropped), so that readers never take each other's.
void TouchDriver::copy_raw_done_locked() {
    // The index announced is the one before the advance; with two buffers, successive calls
    // starting at 0 announce 0, 1, 0.
    const int done = raw_writer_;
    raw_writer_ = static_cast<int>((raw_writer_ + 1) % raw_count_);
    for (auto& w : files_) {
        auto f = w.lock();
        if (!f) continue;
        // With two buffers and nothing taken, completions 0, 1, 0 leave 1, 0 in the queue.
        auto& q = f->state_.completed;
        q.push_back(done);
        while (q.size() > raw_count_) q.pop_front();
    }
}

void TouchDriver::complete_copy_raw() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        copy_raw_done_locked();
    }
    notify_all(POLLRDBAND);
}

int TouchDriver::copy_raw_writer_index() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return raw_writer_;
}

// Call with the mutex held. The oldest calls go first once the limit is passed, and a limit of 0
// keeps none.
void TouchDriver::record_call_locked(const IoctlCall& call) {
    calls_.push_back(call);
    while (calls_.size() > call_limit_) calls_.pop_front();
}

void TouchDriver::set_ioctl_record_limit(size_t limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    call_limit_ = limit;
    while (calls_.size() > call_limit_) calls_.pop_front();
}

void TouchDriver::set_file_write_limit(size_t limit) {
    for (auto& [path, attr] : attributes_) attr->set_write_limit(limit);
}

std::vector<IoctlCall> TouchDriver::ioctl_calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {calls_.begin(), calls_.end()};
}

// Swapping under the lock empties the log in one step, so a command logged meanwhile is neither
// lost nor returned twice.
std::vector<ControllerCommand> TouchDriver::take_controller_commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<ControllerCommand> out;
    out.swap(commands_);
    return out;
}

std::vector<ControllerCommand> TouchDriver::controller_commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

// Yields one record per write; bytes beyond the size of a record are dropped.
std::vector<CommandRecord> TouchDriver::ic_cmd_data_writes() const {
    std::vector<CommandRecord> out;
    for (auto& w : attribute(kIcCmdDataPath)->writes()) {
        CommandRecord r;
        std::memcpy(&r, w.data(), std::min(w.size(), sizeof r));
        out.push_back(r);
    }
    return out;
}

std::vector<std::array<uint16_t, 3>> TouchDriver::abnormal_events() const {
    std::vector<std::array<uint16_t, 3>> out;
    for (auto& w : attribute(kAbnormalEventPath)->writes()) {
        auto* p = reinterpret_cast<const uint8_t*>(w.data());
        // Each six bytes make one event of three 16-bit values, and an incomplete tail is ignored:
        // a 14-byte write gives two events.
        for (size_t off = 0; off + 6 <= w.size(); off += 6)
            out.push_back({get_u16(p, off), get_u16(p, off + 2), get_u16(p, off + 4)});
    }
    return out;
}

std::string TouchDriver::finger_status() const {
    std::string out;
    for (auto& w : attribute(kFingerStatusPath)->writes()) out += w;
    return out;
}

std::vector<std::string> TouchDriver::fw_version_writes() const {
    return attribute(kFwVersionPath)->writes();
}

// Forgets only what was logged. Waiting frames, records and completions, the counters and any
// injected faults stay.
void TouchDriver::clear_records() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
        commands_.clear();
    }
    for (auto& [path, attr] : attributes_) attr->clear_writes();
}

void TouchDriver::set_lockdown_text(const std::string& text) {
    attribute(kLockdownPath)->set_text(text);
}

// Returns null for an unknown path. The callers in this class use paths that the constructor
// inserted, so they dereference the result directly.
std::shared_ptr<AttributeFile> TouchDriver::attribute(const std::string& system_path) const {
    auto it = attributes_.find(system_path);
    return it == attributes_.end() ? nullptr : it->second;
}

void TouchDriver::fail_opens(int count, int error) {
    std::lock_guard<std::mutex> lock(mutex_);
    failing_opens_ = count;
    open_error_ = error;
}

// nr is the request's number field, not the whole request code. A negative count fails until
// replaced, and zero switches the fault off.
void TouchDriver::fail_ioctl(unsigned nr, int error, int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    ioctl_faults_[nr] = {error, count};
}

// The bits stay in every file's readiness until the next call, and 0 removes them. No queue has
// changed, so the files are notified explicitly.
void TouchDriver::set_poll_fault(short bits) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        poll_fault_ = bits;
    }
    notify_all(devseam::File::kAnyReadiness);
}

}  // namespace touchsim
