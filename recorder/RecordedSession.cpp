/*
 * Turns the JSON Lines file of a session folder into a list of entries and stops at the first line
 * that breaks a rule. LoadRecordedSession takes the lines in order; IntMember, ReadValues and
 * ReadValue pull the members out of each, and FileInFolder checks the files that values name. A
 * stack of open events ties each end line to its event and gives entries their depth. A failure
 * travels up as text made by LineError, and the session is handed out only after the last line has
 * passed.
 */
#include "recorder/RecordedSession.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <array>
#include <filesystem>
#include <string_view>

#include "driver/abi/TavrixDriver.h"
#include "platform/Paths.h"
#include "recorder/FileBytes.h"
#include "recorder/SessionFormat.h"

namespace QNM::Recording {

namespace {

#define TAVRIX_RECORDING_EXPORT_NAME(number, name, params) #name,
// The names come from the exports table itself, so a new row there is known here too. More rows
// than TAVRIX_EXPORT_COUNT would not compile.
constexpr std::array<std::string_view, TAVRIX_EXPORT_COUNT> kExportNames = {
    TAVRIX_DRIVER_EXPORTS(TAVRIX_RECORDING_EXPORT_NAME)};
#undef TAVRIX_RECORDING_EXPORT_NAME

class LineError {
public:
    LineError(std::size_t line, std::string what) : m_Text(kSessionFileName) {
        m_Text += " line " + std::to_string(line) + ": " + std::move(what);
    }
    const std::string& Text() const { return m_Text; }

private:
    std::string m_Text;
};

// True only for an existing regular file. The error_code overload makes a failed lookup count as a
// missing file instead of throwing.
bool FileInFolder(const std::string& folder, const std::string& name) {
    // Only plain names below the folder: no absolute paths, no way out with "..".
    const std::filesystem::path relative(name);
    // On Windows "C:x" has a root name without being absolute, so both tests are needed.
    if (name.empty() || relative.is_absolute() || relative.has_root_name()) return false;
    // The path is compared part by part: "a..b" passes, while "x/../y" is refused although it
    // would stay inside the folder.
    for (const auto& part : relative) {
        if (part == "..") return false;
    }
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::path(folder) / relative, error);
}

// nullopt means failure, with the reason in error. A JSON null is no failure: it gives a value of
// type None, so it still takes its place in the list.
std::optional<RecordedValue> ReadValue(const rapidjson::Value& json, const std::string& folder,
                                       std::size_t line, std::string& error) {
    RecordedValue value;
    if (json.IsNull()) return value;
    if (json.IsBool()) {
        value.type = RecordedValue::Type::Flag;
        value.number = json.GetBool() ? 1 : 0;
        return value;
    }
    // Only whole numbers that fit 64 signed bits are taken; 1.5 matches no branch and ends in the
    // error at the bottom.
    if (json.IsInt64()) {
        value.type = RecordedValue::Type::Number;
        value.number = json.GetInt64();
        return value;
    }
    if (json.IsString()) {
        value.type = RecordedValue::Type::Text;
        // Taking the length from the parser keeps a text whole even when it holds a zero
        // character.
        value.text.assign(json.GetString(), json.GetStringLength());
        return value;
    }
    if (json.IsObject()) {
        const bool image = json.HasMember("image") && json["image"].IsString();
        const bool options = json.HasMember("options") && json["options"].IsString();
        // If an object has both members, "image" wins. An object with neither falls through to the
        // error below.
        if (image || options) {
            value.type = image ? RecordedValue::Type::Image : RecordedValue::Type::Options;
            value.text = json[image ? "image" : "options"].GetString();
            if (!FileInFolder(folder, value.text)) {
                error = LineError(line, std::string(image ? "image" : "option") + " file \"" +
                                            value.text + "\" is missing from the session folder")
                            .Text();
                return std::nullopt;
            }
            if (image) {
                // The layout members are optional. One that is missing or of the wrong type leaves
                // its default: a single line, "\n" and no break at the end.
                if (json.HasMember("wrap") && json["wrap"].IsInt())
                    value.layout.lineLength = json["wrap"].GetInt();
                if (json.HasMember("crlf") && json["crlf"].IsBool())
                    value.layout.crlf = json["crlf"].GetBool();
                if (json.HasMember("end") && json["end"].IsBool())
                    value.layout.finalBreak = json["end"].GetBool();
            }
            return value;
        }
    }
    error = LineError(line, "a value that is neither null, a number, a text nor a file").Text();
    return std::nullopt;
}

// A missing key counts as an empty list and succeeds. On failure the values read so far stay in
// the vector, so the caller must drop the entry.
bool ReadValues(const rapidjson::Value& object, const char* key, const std::string& folder,
                std::size_t line, std::vector<RecordedValue>& values, std::string& error) {
    if (!object.HasMember(key)) return true;
    const rapidjson::Value& array = object[key];
    if (!array.IsArray()) {
        error = LineError(line, std::string("\"") + key + "\" is not a list").Text();
        return false;
    }
    for (const auto& item : array.GetArray()) {
        auto value = ReadValue(item, folder, line, error);
        if (!value) return false;
        values.push_back(std::move(*value));
    }
    return true;
}

// Leaves value untouched when the member is missing or not an integer, so callers must look at the
// result first.
bool IntMember(const rapidjson::Value& object, const char* key, std::int64_t& value) {
    if (!object.HasMember(key) || !object[key].IsInt64()) return false;
    value = object[key].GetInt64();
    return true;
}

}  // namespace

bool IsExportName(const std::string& name) {
    for (std::string_view known : kExportNames) {
        if (known == name) return true;
    }
    return false;
}

std::string RecordedSession::PathOf(const std::string& file) const {
    return folder + Platform::kPathSeparator + Platform::NativePath(file);
}

SessionLoad LoadRecordedSession(const std::string& folder) {
    SessionLoad load;
    const std::string path = folder + Platform::kPathSeparator + kSessionFileName;
    const std::optional<std::string> bytes = ReadFileBytes(path);
    if (!bytes) {
        load.error = path + " cannot be read: no recorded session in that folder";
        return load;
    }
    const std::string& content = *bytes;
    RecordedSession session;
    session.folder = folder;
    std::vector<std::size_t> open;  // indices of the events in progress
    std::size_t start = 0;
    std::size_t line = 0;
    std::int64_t lastTime = 0;
    // A line break at the end of the file starts no further line, but an empty line in between is
    // counted and fails as not being JSON.
    while (start < content.size()) {
        ++line;
        std::size_t stop = content.find('\n', start);
        const bool cut = stop == std::string::npos;
        // Without a closing break the line runs to the end of the content. In "{}\n{}" the second
        // line starts at 3 and stops at 5; start then becomes 6 and the loop ends. Such a line is
        // still accepted if it parses; cut only changes the error text.
        if (cut) stop = content.size();
        const std::string text = content.substr(start, stop - start);
        start = stop + 1;
        rapidjson::Document json;
        json.Parse(text.c_str(), text.size());
        if (json.HasParseError() || !json.IsObject()) {
            load.error =
                LineError(line, cut ? "the line is cut off (the recording ended while "
                                      "it was written)"
                                    : std::string("not a JSON object (") +
                                          rapidjson::GetParseError_En(json.GetParseError()) + ")")
                    .Text();
            return load;
        }
        RecordedEntry entry;
        entry.line = line;
        std::int64_t seq = 0;
        if (!IntMember(json, "seq", seq) || !IntMember(json, "t", entry.time) ||
            !json.HasMember("kind") || !json["kind"].IsString()) {
            load.error = LineError(line, "\"seq\", \"t\" or \"kind\" is missing").Text();
            return load;
        }
        // Numbers must match line numbers without gaps or repeats. The end lines rely on this, as
        // they name their event by its number and are compared with its line.
        if (seq != static_cast<std::int64_t>(line)) {
            load.error = LineError(line, "out of order: it is entry " + std::to_string(seq) +
                                             " of the recording, where entry " +
                                             std::to_string(line) + " belongs")
                             .Text();
            return load;
        }
        // Equal times are fine. As lastTime starts at 0, a negative time on the first line is
        // refused as well.
        if (entry.time < lastTime) {
            load.error = LineError(line, "out of order: its time is before the line above").Text();
            return load;
        }
        lastTime = entry.time;
        // Taken before this line changes the stack: an outer event gets 0 and a call during it 1.
        // The end branch sets it again after its pop, so the end gets 0 like its event.
        entry.depth = open.size();
        const std::string kind = json["kind"].GetString();
        // A session line is accepted only here; further down the same kind ends as unknown.
        if (line == 1) {
            if (kind != kKindSession) {
                load.error = LineError(line, "the first line does not begin a session").Text();
                return load;
            }
            entry.kind = RecordedEntry::Kind::Session;
            if (json.HasMember("driver") && json["driver"].IsString())
                session.driver = json["driver"].GetString();
        } else if (kind == kKindCall) {
            entry.kind = RecordedEntry::Kind::Call;
            std::int64_t result = 0;
            if (!json.HasMember("name") || !json["name"].IsString() ||
                !IntMember(json, "result", result)) {
                load.error = LineError(line, "a call without \"name\" or \"result\"").Text();
                return load;
            }
            entry.name = json["name"].GetString();
            entry.result = static_cast<std::int32_t>(result);
            if (!IsExportName(entry.name)) {
                load.error =
                    LineError(line, "\"" + entry.name + "\" is no export of a driver").Text();
                return load;
            }
            if (!ReadValues(json, "args", folder, line, entry.args, load.error) ||
                !ReadValues(json, "out", folder, line, entry.out, load.error))
                return load;
            // Outputs are matched to arguments by position, so a list that is present and not
            // empty must have the same length.
            if (!entry.out.empty() && entry.out.size() != entry.args.size()) {
                load.error = LineError(line, "\"out\" and \"args\" differ in length").Text();
                return load;
            }
            // A later call of this export replaces the version, so the last one recorded counts.
            if (entry.name == "Tavrix_GetVersion" && entry.out.size() == 2 &&
                entry.out[0].type == RecordedValue::Type::Text)
                session.version = entry.out[0].text;
        } else if (kind == kKindEvent) {
            entry.kind = RecordedEntry::Kind::Event;
            std::int64_t code = 0;
            if (!IntMember(json, "code", code) || !IntMember(json, "arg", entry.argument)) {
                load.error = LineError(line, "an event without \"code\" or \"arg\"").Text();
                return load;
            }
            entry.code = static_cast<std::int32_t>(code);
            if (json.HasMember("text") && json["text"].IsString())
                entry.text = json["text"].GetString();
            // The entry is appended at the bottom of the loop, so the present size is the index it
            // will get.
            open.push_back(session.entries.size());
        } else if (kind == kKindEnd) {
            entry.kind = RecordedEntry::Kind::End;
            std::int64_t begun = 0;
            // The test for an empty stack must come before back(). Only the innermost open event
            // may end, so events close in reverse order of their start.
            if (!IntMember(json, "event", begun) || open.empty() ||
                session.entries[open.back()].line != static_cast<std::size_t>(begun)) {
                load.error = LineError(line,
                                       "out of order: it ends an event that is not the "
                                       "one in progress")
                                 .Text();
                return load;
            }
            // With the session at index 0, an event at 1 and a call at 2, the end gets index 3,
            // and that is stored in the event. Its "event" member must be 2, the event's line.
            session.entries[open.back()].endIndex = session.entries.size();
            open.pop_back();
            entry.depth = open.size();
        } else {
            load.error = LineError(line, "unknown kind \"" + kind + "\"").Text();
            return load;
        }
        session.entries.push_back(std::move(entry));
    }
    if (line == 0) {
        load.error = path + " is empty";
        return load;
    }
    // An event still in progress when the recording stopped ends with the file.
    for (std::size_t index : open) session.entries[index].endIndex = session.entries.size();
    // Reached only when no line failed, so a filled session means that the whole file was
    // accepted.
    load.session = std::move(session);
    return load;
}

}  // namespace QNM::Recording
