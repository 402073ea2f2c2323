/*
 * Reads a call text from left to right with one index: name, opening bracket, arguments, closing
 * bracket, then nothing but white space. The first departure from that order ends in nullopt, so
 * the caller gets a whole call or none. Numbers stay text in the argument list;
 * ParsePassThroughInt converts such a text separately.
 */
#include "simulator/PassThrough.h"

#include <cctype>
#include <charconv>

namespace QNM::Simulator {

namespace {

void SkipSpace(std::string_view text, std::size_t& i) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
}

}  // namespace

std::optional<PassThroughCall> ParsePassThroughCall(std::string_view text) {
    if (text.size() > 16384) return std::nullopt;
    PassThroughCall call;
    std::size_t i = 0;
    SkipSpace(text, i);
    while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_'))
        call.name += text[i++];
    if (call.name.empty()) return std::nullopt;
    SkipSpace(text, i);
    if (i >= text.size() || text[i] != '(') return std::nullopt;
    ++i;
    SkipSpace(text, i);
    // An empty list is accepted here alone. After a comma an argument has to follow, so F(1,)
    // fails on the empty bare word, while F("") has one empty argument.
    if (i < text.size() && text[i] == ')') {
        ++i;
    } else {
        while (true) {
            SkipSpace(text, i);
            std::string argument;
            if (i < text.size() && text[i] == '"') {
                ++i;
                bool closed = false;
                while (i < text.size()) {
                    char c = text[i++];
                    if (c == '"') {
                        closed = true;
                        break;
                    }
                    // The character after a backslash skips the quote test, so "a\"b" gives a"b,
                    // and \n gives a plain n.
                    if (c == '\\' && i < text.size()) c = text[i++];
                    argument += c;
                }
                if (!closed) return std::nullopt;
            } else {
                while (i < text.size() && text[i] != ',' && text[i] != ')' &&
                       !std::isspace(static_cast<unsigned char>(text[i])))
                    argument += text[i++];
                if (argument.empty()) return std::nullopt;
            }
            call.arguments.push_back(std::move(argument));
            SkipSpace(text, i);
            if (i < text.size() && text[i] == ',') {
                ++i;
                continue;
            }
            if (i < text.size() && text[i] == ')') {
                ++i;
                break;
            }
            return std::nullopt;
        }
    }
    SkipSpace(text, i);
    if (i != text.size()) return std::nullopt;
    return call;
}

bool ParsePassThroughInt(std::string_view text, std::int32_t& value) {
    if (text.empty()) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end test refuses trailing text: for 12x the result is false, although value is already
    // 12.
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace QNM::Simulator
