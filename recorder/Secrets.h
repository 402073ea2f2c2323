// What a recording leaves out: the access code of the driver's dialog-suppression call, and every
// text the recording settings list as secret. Both become kSecretMark; the replay takes a mark
// in a recorded text to stand for any text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace QNM::Recording {

// `text` with the secrets replaced by the mark.
std::string RedactSecrets(std::string text, const std::vector<std::string>& secrets);

// Whether `text` is `recorded` with any text in place of each mark.
bool MatchesRedacted(std::string_view recorded, std::string_view text);

}  // namespace QNM::Recording
