// The two methods that read log rings instead of the driver: the driver library's own ring
// as text, and the service's enciphered ring as Base64.
#include <cstdint>
#include <string>
#include <vector>

#include "logging/LogReading.h"
#include "logging/LogWriter.h"
#include "methods/TavrixCallMap.h"
#include "support/Base64.h"

namespace QNM::Methods {

using Util::Base64Encode;

using QNM::Logging::ServiceLog;

void TavrixCallMap::AddLogMethods() {
    m_Map["GetTavrixLogging"] = [this](rapidjson::Document&,
                                       rapidjson::Writer<rapidjson::StringBuffer>&) {
        std::string text = QNM::Logging::ReadPlainRingText(QNM::Logging::kDriverRingName);
        if (ReplaceInvalidCharacters(text))
            ServiceLog().Write("Character's replaced in Tavrix log string!");
        return text;
    };
    m_Map["GetTavrixServerLogging"] = [](rapidjson::Document&,
                                         rapidjson::Writer<rapidjson::StringBuffer>&) {
        const std::string frames = QNM::Logging::ReadServiceRingFrames();
        std::vector<std::uint8_t> bytes(frames.begin(), frames.end());
        bytes.push_back(0);
        std::string encoded;
        Base64Encode(bytes, encoded, true);
        return encoded;
    };
}

}  // namespace QNM::Methods
