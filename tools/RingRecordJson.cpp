/*
 * Turns ring records into self-contained JSON objects. RingJsonLinesAfter walks the slots and
 * hands each record to RecordJson, which gets the text from the logger, tests it with
 * CleanTextFault and formats the time with LocalRfc3339. A failure does not end the walk: it
 * becomes the error text of that one record. The object is written only after text, time and error
 * are settled, since the later members depend on them.
 */
#include "tools/RingRecordJson.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>

#include "logging/LogReading.h"
#include "logging/RingLayout.h"
#include "platform/Clock.h"
#include "tools/CleanText.h"

namespace QNM::Tools {

namespace {

using namespace QNM::Logging;

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, so that a leap day is the last day of its year; January and
    // February belong to the year before. 1970-01-01 becomes year 1969, era 4, year of era 369,
    // day of year 306 and day of era 135080, and 4 * 146097 + 135080 - 719468 = 0.
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// The text with every byte that is not printable ASCII shown as "?", for a text that is not
// clean UTF-8: the line stays valid JSON and shows what can be read.
std::string AsciiOnly(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte >= 0x7F) c = '?';
    }
    return out;
}

}  // namespace

bool LocalRfc3339(std::int64_t time100ns, std::string& out) {
    if (time100ns < 0) return false;
    const std::int64_t seconds = time100ns / 10000000;
    const auto milliseconds = static_cast<int>((time100ns / 10000) % 1000);
    Platform::LocalTime local;
    // Only whole seconds are converted, so that the offset below comes out without a fraction; the
    // milliseconds are printed from their own variable. `out` keeps its old value on failure.
    if (!Platform::ToLocalTime(seconds * 10000000, local)) return false;
    // The local offset: the local fields read as if they were UTC, less the moment itself.
    const std::int64_t localAsUtc = DaysFromCivil(local.year, static_cast<unsigned>(local.month),
                                                  static_cast<unsigned>(local.day)) *
                                        86400 +
                                    local.hour * 3600 + local.minute * 60 + local.second;
    // Local 05:01:02 at the moment 04:01:02 UTC gives 3600 / 60 = 60 minutes, printed as +01:00.
    // An offset of -210 is split by its magnitude into 03 and 30, so the minus sign appears once:
    // -03:30.
    const std::int64_t offsetMinutes = (localAsUtc - seconds) / 60;
    const char sign = offsetMinutes < 0 ? '-' : '+';
    const std::int64_t magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", local.year,
                  local.month, local.day, local.hour, local.minute, local.second, milliseconds,
                  sign, static_cast<int>(magnitude / 60), static_cast<int>(magnitude % 60));
    out = text;
    return true;
}

std::string RecordJson(const MemoryLogger& logger, const unsigned char* record,
                       const std::string& ring) {
    const std::int64_t time = Ring::LoadI64(record + Ring::kTimeOffset);
    std::string text;
    std::string error;
    if (!logger.RecordText(record, text)) {
        error = "the record's text cannot be deciphered with the key file used";
    } else if (const std::string fault = CleanTextFault(text); !fault.empty()) {
        error = "the record's text is not UTF-8 text (" + fault +
                "); a record enciphered with another key reads so";
        // One byte is replaced by one "?", so the byte position named in the fault still fits the
        // text that is shown.
        text = AsciiOnly(text);
    }
    std::string stamp;
    if (!LocalRfc3339(time, stamp)) {
        // A fault of the text keeps its place: a record with both faults reports the text, and its
        // null time shows the other.
        if (error.empty()) error = "the record's time cannot be shown";
        stamp.clear();
    }

    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("time");
    if (stamp.empty()) {
        writer.Null();
    } else {
        writer.String(stamp.c_str(), static_cast<rapidjson::SizeType>(stamp.size()));
    }
    writer.Key("entry");
    writer.Uint(Ring::LoadU32(record + Ring::kEntryIdOffset));
    writer.Key("thread");
    writer.Uint(Ring::LoadU32(record + Ring::kThreadIdOffset));
    writer.Key("depth");
    writer.Uint(Ring::LoadU16(record + Ring::kDepthOffset));
    writer.Key("text");
    writer.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
    writer.Key("ring");
    const std::string ringName = AsciiOnly(ring);
    writer.String(ringName.c_str(), static_cast<rapidjson::SizeType>(ringName.size()));
    if (!error.empty()) {
        writer.Key("error");
        writer.String(error.c_str(), static_cast<rapidjson::SizeType>(error.size()));
    }
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::vector<std::string> RingJsonLinesAfter(const MemoryLogger& logger, std::uint32_t from,
                                            std::uint32_t to, const std::string& ring) {
    std::vector<std::string> lines;
    ForEachRecordAfter(logger, from, to, [&](const unsigned char* record) {
        lines.push_back(RecordJson(logger, record, ring));
    });
    return lines;
}

}  // namespace QNM::Tools
