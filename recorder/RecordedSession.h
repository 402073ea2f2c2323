// A recorded session read back from its folder and checked line by line: every line whole JSON
// in order, every event ended, every file it names present. The replay and tavrix-replay-info
// read recordings through this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recorder/ImageText.h"

namespace QNM::Recording {

struct RecordedValue {
    enum class Type { None, Number, Flag, Text, Image, Options };
    Type type = Type::None;
    std::int64_t number = 0;  // Number, Flag
    std::string text;         // Text; the file's name inside the folder for Image and Options
    Base64Layout layout;      // Image
};

struct RecordedEntry {
    enum class Kind { Session, Call, Event, End };
    Kind kind = Kind::Call;
    std::size_t line = 0;   // in the JSON Lines file, from 1
    std::int64_t time = 0;  // microseconds since the recording began
    std::size_t depth = 0;  // how many events were in progress around it
    // Call
    std::string name;
    std::vector<RecordedValue> args;
    std::vector<RecordedValue> out;  // empty, or one per argument
    std::int32_t result = 0;
    // Event
    std::int32_t code = 0;
    std::int64_t argument = 0;
    std::optional<std::string> text;  // the pass-through event's name
    std::size_t endIndex = 0;         // index of its end entry
};

struct RecordedSession {
    std::string folder;
    std::string driver;   // the recorded driver library's file
    std::string version;  // its version text, as far as the recording saw it
    std::vector<RecordedEntry> entries;

    // The full path of a file of the folder.
    std::string PathOf(const std::string& file) const;
};

struct SessionLoad {
    std::optional<RecordedSession> session;
    std::string error;  // "<file> line N: what is wrong" when session is empty
};

// Reads and checks the recording in `folder`.
SessionLoad LoadRecordedSession(const std::string& folder);

// Whether an export of that name exists.
bool IsExportName(const std::string& name);

}  // namespace QNM::Recording
