// The compact JSON writer that event requests are built with: RapidJSON's writer
// appending straight into the std::string that is later sent, with a fast text path.
#pragma once

#include <rapidjson/writer.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace QNM::Driver {

// Output stream of the writer: appends to a caller-owned string (no intermediate buffer).
class EventTextStream {
public:
    using Ch = char;
    explicit EventTextStream(std::string& text) : m_Text(&text) {}
    void Put(char c) { m_Text->push_back(c); }
    void Flush() {}
    std::string& Text() { return *m_Text; }

private:
    std::string* m_Text;  // owned by the caller, used by one thread
};

// Appends text as a JSON string (quotes included), escaped byte for byte as RapidJSON's
// writer escapes it: the short forms \b \t \n \f \r, \u00XX for other control bytes,
// \" and \\; every other byte (UTF-8 included) unchanged.
void AppendJsonString(std::string& out, std::string_view text);

// A RapidJSON writer over EventTextStream. Value() writes a text value with the same bytes
// as String(), through AppendJsonString, which copies long runs (Base64 images) at once.
class EventWriter : public rapidjson::Writer<EventTextStream> {
public:
    explicit EventWriter(EventTextStream& stream) : rapidjson::Writer<EventTextStream>(stream) {}

    bool Key(std::string_view key) {
        return rapidjson::Writer<EventTextStream>::Key(
            key.data(), static_cast<rapidjson::SizeType>(key.size()));
    }
    bool Value(std::string_view text);
    bool Value(std::int32_t number) { return Int(number); }

    EventTextStream& Stream() { return *os_; }
};

}  // namespace QNM::Driver
