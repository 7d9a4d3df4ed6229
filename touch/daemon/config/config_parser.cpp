// Touch configuration file parser: first pass line by line into a flat node list, second pass
// linking the nodes into a tree by their indent levels.
#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "config_text.h"
#include "device_seam.h"
#include "thp_log.h"

namespace {

// Turns indented "key = value" text into a tree of config_node and answers dotted-path lookups on
// it. Text passes through read_nodes, which makes a flat list of nodes carrying their indents, and
// then build_tree, which hangs them under a synthetic root. Until a node is linked the list owns
// it; afterwards the tree does, and the caller releases it all with free_config_tree on the root.
// A syntax error anywhere discards the whole result. The lookup functions fall back to the
// caller's defaults and count this in two process-wide atomics.
constexpr const char* kDecodeFn = "open_and_decode_config_file";

// Text of the file as it may go into the log: bytes outside printable ASCII (tabs and the line's
// own end aside) become "\xNN", so a damaged or binary file cannot write raw bytes into the log.
std::string shown(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        // A newline passes only as the final byte, so one inside a joined logical line shows up as
        // "\x0a" and the message stays on one log line.
        if ((b >= 0x20 && b < 0x7F) || b == '\t' || (b == '\n' && i + 1 == text.size())) {
            out.push_back(text[i]);
        } else {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            // High nibble first: byte 0x1B becomes "\x1b".
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0xF]);
        }
    }
    return out;
}

// Lines are read into a buffer of this size; a longer line does not fit the format.
constexpr size_t kLineLimit = 5120;
// Growth step of an array in elements: the buffer starts with room for 100, and the 101st value
// enlarges it to 200.
constexpr int32_t kArrayStep = 100;

// Both counters run from process start and are not reset between files, so totals cover every
// lookup made so far.
std::atomic<int32_t> g_default_cnt{0};
std::atomic<int32_t> g_lookup_cnt{0};

// '\r' counts as blank, so lines ending in "\r\n" parse like lines ending in '\n'.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Returns a view into the same storage, so the result lives no longer than the text it was cut
// from.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view trim_left(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    return s;
}

bool has_blank(std::string_view s) {
    for (char c : s)
        if (is_blank(c)) return true;
    return false;
}

// Drops everything from the first '#'.
std::string_view drop_comment(std::string_view s) {
    // There is no quoting or escaping: a '#' inside a value cuts the value short too.
    size_t hash = s.find('#');
    return hash == std::string_view::npos ? s : s.substr(0, hash);
}

// Strict decimal conversion of a whole text into a signed 32-bit value.
bool parse_decimal(std::string_view s, int32_t* out) {
    if (s.empty() || s.size() > 32) return false;
    // strtol needs a terminated string, which a view does not provide. The 32-character limit
    // above keeps the copy and its NUL within this buffer.
    char buf[40];
    std::memcpy(buf, s.data(), s.size());
    buf[s.size()] = '\0';
    // strtol would skip leading white space by itself; checking the first character keeps the
    // conversion strict.
    if (!(buf[0] == '-' || buf[0] == '+' || (buf[0] >= '0' && buf[0] <= '9'))) return false;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(buf, &end, 10);
    // "12a" stops at 'a' and a lone "+" consumes nothing, so both are refused. The explicit bounds
    // matter where long is 64 bits wide, because ERANGE alone would let 3000000000 through.
    if (end == buf || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        return false;
    *out = static_cast<int32_t>(v);
    return true;
}

// Allocates with malloc because free_config_tree releases keys and values with free. The caller
// owns the copy; null means memory ran out.
char* dup_text(std::string_view s) {
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    if (p == nullptr) return nullptr;
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    return p;
}

config_node* new_node(int32_t line_no, int32_t indent, std::string_view key) {
    // Zeroed memory leaves the links, value and array null. build_tree recognises a section by the
    // null value and array, and free_config_tree relies on null to skip what was not allocated.
    auto* node = static_cast<config_node*>(std::calloc(1, sizeof(config_node)));
    if (node == nullptr) return nullptr;
    thp_hal_log(THP_LOG_DETAIL, "%s:alloc memory: %p", kDecodeFn, static_cast<void*>(node));
    node->line_no = line_no;
    node->indent = indent;
    node->key = dup_text(key);
    if (node->key == nullptr) {
        std::free(node);
        return nullptr;
    }
    thp_hal_log(THP_LOG_DETAIL, "%s:alloc key memory: %p", kDecodeFn,
                static_cast<void*>(node->key));
    return node;
}

// Reads the text one line at a time, numbering lines from 1. A line ends after '\n' or at the
// end of the text; like a C string it also ends at a NUL byte.
class LineReader {
  public:
    LineReader(const char* data, size_t size) : p_(data), end_(data + size) {}

    // False at the end of the text. The line keeps its '\n'.
    bool next(std::string_view* line) {
        if (p_ >= end_) return false;
        const char* start = p_;
        const void* nl = std::memchr(p_, '\n', static_cast<size_t>(end_ - p_));
        // The position moves past the newline before the line is cut at a NUL, so bytes between
        // the NUL and the newline are dropped and the next call starts on a fresh line.
        p_ = nl ? static_cast<const char*>(nl) + 1 : end_;
        std::string_view s(start, static_cast<size_t>(p_ - start));
        size_t nul = s.find('\0');
        if (nul != std::string_view::npos) s = s.substr(0, nul);
        // Counts physical lines, including blank ones and those taken as continuations, so
        // messages match the numbering in an editor.
        ++line_no_;
        *line = s;
        return true;
    }

    int32_t line_no() const { return line_no_; }

  private:
    const char* p_;
    const char* end_;
    int32_t line_no_ = 0;
};

// The newline is not counted: 5119 bytes of content pass and 5120 are refused.
bool line_too_long(std::string_view line, int32_t line_no) {
    size_t content = line.size();
    if (content > 0 && line.back() == '\n') --content;
    if (content < kLineLimit) return false;
    thp_hal_log(THP_LOG_ERR, "%s:err error: line %d longer than %zu bytes", kDecodeFn, line_no,
                kLineLimit - 1);
    return true;
}

// Parses the elements of a brace array ("{1, 2, 3}") into node's array.
bool parse_array(config_node* node, std::string_view value) {
    // Relies on the caller having checked that the value has at least two characters and is
    // enclosed in braces; otherwise the length here would wrap around.
    std::string_view inner = value.substr(1, value.size() - 2);
    int32_t cap = kArrayStep;
    auto* arr = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * cap));
    if (arr == nullptr) return false;
    int32_t num = 0;
    for (;;) {
        size_t comma = inner.find(',');
        bool last = comma == std::string_view::npos;
        std::string_view piece = trim(last ? inner : inner.substr(0, comma));
        // An empty piece is tolerated only after the last comma: "{1, 2,}" gives two values and
        // "{}" an array of none, while "{1,,2}" is an error.
        if (piece.empty()) {
            if (!last) {
                thp_hal_log(THP_LOG_ERR, "%s:err error: has empty value in array, line: %d!",
                            kDecodeFn, node->line_no);
                std::free(arr);
                return false;
            }
        } else {
            int32_t v = 0;
            if (!parse_decimal(piece, &v)) {
                thp_hal_log(THP_LOG_ERR, "%s:err error: invalid number in array, line %d: %s",
                            kDecodeFn, node->line_no, shown(piece).c_str());
                std::free(arr);
                return false;
            }
            if (num == cap) {
                cap += kArrayStep;
                // The result goes into a separate pointer because a failed realloc leaves the old
                // block allocated, and it must still be freed.
                auto* grown = static_cast<int32_t*>(std::realloc(arr, sizeof(int32_t) * cap));
                if (grown == nullptr) {
                    std::free(arr);
                    return false;
                }
                arr = grown;
            }
            arr[num++] = v;
        }
        if (last) break;
        inner.remove_prefix(comma + 1);
    }
    // The node takes ownership only here, on success. Even an empty array is a non-null buffer,
    // which tells build_tree that the node has a value.
    node->array = arr;
    node->array_num = num;
    return true;
}

// Nodes before index linked are reached through root, and the rest stand alone. An index that is
// off by one would free a node twice or leak it. Unlinked nodes have no children yet, since
// children are attached only to nodes already in the tree.
void release_nodes(config_node* root, std::vector<config_node*>& nodes, size_t linked) {
    thp_hal_log(THP_LOG_DETAIL, "%s:===============release resource==============", kDecodeFn);
    free_config_tree(root);
    for (size_t i = linked; i < nodes.size(); ++i) free_config_tree(nodes[i]);
    nodes.clear();
}

// First pass: one node per non-empty line. False on a syntax error.
bool read_nodes(const char* data, size_t size, std::vector<config_node*>& nodes) {
    LineReader reader(data, size);
    std::string_view raw;
    while (reader.next(&raw)) {
        const int32_t line_no = reader.line_no();
        if (line_too_long(raw, line_no)) return false;
        std::string_view work = drop_comment(raw);
        // Blank and comment-only lines produce no node, so they cannot disturb the indent relation
        // between the lines around them.
        if (trim(work).empty()) continue;

        int32_t tabs = 0;
        int32_t spaces = 0;
        size_t pos = 0;
        for (; pos < work.size() && is_blank(work[pos]); ++pos) {
            if (work[pos] == '\t')
                ++tabs;
            else if (work[pos] == ' ')
                ++spaces;
        }
        // One level is a tab or four spaces, in any mixture: one tab and eight spaces give level
        // 3, while six spaces are refused.
        if (spaces % 4 != 0) {
            thp_hal_log(THP_LOG_ERR, "%s:err error indent in line %d: %s", kDecodeFn, line_no,
                        shown(raw).c_str());
            return false;
        }
        const int32_t indent = tabs + spaces / 4;
        std::string_view rest = work.substr(pos);

        // The first '=' splits the line, so later ones belong to the value. Without any '=' the
        // whole line is the key of a section.
        size_t eq = rest.find('=');
        std::string_view key = trim(eq == std::string_view::npos ? rest : rest.substr(0, eq));
        if (key.empty()) {
            thp_hal_log(THP_LOG_ERR, "%s:err error: empty key in line %d: %s", kDecodeFn, line_no,
                        shown(raw).c_str());
            return false;
        }
        // get_node splits paths at '.', so a key containing one could never be looked up.
        if (key.find('.') != std::string_view::npos || has_blank(key)) {
            thp_hal_log(THP_LOG_ERR, "%s:err error: invalid char in key, line %d: %s", kDecodeFn,
                        line_no, shown(raw).c_str());
            return false;
        }

        config_node* node = new_node(line_no, indent, key);
        if (node == nullptr) return false;
        // The node joins the list before its value is parsed, so when a later check returns false
        // the caller's release_nodes frees it with the others.
        nodes.push_back(node);
        if (eq == std::string_view::npos) continue;

        // An owned copy is needed because continuation lines are appended to it below.
        std::string value(trim(rest.substr(eq + 1)));
        if (value.empty()) {
            thp_hal_log(THP_LOG_ERR, "%s:err error: empty value in line %d: %s", kDecodeFn, line_no,
                        shown(raw).c_str());
            return false;
        }
        // The logical line as read, continuation lines included, for the messages below.
        std::string logical(raw);
        // A trailing backslash joins the next line: "{1, \" followed by "2}" becomes "{1, 2}". At
        // the end of the text the backslash is simply dropped.
        while (!value.empty() && value.back() == '\\') {
            value.pop_back();
            std::string_view more;
            if (!reader.next(&more)) break;
            if (line_too_long(more, reader.line_no())) return false;
            logical.append(more);
            // Comments are cut from continuation lines as well. The trim that follows then exposes
            // a backslash written before such a comment, so the joining goes on.
            value.append(trim_left(drop_comment(more)));
            value = std::string(trim(value));
        }
        // Checked again because a value made of a lone backslash passes the first test and becomes
        // empty in the loop.
        if (value.empty()) {
            thp_hal_log(THP_LOG_ERR, "%s:err error: empty value in line %d: %s", kDecodeFn, line_no,
                        shown(logical).c_str());
            return false;
        }
        if (value.front() != '{') {
            if (has_blank(value)) {
                thp_hal_log(THP_LOG_ERR, "%s:err error: invalid char in value, line %d: %s",
                            kDecodeFn, line_no, shown(logical).c_str());
                return false;
            }
            // A scalar is kept as text; it is converted only when get_int_config asks for it.
            node->value = dup_text(value);
            if (node->value == nullptr) return false;
            thp_hal_log(THP_LOG_DETAIL, "%s:alloc value memory: %p", kDecodeFn,
                        static_cast<void*>(node->value));
            continue;
        }
        // The size test refuses a lone "{" and gives parse_array the two characters it strips.
        if (value.size() < 2 || value.back() != '}') {
            thp_hal_log(THP_LOG_ERR, "%s:err error: array can't find '}' at end, line %d: %s",
                        kDecodeFn, line_no, shown(logical).c_str());
            return false;
        }
        if (!parse_array(node, value)) return false;
    }
    return true;
}

// Links child as the last child of parent; a key that parent already holds is refused.
bool add_child_node(config_node* parent, config_node* child) {
    // The scan for duplicates also finds the tail, so children keep the order of the file. The
    // same key under different parents is allowed. A refused child is left unlinked and stays the
    // caller's to free.
    config_node* last = nullptr;
    for (config_node* c = parent->child; c != nullptr; c = c->next) {
        if (std::strcmp(c->key, child->key) == 0) {
            thp_hal_log(THP_LOG_ERR, "%s:err error: line %d has same key with line %d, key is %s",
                        "add_child_node", child->line_no, c->line_no, shown(child->key).c_str());
            return false;
        }
        last = c;
    }
    child->parent = parent;
    child->next = nullptr;
    if (last == nullptr)
        parent->child = child;
    else
        last->next = child;
    return true;
}

// Second pass: links the nodes under a new root. On an error everything is freed.
config_node* build_tree(std::vector<config_node*>& nodes) {
    // The root's key and line number are placeholders. Lookups start at its children, so "root" is
    // not part of a path.
    config_node* root = new_node(0, 0, "root");
    if (root == nullptr) {
        release_nodes(nullptr, nodes, 0);
        return nullptr;
    }
    config_node* prev = nullptr;
    for (size_t i = 0; i < nodes.size(); ++i) {
        config_node* node = nodes[i];
        // A line without a value must open a section, meaning the next node is exactly one level
        // deeper. Looking ahead in the flat list settles this before anything is linked.
        if (node->value == nullptr && node->array == nullptr &&
            (i + 1 >= nodes.size() || nodes[i + 1]->indent != node->indent + 1)) {
            thp_hal_log(THP_LOG_ERR, "%s:err error line %d: no value and no child is not allow",
                        kDecodeFn, node->line_no);
            release_nodes(root, nodes, i);
            return nullptr;
        }
        config_node* parent = nullptr;
        if (node->indent == 0) {
            parent = root;
        } else if (prev != nullptr && node->indent == prev->indent + 1) {
            parent = prev;
        } else if (prev != nullptr && node->indent == prev->indent) {
            parent = prev->parent;
        } else if (prev != nullptr && node->indent < prev->indent) {
            // Climbs from the previous node to its ancestor at the same level and joins that one's
            // siblings. Going from level 3 to level 1 passes levels 3 and 2, stops at 1 and takes
            // its parent at level 0.
            config_node* same = prev;
            while (same != nullptr && same->indent != node->indent) same = same->parent;
            parent = same != nullptr ? same->parent : nullptr;
        }
        // Reached when the first line is indented or a line goes more than one level deeper than
        // the one before it.
        if (parent == nullptr) {
            thp_hal_log(THP_LOG_ERR, "%s:err error indent in line %d", kDecodeFn, node->line_no);
            // Index i is passed because the current node is not linked yet and must be freed with
            // the unlinked rest.
            release_nodes(root, nodes, i);
            return nullptr;
        }
        if (!add_child_node(parent, node)) {
            release_nodes(root, nodes, i);
            return nullptr;
        }
        prev = node;
    }
    // Every node now belongs to the tree; the list only drops its pointers.
    nodes.clear();
    return root;
}

}  // namespace

// Text without any entries is not an error: it yields a root without children. Null means a syntax
// error or lack of memory.
config_node* decode_config_text(const char* data, size_t size) {
    std::vector<config_node*> nodes;
    if (!read_nodes(data, size, nodes)) {
        release_nodes(nullptr, nodes, 0);
        return nullptr;
    }
    return build_tree(nodes);
}

int32_t config_default_count() {
    return g_default_cnt.load();
}
int32_t config_lookup_count() {
    return g_lookup_cnt.load();
}

extern "C" {

config_node* open_and_decode_config_file(const char* path) {
    if (path == nullptr) return nullptr;
    devseam::DevUniqueFd fd(devseam::dev_open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        thp_hal_log(THP_LOG_ERR, "%s:err open config file %s failed", kDecodeFn, path);
        return nullptr;
    }
    std::string text;
    char buf[8192];
    bool failed = false;
    for (;;) {
        ssize_t n = devseam::dev_read(fd.get(), buf, sizeof buf);
        // A read interrupted by a signal is repeated; without this it would count as a failure of
        // the file.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    fd.reset();
    // A failed read discards what was already collected, so a truncated file is not parsed as if
    // it were complete.
    if (failed) {
        thp_hal_log(THP_LOG_ERR, "%s:err open config file %s failed", kDecodeFn, path);
        return nullptr;
    }
    return decode_config_text(text.data(), text.size());
}

// Frees the node and everything below it, recursing once per level. It neither follows the node's
// own siblings nor unlinks it from a parent, so it suits a root or an unlinked node.
void free_config_tree(config_node* node) {
    if (node == nullptr) return;
    config_node* child = node->child;
    while (child != nullptr) {
        // Saved first because the child's memory is gone after the call.
        config_node* next = child->next;
        free_config_tree(child);
        child = next;
    }
    if (node->key != nullptr) {
        thp_hal_log(THP_LOG_DETAIL, "%s:free key memory: %p", kDecodeFn,
                    static_cast<void*>(node->key));
        std::free(node->key);
    }
    if (node->value != nullptr) {
        thp_hal_log(THP_LOG_DETAIL, "%s:free value memory: %p", kDecodeFn,
                    static_cast<void*>(node->value));
        std::free(node->value);
    }
    if (node->array != nullptr) {
        thp_hal_log(THP_LOG_DETAIL, "%s:free array memory: %p", kDecodeFn,
                    static_cast<void*>(node->array));
        std::free(node->array);
    }
    thp_hal_log(THP_LOG_DETAIL, "%s:free memory: %p", kDecodeFn, static_cast<void*>(node));
    std::free(node);
}

// Walks one path component per round, so "a.b" finds child "a" and then its child "b". The node
// returned still belongs to the tree and becomes invalid when the tree is freed.
config_node* get_node(config_node* node, const char* path) {
    if (node == nullptr || path == nullptr) {
        thp_hal_log(THP_LOG_ERR, "%s:err config file or config str is NULL", "get_node");
        return nullptr;
    }
    std::string_view rest(path);
    config_node* cur = node;
    for (;;) {
        size_t dot = rest.find('.');
        // Without a dot the position is npos, and substr then returns the whole remainder as the
        // last component.
        std::string_view part = rest.substr(0, dot);
        config_node* found = nullptr;
        for (config_node* c = cur->child; c != nullptr; c = c->next) {
            if (part == c->key) {
                found = c;
                break;
            }
        }
        if (found == nullptr) {
            // Logs the path from the component that failed, not the full path asked for.
            thp_hal_log(THP_LOG_ERR, "%s:err can't not find node: %.*s", "get_node",
                        static_cast<int>(rest.size()), rest.data());
            return nullptr;
        }
        cur = found;
        if (dot == std::string_view::npos) return cur;
        rest.remove_prefix(dot + 1);
    }
}

int get_int_config(config_node* node, const char* path, int def) {
    ++g_lookup_cnt;
    config_node* found = get_node(node, path);
    // A section or an array has no scalar text, so asking for it as an integer counts as a default
    // just like a missing key.
    if (found == nullptr || found->value == nullptr) {
        int32_t cnt = ++g_default_cnt;
        thp_hal_log(THP_LOG_STATE, "%s:********use_default_cnt: %d %s = %d*******", kDecodeFn, cnt,
                    path ? path : "", def);
        return def;
    }
    // Leading decimal digits convert; a text without them, or a number beyond 32 bits, keeps
    // the default.
    const char* text = found->value;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    // Returns the default without raising the default counter, which covers only missing values.
    // By contrast "0x10" converts to 0, as base 10 stops at the 'x'.
    if (end == text) return def;
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
        thp_hal_log(THP_LOG_ERR, "%s:err value of %s out of range: %s", kDecodeFn, path,
                    shown(text).c_str());
        return def;
    }
    return static_cast<int>(v);
}

// On entry *count is the number of elements expected, and the stored array must match it exactly.
// Otherwise *count becomes 0 and dest keeps its contents, so callers fill dest with defaults
// beforehand and compare the count afterwards.
void get_int_array_config(config_node* node, const char* path, int* count, int* dest) {
    ++g_lookup_cnt;
    config_node* found = get_node(node, path);
    if (found != nullptr && found->array != nullptr && count != nullptr && dest != nullptr &&
        found->array_num == *count) {
        std::memcpy(dest, found->array, sizeof(int32_t) * static_cast<size_t>(found->array_num));
        return;
    }
    if (count != nullptr) *count = 0;
    int32_t cnt = ++g_default_cnt;
    thp_hal_log(THP_LOG_STATE, "%s:********default_cnt: %d  array %s = %d*******", kDecodeFn, cnt,
                path ? path : "", dest != nullptr ? dest[0] : 0);
}

int get_default_param_cnt(void) {
    int32_t defaults = g_default_cnt.load();
    thp_hal_log(THP_LOG_ALWAYS,
                "%s:********use default_param_cnt: %d  all_default_cnt %d*******\n\n", kDecodeFn,
                defaults, g_lookup_cnt.load());
    return defaults;
}

// Silent for 0; a nonzero count is logged as a sign that the file did not supply everything asked
// for.
void check_default_param_cnt_err(int count) {
    if (count != 0)
        thp_hal_log(THP_LOG_ALWAYS,
                    "%s:******** err: use INI file, use default_param_cnt: %d *******", kDecodeFn,
                    count);
}

}  // extern "C"
