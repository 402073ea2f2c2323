// The 94 exports of the recording library: each forwards its call unchanged to the real driver
// and records it once it has returned. Tavrix_SetMsgWindow hands the driver the recorder's relay
// window instead of the service's; Tavrix_DLLShutDown ends the session's recording.
#include "recorder/CallArguments.h"
#include "recorder/InterposedExports.h"
#include "recorder/Recorder.h"

namespace QNM::Recording {
namespace {

template <int Number, class Fn, class... A>
std::int32_t Forward(const char* name, A... arguments) {
    Recorder& recorder = Recorder::Instance();
    const auto real = reinterpret_cast<Fn>(recorder.Function(Number));
    if (real == nullptr) return kNoDriver;
    std::int32_t result = 0;
    recorder.BeginCall();
    if constexpr (Number == 1) {  // Tavrix_SetMsgWindow(window, message)
        const auto& [window, message] = std::tuple<A...>(arguments...);
        result = real(recorder.RelayWindow(window, message), message);
    } else {
        result = real(arguments...);
    }
    recorder.RecordCall(name, ViewArguments(arguments...), result);
    if constexpr (Number == 6) recorder.EndSession();  // Tavrix_DLLShutDown
    return result;
}

}  // namespace
}  // namespace QNM::Recording

#define TAVRIX_INTERPOSE(number, name, ...) \
    QNM::Recording::Forward<number, name##_fn>(#name __VA_OPT__(, ) __VA_ARGS__)
TAVRIX_DEFINE_INTERPOSED_EXPORTS()
#undef TAVRIX_INTERPOSE
