#include "recorder/Secrets.h"

#include "recorder/SessionFormat.h"

namespace QNM::Recording {

namespace {

// The call that silences the driver's dialogs carries the access code as its quoted argument.
constexpr std::string_view kAccessCodeCall = "SuppressAllDlgs(\"";

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
    if (what.empty()) return;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

}  // namespace

std::string RedactSecrets(std::string text, const std::vector<std::string>& secrets) {
    for (std::size_t at = text.find(kAccessCodeCall); at != std::string::npos;
         at = text.find(kAccessCodeCall, at + 1)) {
        const std::size_t begin = at + kAccessCodeCall.size();
        const std::size_t end = text.find('"', begin);
        if (end == std::string::npos) break;
        text.replace(begin, end - begin, kSecretMark);
    }
    for (const std::string& secret : secrets) ReplaceAll(text, secret, kSecretMark);
    return text;
}

bool MatchesRedacted(std::string_view recorded, std::string_view text) {
    const std::string_view mark = kSecretMark;
    std::size_t at = recorded.find(mark);
    if (at == std::string_view::npos) return recorded == text;
    // The part before the first mark must begin the text; then each following part must come
    // in order, the last one ending it.
    if (text.substr(0, at) != recorded.substr(0, at)) return false;
    std::size_t position = at;
    recorded.remove_prefix(at + mark.size());
    for (;;) {
        const std::size_t next = recorded.find(mark);
        const std::string_view piece = recorded.substr(0, next);
        if (next == std::string_view::npos) {
            return text.size() >= position + piece.size() &&
                   text.substr(text.size() - piece.size()) == piece;
        }
        const std::size_t found = text.find(piece, position);
        if (found == std::string_view::npos) return false;
        position = found + piece.size();
        recorded.remove_prefix(next + mark.size());
    }
}

}  // namespace QNM::Recording
