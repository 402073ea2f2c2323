// Test process set-up for the support tests (private rings and data folder), and the lines the
// library channel has logged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One line of a channel: the id of the thread that wrote it and its text.
struct LoggedLine {
    std::uint32_t threadId = 0;
    std::string text;
};

// Writes a line with a fresh marker on the library channel and returns the marker.
std::string MarkLibraryLog();

// The library channel's lines logged after the marker's line, oldest first; texts without their
// time stamp, entry id, thread id and indentation.
std::vector<LoggedLine> LibraryLogLinesAfter(const std::string& marker);
