// Configuration text of any shape: parse it, walk and read the tree, free it.
#include <log_capture.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "config_text.h"
#include "thp_log.h"

namespace {

// Parses the input into a tree, then looks nodes up again from the root by the dotted path of keys
// that leads to them. The walk loops along siblings and recurses into children, down to 64 levels,
// and the tree is freed only after the last lookup.
void walk(config_node* root, config_node* node, const std::string& prefix, int depth) {
    for (config_node* n = node; n != nullptr && depth < 64; n = n->next) {
        const std::string path = prefix.empty() ? n->key : prefix + "." + n->key;
        get_int_config(root, path.c_str(), 0);
        int count = n->array_num;
        int dest[16] = {};
        // dest holds 16 values, so an array of 17 is not read.
        if (count <= 16) get_int_array_config(root, path.c_str(), &count, dest);
        walk(root, n->child, path, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        log_stderr_set_quiet(1);
        thp_hal_log_set_level(-1);
        return true;
    }();
    (void)quiet;
    config_node* root = decode_config_text(reinterpret_cast<const char*>(data), size);
    if (root != nullptr) {
        walk(root, root->child, "", 0);
        get_int_config(root, "a.b.c", 1);
    }
    free_config_tree(root);
    return 0;
}
