// The touch configuration file: an indented tree of sections and key=value lines whose values
// are decimal integers or brace-enclosed integer arrays. The file is parsed once into a tree of
// config_node, read by dotted paths ("threshold1.filter_noise") and freed again.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct config_node {
    int32_t line_no;    // line that defined the node (from 1); 0 for the root
    int32_t indent;     // indent level
    char* key;          // owned
    char* value;        // owned value text, or NULL
    int32_t* array;     // owned array of an array value, or NULL
    int32_t array_num;  // element count of the array
    struct config_node* parent;
    struct config_node* next;   // next sibling, in file order
    struct config_node* child;  // first child
};

// Parses the file at a system path (read through the device seam). Returns the root node
// (key "root") or NULL when the file cannot be read or has a syntax error.
struct config_node* open_and_decode_config_file(const char* path);

// Frees a node, its children and everything they own.
void free_config_tree(struct config_node* node);

// Finds a node by dotted path below the given node; NULL when a component is missing.
struct config_node* get_node(struct config_node* node, const char* path);

// The integer value at path, or def when the node is missing or has no value text (counted as a
// default) or when its text does not convert (not counted).
int get_int_config(struct config_node* node, const char* path, int def);

// Copies the array at path into dest when it holds exactly *count elements; otherwise sets
// *count to 0, counts a default and leaves dest unchanged.
void get_int_array_config(struct config_node* node, const char* path, int* count, int* dest);

// The number of defaults used so far (process-wide), logged with the number of lookups.
int get_default_param_cnt(void);

// Logs an error line when count (the defaults used) is not zero.
void check_default_param_cnt_err(int count);

#ifdef __cplusplus
}
#endif
