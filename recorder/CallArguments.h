// What each argument of a driver export carries, told from its type in the exports table, and a
// view of one call's arguments that the recorder and the replay read and fill without templates.
//   int32_t          a number the caller passes
//   bool             a flag the caller passes
//   const char*      a text the caller passes
//   char* + int32_t  a buffer of that size that the export fills with a text (its output)
//   char* (alone)    a text the caller passes
//   int32_t*         a number the export writes (its output)
//   window, handler  where events go; never compared or recorded
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "driver/abi/TavrixDriver.h"

namespace QNM::Recording {

enum class ArgumentKind { Number, Flag, Text, OutText, OutNumber, Window, Handler };

struct CallArgument {
    ArgumentKind kind = ArgumentKind::Number;
    std::int64_t number = 0;        // Number, Flag
    const char* text = nullptr;     // Text
    char* buffer = nullptr;         // OutText
    std::int32_t size = 0;          // OutText: the buffer's size
    std::int32_t* out = nullptr;    // OutNumber
    const void* pointer = nullptr;  // Window
};

template <class Tuple, std::size_t I>
constexpr ArgumentKind KindOf() {
    using T = std::tuple_element_t<I, Tuple>;
    if constexpr (std::is_same_v<T, std::int32_t>) {
        return ArgumentKind::Number;
    } else if constexpr (std::is_same_v<T, bool>) {
        return ArgumentKind::Flag;
    } else if constexpr (std::is_same_v<T, const char*>) {
        return ArgumentKind::Text;
    } else if constexpr (std::is_same_v<T, char*>) {
        if constexpr (I + 1 < std::tuple_size_v<Tuple>) {
            if constexpr (std::is_same_v<std::tuple_element_t<I + 1, Tuple>, std::int32_t>)
                return ArgumentKind::OutText;
        }
        return ArgumentKind::Text;
    } else if constexpr (std::is_same_v<T, std::int32_t*>) {
        return ArgumentKind::OutNumber;
    } else if constexpr (std::is_same_v<T, TavrixWindowHandle>) {
        return ArgumentKind::Window;
    } else {
        static_assert(std::is_same_v<T, TavrixEventHandler>, "an argument type without a kind");
        return ArgumentKind::Handler;
    }
}

template <class Tuple, std::size_t I>
CallArgument ViewOf(const Tuple& arguments) {
    CallArgument view;
    view.kind = KindOf<Tuple, I>();
    const auto& value = std::get<I>(arguments);
    if constexpr (KindOf<Tuple, I>() == ArgumentKind::Number ||
                  KindOf<Tuple, I>() == ArgumentKind::Flag) {
        view.number = static_cast<std::int64_t>(value);
    } else if constexpr (KindOf<Tuple, I>() == ArgumentKind::Text) {
        view.text = value;
    } else if constexpr (KindOf<Tuple, I>() == ArgumentKind::OutText) {
        view.buffer = value;
        view.size = std::get<I + 1>(arguments);
    } else if constexpr (KindOf<Tuple, I>() == ArgumentKind::OutNumber) {
        view.out = value;
    } else if constexpr (KindOf<Tuple, I>() == ArgumentKind::Window) {
        view.pointer = value;
    }
    return view;
}

template <class... A, std::size_t... I>
std::vector<CallArgument> ViewArguments(std::index_sequence<I...>, A... arguments) {
    [[maybe_unused]] const std::tuple<A...> tuple(arguments...);
    return {ViewOf<std::tuple<A...>, I>(tuple)...};
}

// One view per argument, in order.
template <class... A>
std::vector<CallArgument> ViewArguments(A... arguments) {
    return ViewArguments(std::index_sequence_for<A...>{}, arguments...);
}

}  // namespace QNM::Recording
