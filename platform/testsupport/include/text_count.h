// How often a text occurs in another (overlapping occurrences count): log lines, dump records.
#pragma once

#include <string>

namespace testsupport {

inline long count_of(const std::string& text, const std::string& needle) {
    long n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

}  // namespace testsupport
