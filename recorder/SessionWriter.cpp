/*
 * Queues entries from many threads and turns them into lines on one. Add numbers an entry and
 * queues it under the mutex; Run takes the whole queue at once, builds each line with Line and
 * writes it without holding the mutex. Line calls WriteImage and WriteOptionFiles, which put large
 * contents into files of their own and hand back the name to record, reusing a file already
 * written for the same contents. Their tables need no lock because the writer thread alone touches
 * them. Destruction lets the queue run empty before it joins the thread.
 */
#include "recorder/SessionWriter.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/Paths.h"
#include "recorder/FileBytes.h"
#include "recorder/ImageText.h"
#include "recorder/Secrets.h"
#include "recorder/SessionFormat.h"

namespace QNM::Recording {

namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// The size is passed along so that a text with a zero byte inside is written whole.
void WriteText(JsonWriter& json, const std::string& text) {
    json.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
}

bool WriteFile(const std::string& path, const char* data, std::size_t size) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(data, static_cast<std::streamsize>(size));
    return static_cast<bool>(file);
}

}  // namespace

SessionWriter::SessionWriter(std::string folder, std::vector<std::string> secrets)
    : m_Folder(std::move(folder)), m_Secrets(std::move(secrets)) {
    // The error is not looked at here: without the folder the open below fails, and m_Failed
    // reports that.
    std::error_code error;
    std::filesystem::create_directories(m_Folder, error);
    m_Out.open(m_Folder + Platform::kPathSeparator + kSessionFileName,
               std::ios::binary | std::ios::trunc);
    m_Failed = !m_Out;
    // Started last, because Run uses m_Out and m_Failed without a lock; both must have their final
    // state before the thread exists.
    m_Thread = std::thread([this] { Run(); });
}

SessionWriter::~SessionWriter() {
    {
        // Set under the mutex, so the change can't fall between the thread's test of m_Stop and
        // its going to sleep, where the wake-up would be lost and join would wait forever.
        std::lock_guard lock(m_Mutex);
        m_Stop = true;
    }
    m_Wake.notify_all();
    if (m_Thread.joinable()) m_Thread.join();
}

std::int64_t SessionWriter::Add(Entry entry) {
    std::int64_t seq = 0;
    {
        std::lock_guard lock(m_Mutex);
        // Numbering and queueing share one lock, so the queue's order is the order of the numbers
        // and the lines come out as 1, 2, 3 without sorting.
        seq = ++m_LastSeq;
        m_Queue.emplace_back(seq, std::move(entry));
    }
    m_Wake.notify_one();
    return seq;
}

void SessionWriter::Run() {
    std::unique_lock lock(m_Mutex);
    for (;;) {
        // A stop request alone doesn't end the loop: while entries remain, another batch is
        // written first.
        m_Wake.wait(lock, [this] { return m_Stop || !m_Queue.empty(); });
        if (m_Queue.empty()) return;  // stopped with nothing left
        std::deque<std::pair<std::int64_t, Entry>> batch;
        // Swapping leaves an empty queue behind and lets the lock go during the slow file work, so
        // threads calling Add wait only for the swap.
        batch.swap(m_Queue);
        lock.unlock();
        for (auto& [seq, entry] : batch) {
            // After a failed open the entries are still taken and dropped, which keeps the queue
            // from growing through the whole session.
            if (!m_Failed) m_Out << Line(seq, entry) << '\n';
        }
        m_Out.flush();
        lock.lock();
    }
}

// Returns the name of the file holding the image; written is false when the text can't be decoded
// or the file can't be written. The layout describes this text even when an older file is reused,
// since the same bytes may arrive with other line breaks.
std::string SessionWriter::WriteImage(const EntryValue& value, Base64Layout& layout,
                                      bool& written) {
    written = false;
    auto image = DecodeImageText(value.text);
    if (!image) return std::string();
    layout = image->layout;
    const std::string_view bytes(reinterpret_cast<const char*>(image->bytes.data()),
                                 image->bytes.size());
    const std::size_t hash = std::hash<std::string_view>{}(bytes);
    // An equal hash only picks candidates; the bytes decide. They are read back from the folder
    // because only hashes and names are kept in memory.
    for (auto [it, end] = m_ImagesByHash.equal_range(hash); it != end; ++it) {
        const auto known = ReadFileBytes(m_Folder + Platform::kPathSeparator + it->second);
        if (known && *known == bytes) {
            written = true;
            return it->second;
        }
    }
    std::string name = value.imageName + "." + ImageFileExtension(image->bytes);
    // Another image under a taken name gets a number from 2 up: item-7-Front-Bitonal.tif, then
    // item-7-Front-Bitonal-2.tif.
    for (int n = 2; m_FileNames.count(name) != 0; ++n)
        name = value.imageName + "-" + std::to_string(n) + "." + ImageFileExtension(image->bytes);
    if (!WriteFile(m_Folder + Platform::kPathSeparator + name,
                   reinterpret_cast<const char*>(image->bytes.data()), image->bytes.size()))
        return std::string();
    m_FileNames.insert(name);
    m_ImagesByHash.emplace(hash, name);
    written = true;
    return name;
}

// Needs at least one file in the value, as the first one is the name returned. The result is empty
// when a file can't be written; the set is then not remembered.
std::string SessionWriter::WriteOptionFiles(const EntryValue& value) {
    std::string key;
    // The zero bytes keep names and contents apart, so "ab" with "c" and "a" with "bc" give
    // different keys.
    for (const auto& [name, contents] : value.files) key += name + '\0' + contents + '\0';
    if (auto known = m_OptionFolders.find(key); known != m_OptionFolders.end())
        return known->second + "/" + value.files.front().first;
    // Counts the sets remembered so far: with one known, the next goes to options-2.
    const std::string folder = "options-" + std::to_string(m_OptionFolders.size() + 1);
    std::error_code error;
    std::filesystem::create_directories(m_Folder + Platform::kPathSeparator + folder, error);
    for (const auto& [name, contents] : value.files) {
        const std::string text = RedactSecrets(contents, m_Secrets);
        if (!WriteFile(
                m_Folder + Platform::kPathSeparator + folder + Platform::kPathSeparator + name,
                text.data(), text.size()))
            return std::string();
    }
    m_OptionFolders.emplace(key, folder);
    return folder + "/" + value.files.front().first;
}

// Uses the entry up: texts are moved out of it on the way, so an entry can be turned into a line
// only once.
std::string SessionWriter::Line(std::int64_t seq, Entry& entry) {
    rapidjson::StringBuffer buffer;
    JsonWriter json(buffer);
    json.StartObject();
    json.Key("seq");
    json.Int64(seq);
    json.Key("t");
    json.Int64(entry.time);
    json.Key("kind");
    auto value = [this, &json](EntryValue& item) {
        switch (item.type) {
            case EntryValue::Type::None:
                json.Null();
                return;
            case EntryValue::Type::Number:
                json.Int64(item.number);
                return;
            case EntryValue::Type::Flag:
                json.Bool(item.number != 0);
                return;
            case EntryValue::Type::Text:
                WriteText(json, RedactSecrets(std::move(item.text), m_Secrets));
                return;
            case EntryValue::Type::ImageText: {
                Base64Layout layout;
                bool written = false;
                const std::string name = WriteImage(item, layout, written);
                if (!written) {  // not Base64 in one layout: the text as it came
                    WriteText(json, item.text);
                    return;
                }
                json.StartObject();
                json.Key("image");
                WriteText(json, name);
                json.Key("wrap");
                json.Int(layout.lineLength);
                json.Key("crlf");
                json.Bool(layout.crlf);
                json.Key("end");
                json.Bool(layout.finalBreak);
                json.EndObject();
                return;
            }
            case EntryValue::Type::OptionFiles: {
                const std::string name = WriteOptionFiles(item);
                // With no file to name, the path alone is recorded, as a plain text.
                if (name.empty()) {
                    WriteText(json, RedactSecrets(std::move(item.text), m_Secrets));
                    return;
                }
                json.StartObject();
                json.Key("options");
                WriteText(json, name);
                json.Key("path");
                WriteText(json, RedactSecrets(std::move(item.text), m_Secrets));
                json.EndObject();
                return;
            }
        }
    };
    // The key "kind" is already written, so each case must write its kind as the value before any
    // further key.
    switch (entry.kind) {
        case Entry::Kind::Session:
            json.String(kKindSession);
            json.Key("format");
            json.Int(kFormatVersion);
            json.Key("driver");
            WriteText(json, entry.name);
            break;
        case Entry::Kind::Call: {
            json.String(kKindCall);
            json.Key("name");
            WriteText(json, entry.name);
            json.Key("args");
            json.StartArray();
            for (EntryValue& item : entry.args) value(item);
            json.EndArray();
            bool anyOut = false;
            // One written value is enough to record the whole list; the others become null, so
            // each value keeps its position.
            for (const EntryValue& item : entry.out)
                anyOut = anyOut || item.type != EntryValue::Type::None;
            if (anyOut) {
                json.Key("out");
                json.StartArray();
                for (EntryValue& item : entry.out) value(item);
                json.EndArray();
            }
            json.Key("result");
            json.Int(entry.result);
            break;
        }
        case Entry::Kind::Event:
            json.String(kKindEvent);
            json.Key("code");
            json.Int(entry.code);
            json.Key("arg");
            json.Int64(entry.argument);
            if (entry.text) {
                json.Key("text");
                WriteText(json, RedactSecrets(*entry.text, m_Secrets));
            }
            break;
        case Entry::Kind::End:
            json.String(kKindEnd);
            json.Key("event");
            json.Int64(entry.event);
            break;
    }
    json.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace QNM::Recording
