// Fuzz target: the simulated driver library's option files. The input is an option file as a
// user may have edited it; it is read as the generic options and as the driver options, the
// missing defaults are added and the settings read, as the library does at start-up, and the
// text the library would save must read back as the same document.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "simulator/IniDocument.h"
#include "simulator/Options.h"

namespace {

using QNM::Simulator::IniDocument;

bool Same(const IniDocument& a, const IniDocument& b) {
    if (a.Sections().size() != b.Sections().size()) return false;
    for (std::size_t i = 0; i < a.Sections().size(); ++i) {
        if (a.Sections()[i].name != b.Sections()[i].name) return false;
        if (a.Sections()[i].entries != b.Sections()[i].entries) return false;
    }
    return true;
}

void CheckSavedTextReadsBack(const IniDocument& document) {
    const IniDocument again = IniDocument::Parse(document.Text());
    if (!Same(document, again)) {
        std::fprintf(stderr, "saved text reads back differently:\n%s\n", document.Text().c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    IniDocument generic = IniDocument::Parse(text);
    IniDocument driver = IniDocument::Parse(text);
    CheckSavedTextReadsBack(generic);
    QNM::Simulator::AddGenericDefaults(generic);
    QNM::Simulator::AddDriverDefaults(driver);
    CheckSavedTextReadsBack(generic);
    CheckSavedTextReadsBack(driver);

    const QNM::Simulator::Scenario scenario = QNM::Simulator::ReadScenario(generic);
    if (scenario.hopperItems < -1 || scenario.feedRate < 0 || scenario.jamAfterItems < -1 ||
        scenario.doubleFeedAfterItems < -1 || !(scenario.iqaFailurePercent >= 0.0) ||
        !(scenario.iqaFailurePercent <= 100.0) || !(scenario.micrRejectPercent >= 0.0) ||
        !(scenario.micrRejectPercent <= 100.0)) {
        std::abort();
    }
    const QNM::Simulator::DriverSettings settings =
        QNM::Simulator::ReadDriverSettings(driver, generic);
    if (settings.pocketCount < 1 || settings.pocketCount > 32 || settings.defaultPocket < 1 ||
        settings.defaultPocket > settings.pocketCount || settings.rejectPocket < 0 ||
        settings.rejectPocket > settings.pocketCount) {
        std::abort();
    }
    return 0;
}
