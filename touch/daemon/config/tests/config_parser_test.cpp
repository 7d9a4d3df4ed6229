/*
 * Checks the configuration parser and its lookup functions against small texts built in memory,
 * plus one file read through a temporary device root. A text goes through parse() into a node
 * tree, and describe() flattens the tree into one string that a table of cases compares, unless
 * the case expects a logged refusal. The lookup tests read counters that no test resets, so their
 * expectations are relative to values read just before. Trees have to be freed by the test, and a
 * LogSink has to be created before the call whose lines it should hold.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "config_text.h"
#include "temp_device_root.h"
#include "test_support.h"
#include "thp_config.h"

namespace {

// "key=value", "key{1,2}" or "key(children)", siblings joined by commas.
std::string describe(const config_node* first) {
    // Value, array and child are tested separately because a node can have more than one of them:
    // a value with a nested key prints as a=1(b=2). Siblings are walked in the loop, children by
    // recursion.
    std::string out;
    for (const config_node* n = first; n != nullptr; n = n->next) {
        if (!out.empty()) out += ",";
        out += n->key;
        if (n->value != nullptr) out += std::string("=") + n->value;
        // An empty array still has a non-null pointer, with array_num 0, and prints as a{}. That
        // sets it apart from a node without an array.
        if (n->array != nullptr) {
            out += "{";
            for (int i = 0; i < n->array_num; ++i)
                out += (i ? "," : "") + std::to_string(n->array[i]);
            out += "}";
        }
        if (n->child != nullptr) out += "(" + describe(n->child) + ")";
    }
    return out;
}

// The length is passed separately, so the text may hold any byte. Null means the text was refused;
// otherwise the caller owns the tree and ends it with free_config_tree.
config_node* parse(const std::string& text) {
    return decode_config_text(text.data(), text.size());
}

struct TreeCase {
    const char* name;
    std::string text;
    std::string tree;   // expected tree, or "" when the file must be refused
    std::string error;  // part of the error line when refused
};

// googletest finds this overload by argument type and prints the name instead of a byte dump of
// the struct.
void PrintTo(const TreeCase& c, std::ostream* os) {
    *os << c.name;
}

class ConfigTreeTest : public ::testing::TestWithParam<TreeCase> {};

TEST_P(ConfigTreeTest, ParsesOrRefuses) {
    const TreeCase& c = GetParam();
    LogSink log;
    config_node* root = parse(c.text);
    // A text without any node would also be described as an empty string, so such a text can't be
    // listed as an accepted case.
    if (c.tree.empty()) {
        EXPECT_EQ(root, nullptr);
        EXPECT_TRUE(log.contains(c.error)) << log.text();
        // Null when the case passes. If the text was accepted after all, the failed expectation
        // above didn't stop the test, and the tree is released here.
        free_config_tree(root);
        return;
    }
    ASSERT_NE(root, nullptr) << log.text();
    // The parser adds this node itself; top-level entries of the text are its children.
    EXPECT_STREQ(root->key, "root");
    EXPECT_EQ(root->value, nullptr);
    EXPECT_EQ(describe(root->child), c.tree);
    for (const config_node* n = root->child; n != nullptr; n = n->next) EXPECT_EQ(n->parent, root);
    free_config_tree(root);
}

// 5 characters, 5200 blanks and 2 more characters make 5207 bytes before the newline, above the
// 5119 allowed. Apart from its length the line is an ordinary one-element array.
const std::string kLongLine = "a = {" + std::string(5200, ' ') + "1}\n";

INSTANTIATE_TEST_SUITE_P(
        Texts, ConfigTreeTest,
        ::testing::Values(
                TreeCase{"sections_values_arrays", "s\n    a = 1\n    b = {1, -2, 3}\nc = x7\n",
                         "s(a=1,b{1,-2,3}),c=x7", ""},
                TreeCase{"two_space_indent", "s\n  a = 1\n", "",
                         "err error indent in line 2:   a = 1"},
                // Bytes of a damaged file reach the log escaped.
                TreeCase{"binary_key_is_escaped", std::string("a b\x01\xff = 1\n"), "",
                         "invalid char in key, line 1: a b\\x01\\xff = 1"},
                TreeCase{"escape_sequence_in_value", "a = 1 \x1b[2J\n", "",
                         "invalid char in value, line 1: a = 1 \\x1b[2J"},
                TreeCase{"tab_equals_four_spaces", "s\n\ta = 1\n    b = 2\n", "s(a=1,b=2)", ""},
                TreeCase{"tab_plus_four_spaces_is_level_two", "s\n\tt\n\t    a = 1\n", "s(t(a=1))",
                         ""},
                TreeCase{"trailing_comma", "a = {1, 2,}\n", "a{1,2}", ""},
                TreeCase{"empty_array", "a = { }\n", "a{}", ""},
                TreeCase{"empty_element_in_middle", "x = 1\na = {1,,2}\n", "",
                         "err error: has empty value in array, line: 2!"},
                TreeCase{"invalid_array_element", "a = {1, 0x10}\n", "",
                         "err error: invalid number in array, line 1"},
                TreeCase{"array_without_closing_brace", "a = {1, 2\n", "",
                         "err error: array can't find '}' at end, line 1"},
                TreeCase{"section_followed_by_sibling", "s\nt\n    a = 1\n", "",
                         "err error line 1: no value and no child is not allow"},
                TreeCase{"section_followed_by_two_levels", "s\n        a = 1\n", "",
                         "err error line 1: no value and no child"},
                TreeCase{"section_at_end", "a = 1\ns\n", "",
                         "err error line 2: no value and no child"},
                TreeCase{"value_followed_by_two_levels", "s\n    a = 1\n            b = 2\n", "",
                         "err error indent in line 3"},
                TreeCase{"indented_first_node", "    a = 1\n", "", "err error indent in line 1"},
                TreeCase{"value_with_child", "a = 1\n    b = 2\n", "a=1(b=2)", ""},
                TreeCase{"dedent_two_levels", "s\n    t\n        a = 1\nu = 2\n", "s(t(a=1)),u=2",
                         ""},
                TreeCase{"dedent_one_level", "s\n    t\n        a = 1\n    b = 2\n",
                         "s(t(a=1),b=2)", ""},
                TreeCase{"duplicate_key", "s\n    a = 1\n    b = 2\n    a = 3\n", "",
                         "err error: line 4 has same key with line 2, key is a"},
                TreeCase{"same_key_other_section", "s\n    a = 1\nt\n    a = 2\n", "s(a=1),t(a=2)",
                         ""},
                TreeCase{"duplicate_section", "s\n    a = 1\ns\n    b = 2\n", "",
                         "line 3 has same key with line 1, key is s"},
                TreeCase{"non_numeric_value_kept", "a = abc\n", "a=abc", ""},
                TreeCase{"comments_blank_lines_crlf",
                         "# head\r\n\r\n  \t\r\ns # sec\r\n    a = 5 # five\r\n", "s(a=5)", ""},
                TreeCase{"continuation", "a = {1, 2, \\\n        3, \\\n  4} # end\nb = 7\n",
                         "a{1,2,3,4},b=7", ""},
                TreeCase{"continuation_counts_lines", "a = {1, \\\n 2}\ns\n", "",
                         "err error line 3: no value"},
                TreeCase{"continuation_at_end_of_file", "a = 12\\", "a=12", ""},
                TreeCase{"dot_in_key", "a.b = 1\n", "",
                         "err error: invalid char in key, line 1: a.b = 1"},
                TreeCase{"blank_in_key", "a b = 1\n", "", "err error: invalid char in key, line 1"},
                TreeCase{"empty_key", "= 1\n", "", "err error: empty key in line 1"},
                TreeCase{"empty_value", "a = # none\n", "", "err error: empty value in line 1"},
                TreeCase{"blank_in_value", "a = 1 2\n", "",
                         "err error: invalid char in value, line 1: a = 1 2"},
                TreeCase{"line_too_long", kLongLine, "",
                         "err error: line 1 longer than 5119 bytes"}),
        [](const ::testing::TestParamInfo<TreeCase>& param_info) {
            // This becomes part of the test's name, where googletest takes only letters, digits
            // and underscores and refuses duplicates.
            return std::string(param_info.param.name);
        });

TEST(ConfigTree, ArrayGrowsPastItsFirstAllocation) {
    std::string text = "a = {";
    // Element i is i * 3, so a lost or shifted element shows as a wrong product: index 99 must
    // give 297 and index 249 must give 747. The last element closes the brace instead of adding a
    // comma.
    for (int i = 0; i < 250; ++i) text += std::to_string(i * 3) + (i + 1 < 250 ? ", " : "}\n");
    config_node* root = parse(text);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->child->array_num, 250);
    EXPECT_EQ(root->child->array[0], 0);
    EXPECT_EQ(root->child->array[99], 297);
    EXPECT_EQ(root->child->array[100], 300);
    EXPECT_EQ(root->child->array[249], 747);
    free_config_tree(root);
}

TEST(ConfigTree, LinksParentsAndKeepsLineNumbers) {
    config_node* root = parse("# c\ns\n    t\n        a = 1\n    b = 2\n");
    ASSERT_NE(root, nullptr);
    config_node* a = get_node(root, "s.t.a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->line_no, 4);
    EXPECT_EQ(a->indent, 2);
    EXPECT_STREQ(a->parent->key, "t");
    EXPECT_STREQ(a->parent->parent->key, "s");
    EXPECT_EQ(get_node(root, "s.b")->line_no, 5);
    free_config_tree(root);
}

TEST(ConfigFile, ReadsThroughTheDeviceRootAndReportsMissingFiles) {
    testsupport::TempDeviceRoot root(false);
    root.write_file("/odm/firmware/t.cfg", "s\n    a = 4\n");
    LogSink log;
    config_node* tree = open_and_decode_config_file("/odm/firmware/t.cfg");
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(describe(tree->child), "s(a=4)");
    free_config_tree(tree);
    EXPECT_EQ(open_and_decode_config_file("/odm/firmware/none.cfg"), nullptr);
    EXPECT_TRUE(log.contains(
            "open_and_decode_config_file:err open config file /odm/firmware/none.cfg failed"));
}

TEST(ConfigTree, FreeLogsEachOwnedPiece) {
    config_node* root = parse("a = 1\nb = {1}\n");
    ASSERT_NE(root, nullptr);
    // Created after the parse so that only lines from freeing are counted. There are three nodes,
    // root, a and b, each with its own key; only a has a value and only b an array.
    LogSink log;
    free_config_tree(root);
    EXPECT_EQ(log.count_containing(":free memory: "), 3u);
    EXPECT_EQ(log.count_containing(":free key memory: "), 3u);
    EXPECT_EQ(log.count_containing(":free value memory: "), 1u);
    EXPECT_EQ(log.count_containing(":free array memory: "), 1u);
}

class ConfigLookupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ =
                parse("s\n    t\n        n = 42\n        neg = -7\n        text = abc\n        "
                      "lead = 12abc\n"
                      "        big = 99999999999\n        arr = {1, 2, 3, 4, 5}\n    sec_only\n    "
                      "    x = 1\n");
        // A fatal failure here skips the test body, but TearDown still runs, then with a null
        // root_.
        ASSERT_NE(root_, nullptr);
    }
    void TearDown() override { free_config_tree(root_); }
    config_node* root_ = nullptr;
};

TEST_F(ConfigLookupTest, FindsNodesByDottedPath) {
    LogSink log;
    EXPECT_EQ(get_node(root_, "s.t.n")->line_no, 3);
    // The search stops at the first part it can't find, and the log names the path from there on:
    // s and t are found, so missing.deeper is left.
    EXPECT_EQ(get_node(root_, "s.t.missing.deeper"), nullptr);
    EXPECT_TRUE(log.contains("get_node:err can't not find node: missing.deeper"));
    EXPECT_EQ(get_node(root_, "n"), nullptr);  // only below the given node
    EXPECT_EQ(get_node(nullptr, "s"), nullptr);
    EXPECT_EQ(get_node(root_, nullptr), nullptr);
    EXPECT_EQ(log.count_containing("get_node:err config file or config str is NULL"), 2u);
}

TEST_F(ConfigLookupTest, IntegersCountDefaultsOnlyForMissingValues) {
    struct Case {
        const char* path;
        int def;
        int expected;
        int counted;
    };
    // The default counter rises only where the node or its value is absent, as for nope, the
    // section s.t and the array arr. The text abc and the number 99999999999, too large for 32
    // bits, also return the default but aren't counted, while 12abc yields its leading 12.
    const Case cases[] = {
            {"s.t.n", 1, 42, 0},    {"s.t.neg", 1, -7, 0}, {"s.t.text", 5, 5, 0},
            {"s.t.lead", 5, 12, 0}, {"s.t.big", 5, 5, 0},  {"s.t.nope", 9, 9, 1},
            {"s.t", 8, 8, 1},       {"s.t.arr", 6, 6, 1},
    };
    for (const Case& c : cases) {
        const int32_t defaults = config_default_count();
        const int32_t lookups = config_lookup_count();
        EXPECT_EQ(get_int_config(root_, c.path, c.def), c.expected) << c.path;
        EXPECT_EQ(config_default_count() - defaults, c.counted) << c.path;
        EXPECT_EQ(config_lookup_count() - lookups, 1) << c.path;
    }
    LogSink log;
    const int32_t before = config_default_count();
    get_int_config(root_, "s.t.nope", 77);
    // The number in the line includes this lookup, hence before + 1. The line starts with
    // open_and_decode_config_file although get_int_config was called.
    EXPECT_TRUE(log.contains("open_and_decode_config_file:********use_default_cnt: " +
                             std::to_string(before + 1) + " s.t.nope = 77*******"))
            << log.text();
}

TEST_F(ConfigLookupTest, ArraysCopyOnlyAnExactCount) {
    int dest[5] = {9, 9, 9, 9, 9};
    // On entry the number of elements expected, on return the number copied, or 0 when the array
    // has another length. Four against the five in the text copies nothing, not even the first
    // four, so dest keeps its 9s.
    int count = 4;
    LogSink log;
    const int32_t before = config_default_count();
    get_int_array_config(root_, "s.t.arr", &count, dest);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(dest[0], 9);
    EXPECT_EQ(dest[4], 9);
    EXPECT_EQ(config_default_count(), before + 1);
    EXPECT_TRUE(log.contains("********default_cnt: " + std::to_string(before + 1) +
                             "  array s.t.arr = 9*******"));

    count = 5;
    get_int_array_config(root_, "s.t.arr", &count, dest);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(dest[0], 1);
    EXPECT_EQ(dest[4], 5);
    EXPECT_EQ(config_default_count(), before + 1);

    count = 1;
    get_int_array_config(root_, "s.t.n", &count, dest);  // a value, not an array
    // dest[0] still holds the 1 from the copy before, so the refused call left it alone.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(dest[0], 1);
}

TEST_F(ConfigLookupTest, CountersAreReported) {
    get_int_config(root_, "s.t.nope", 0);
    LogSink log;
    const int defaults = get_default_param_cnt();
    EXPECT_EQ(defaults, config_default_count());
    EXPECT_TRUE(log.contains("open_and_decode_config_file:********use default_param_cnt: " +
                             std::to_string(defaults) + "  all_default_cnt " +
                             std::to_string(config_lookup_count()) + "*******"));
    // The call with 0 comes first: the sink keeps its lines, so after the call with 3 the absence
    // could no longer be checked.
    check_default_param_cnt_err(0);
    EXPECT_FALSE(log.contains("err: use INI file"));
    check_default_param_cnt_err(3);
    EXPECT_TRUE(log.contains("******** err: use INI file, use default_param_cnt: 3 *******"));
}

}  // namespace
