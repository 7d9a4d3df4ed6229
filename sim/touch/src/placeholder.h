// Empty files that stand for in-process nodes under a device root, so that existence checks and
// folder watches see a node appear and go.
#pragma once

#include <string>

namespace touchsim {

// Creates an empty file (and its folders) at the host path of system_path when a device root is
// set and nothing is there yet; returns that host path, or "" when nothing was created.
std::string create_placeholder(const std::string& system_path);
void remove_placeholder(std::string& host_path);

}  // namespace touchsim
