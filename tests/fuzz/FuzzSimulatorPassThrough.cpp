// Fuzz target: the simulated driver library's pass-through texts, such as
// RaiseEvent("Name", "Arguments"), as a client sends them through the pass-through method.
// What parses must parse again to the same call once written back with every argument quoted,
// and the numbers it takes are read only when wholly decimal.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "simulator/PassThrough.h"

namespace {

std::string Quoted(const std::string& argument) {
    std::string text = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '\\') text += '\\';
        text += c;
    }
    return text + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<QNM::Simulator::PassThroughCall> call =
        QNM::Simulator::ParsePassThroughCall(text);
    if (!call) return 0;
    if (call->name.empty()) std::abort();

    std::string written = call->name + "(";
    for (std::size_t i = 0; i < call->arguments.size(); ++i) {
        if (i != 0) written += ", ";
        written += Quoted(call->arguments[i]);
        std::int32_t number = 0;
        if (QNM::Simulator::ParsePassThroughInt(call->arguments[i], number) &&
            std::to_string(number).size() > call->arguments[i].size()) {
            std::abort();  // a number longer than its own text
        }
    }
    written += ")";
    if (written.size() > 16384) return 0;
    const std::optional<QNM::Simulator::PassThroughCall> again =
        QNM::Simulator::ParsePassThroughCall(written);
    if (!again || again->name != call->name || again->arguments != call->arguments) {
        std::fprintf(stderr, "written back differently: %s\n", written.c_str());
        std::abort();
    }
    return 0;
}
