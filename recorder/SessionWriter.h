// Writes a recording on a thread of its own: the driver's and the service's threads hand over
// entries and go on at once; the thread turns them into lines of the JSON Lines file (in the
// order handed over, each flushed), writes the images and option files they carry, and leaves
// the secrets out.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "recorder/ImageText.h"

namespace QNM::Recording {

struct EntryValue {
    enum class Type { None, Number, Flag, Text, ImageText, OptionFiles };
    Type type = Type::None;
    std::int64_t number = 0;
    std::string text;       // Text; ImageText: the Base64 text; OptionFiles: the named file's path
    std::string imageName;  // ImageText: the file's name without its extension
    // OptionFiles: the named file first, then its companions, as (file name, contents).
    std::vector<std::pair<std::string, std::string>> files;
};

struct Entry {
    enum class Kind { Session, Call, Event, End };
    Kind kind = Kind::Call;
    std::int64_t time = 0;
    std::string name;  // Call: the export; Session: the driver's file
    std::vector<EntryValue> args;
    std::vector<EntryValue> out;
    std::int32_t result = 0;
    std::int32_t code = 0;            // Event
    std::int64_t argument = 0;        // Event
    std::optional<std::string> text;  // Event: the pass-through event's name
    std::int64_t event = 0;           // End: the line of its event
};

class SessionWriter {
public:
    // Creates the folder's JSON Lines file and starts the thread; Failed() tells whether the
    // file could be made.
    SessionWriter(std::string folder, std::vector<std::string> secrets);
    // Writes what is left and ends the thread.
    ~SessionWriter();
    SessionWriter(const SessionWriter&) = delete;
    SessionWriter& operator=(const SessionWriter&) = delete;

    bool Failed() const { return m_Failed; }
    const std::string& Folder() const { return m_Folder; }

    // Hands the entry over; its line number (the "seq" of its line).
    std::int64_t Add(Entry entry);

private:
    void Run();
    std::string Line(std::int64_t seq, Entry& entry);
    std::string WriteImage(const EntryValue& value, Base64Layout& layout, bool& written);
    std::string WriteOptionFiles(const EntryValue& value);

    const std::string m_Folder;
    const std::vector<std::string> m_Secrets;
    bool m_Failed = false;  // set by the constructor only

    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::deque<std::pair<std::int64_t, Entry>> m_Queue;  // m_Mutex
    std::int64_t m_LastSeq = 0;                          // m_Mutex
    bool m_Stop = false;                                 // m_Mutex

    // The writer thread's own (the constructor's until it starts the thread).
    std::ofstream m_Out;
    std::set<std::string> m_FileNames;
    // Images already written, by the hash of their bytes: the same image asked for again (in the
    // next event of the item) names the same file.
    std::multimap<std::size_t, std::string> m_ImagesByHash;
    std::map<std::string, std::string> m_OptionFolders;  // contents key -> folder
    std::thread m_Thread;
};

}  // namespace QNM::Recording
