/*
 * Converts between JSON text and RapidJSON documents. ParseJsonText hands a ParseRun to
 * Document::Populate; the run drives the reader, whose events pass through NestingLimiter into the
 * document, so the depth is checked while the tree is being built. WriteJsonText goes the other
 * way and sends a value's events to a compact writer.
 */
#include "jsonrpc/JsonText.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace QNM::JsonRpc {

namespace {

// Forwards every parse event to the document and fails the parse when arrays and objects
// nest deeper than the limit.
class NestingLimiter {
public:
    explicit NestingLimiter(rapidjson::Document& document) : m_Document(document) {}

    bool Null() { return m_Document.Null(); }
    bool Bool(bool b) { return m_Document.Bool(b); }
    bool Int(int i) { return m_Document.Int(i); }
    bool Uint(unsigned u) { return m_Document.Uint(u); }
    bool Int64(int64_t i) { return m_Document.Int64(i); }
    bool Uint64(uint64_t u) { return m_Document.Uint64(u); }
    bool Double(double d) { return m_Document.Double(d); }
    // The reader calls this only when numbers are parsed as strings, a flag ParseRun does not set,
    // but its templates need the member to compile.
    bool RawNumber(const char* str, rapidjson::SizeType length, bool copy) {
        return m_Document.RawNumber(str, length, copy);
    }
    bool String(const char* str, rapidjson::SizeType length, bool copy) {
        return m_Document.String(str, length, copy);
    }
    bool StartObject() { return Enter() && m_Document.StartObject(); }
    bool Key(const char* str, rapidjson::SizeType length, bool copy) {
        return m_Document.Key(str, length, copy);
    }
    bool EndObject(rapidjson::SizeType count) {
        --m_Depth;
        return m_Document.EndObject(count);
    }
    bool StartArray() { return Enter() && m_Document.StartArray(); }
    bool EndArray(rapidjson::SizeType count) {
        --m_Depth;
        return m_Document.EndArray(count);
    }

private:
    // The depth is raised before the comparison, so the 256th open level passes and the 257th
    // returns false, which makes the reader stop with an error. Closing a level lowers the depth
    // again: [[],[]] peaks at 2, not 3.
    bool Enter() { return ++m_Depth <= kMaxJsonNesting; }

    rapidjson::Document& m_Document;
    std::size_t m_Depth = 0;
};

// Runs the parser for Document::Populate, which takes the root off the document's stack.
struct ParseRun {
    const std::string& text;
    bool succeeded = false;

    bool operator()(rapidjson::Document& document) {
        rapidjson::MemoryStream stream(text.data(), text.size());
        rapidjson::Reader reader;
        NestingLimiter limiter(document);
        // kParseStopWhenDoneFlag is left out on purpose of the whole-text rule: with it, {} x
        // would be accepted after the first value.
        constexpr unsigned kFlags =
            rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag;
        succeeded = !reader.Parse<kFlags>(stream, limiter).IsError();
        return succeeded;
    }
};

}  // namespace

bool ParseJsonText(const std::string& text, rapidjson::Document& document) {
    // A NUL byte would end the stream early and hide what follows it.
    if (text.find('\0') != std::string::npos) return false;
    ParseRun run{text};
    // Populate returns the document and not the outcome, so the result is read from run, which it
    // takes by reference. When the run returns false, Populate leaves the root as it was.
    document.Populate(run);
    return run.succeeded;
}

std::string WriteJsonText(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace QNM::JsonRpc
