#pragma once

#include <string>
#include <vector>

// Runs a program from an argument vector (no shell) and waits; throws std::runtime_error naming it
// when it cannot start or ends with an error (the namespace set-ups need root and iproute2).
void RunCommand(const std::vector<std::string>& argv);
