// Test process set-up for the driver tests (private rings and data folder), and the lines
// the service channel has logged so far.
#pragma once

#include <string>
#include <vector>

// The service ring's lines, oldest first, deciphered, without their line ends.
std::vector<std::string> ServiceLogLines();

// Lines logged after `before` lines (as counted by an earlier ServiceLogLines().size()).
std::vector<std::string> ServiceLogLinesSince(std::size_t before);

// Whether any line contains `text`.
bool AnyLineContains(const std::vector<std::string>& lines, const std::string& text);
