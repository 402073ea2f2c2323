// Defines the 94 driver exports from the one exports table (driver/abi/TavrixDriver.h), each
// handing its arguments to a body that the including library names: the recording library
// forwards them to the real driver, the simulator's replay answers from a recording or runs its
// own export. The parameters get positional names (a0, a1, ...) and the types of the table.
//
// Before expanding TAVRIX_DEFINE_INTERPOSED_EXPORTS the including file defines
//     TAVRIX_INTERPOSE(number, name, ...)
// an expression of type int32_t; `...` are the export's arguments (empty for none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>

#include "driver/abi/TavrixDriver.h"

namespace QNM::Recording::Interpose {

template <class Fn>
struct ExportSignature;
template <class... A>
struct ExportSignature<std::int32_t(TAVRIX_CALL*)(A...)> {
    using Arguments = std::tuple<A...>;
    static constexpr std::size_t kCount = sizeof...(A);
};

// The type of parameter I of an export's function type.
template <class Fn, std::size_t I>
using Parameter = std::tuple_element_t<I, typename ExportSignature<Fn>::Arguments>;

}  // namespace QNM::Recording::Interpose

// How many parameters a row's parameter list has: 1 for "(void)" too, set right below.
#define TAVRIX_IP_COUNT(...) TAVRIX_IP_COUNT_(__VA_ARGS__, 6, 5, 4, 3, 2, 1, 0)
#define TAVRIX_IP_COUNT_(a1, a2, a3, a4, a5, a6, n, ...) n

// 1 when a parameter list is "(void)", else 0 (the first token of the list is pasted onto
// TAVRIX_IP_PROBE_; only "void" makes a macro of it that adds an argument).
#define TAVRIX_IP_CAT(a, b) TAVRIX_IP_CAT_(a, b)
#define TAVRIX_IP_CAT_(a, b) a##b
#define TAVRIX_IP_FIRST(a, ...) a
#define TAVRIX_IP_SECOND(a, b, ...) b
#define TAVRIX_IP_SECOND_(...) TAVRIX_IP_SECOND(__VA_ARGS__)
#define TAVRIX_IP_PROBE_void ~, 1
#define TAVRIX_IP_IS_VOID(...) \
    TAVRIX_IP_SECOND_(TAVRIX_IP_CAT(TAVRIX_IP_PROBE_, TAVRIX_IP_FIRST(__VA_ARGS__, ~)), 0, ~)

// The number of arguments: count and void flag pasted together.
#define TAVRIX_IP_ARITY(params) \
    TAVRIX_IP_CAT(TAVRIX_IP_ARITY_, TAVRIX_IP_CAT(TAVRIX_IP_COUNT params, TAVRIX_IP_IS_VOID params))
#define TAVRIX_IP_ARITY_11 0
#define TAVRIX_IP_ARITY_10 1
#define TAVRIX_IP_ARITY_20 2
#define TAVRIX_IP_ARITY_30 3
#define TAVRIX_IP_ARITY_40 4
#define TAVRIX_IP_ARITY_50 5
#define TAVRIX_IP_ARITY_60 6

#define TAVRIX_IP_P(name, i) ::QNM::Recording::Interpose::Parameter<name##_fn, i> a##i
#define TAVRIX_IP_PARAMS_0(name) void
#define TAVRIX_IP_PARAMS_1(name) TAVRIX_IP_P(name, 0)
#define TAVRIX_IP_PARAMS_2(name) TAVRIX_IP_PARAMS_1(name), TAVRIX_IP_P(name, 1)
#define TAVRIX_IP_PARAMS_3(name) TAVRIX_IP_PARAMS_2(name), TAVRIX_IP_P(name, 2)
#define TAVRIX_IP_PARAMS_4(name) TAVRIX_IP_PARAMS_3(name), TAVRIX_IP_P(name, 3)
#define TAVRIX_IP_PARAMS_5(name) TAVRIX_IP_PARAMS_4(name), TAVRIX_IP_P(name, 4)
#define TAVRIX_IP_PARAMS_6(name) TAVRIX_IP_PARAMS_5(name), TAVRIX_IP_P(name, 5)
#define TAVRIX_IP_ARGS_0
#define TAVRIX_IP_ARGS_1 a0
#define TAVRIX_IP_ARGS_2 a0, a1
#define TAVRIX_IP_ARGS_3 a0, a1, a2
#define TAVRIX_IP_ARGS_4 a0, a1, a2, a3
#define TAVRIX_IP_ARGS_5 a0, a1, a2, a3, a4
#define TAVRIX_IP_ARGS_6 a0, a1, a2, a3, a4, a5

#define TAVRIX_IP_DEFINE(number, name, params) \
    TAVRIX_IP_DEFINE_(number, name, TAVRIX_IP_ARITY(params))
#define TAVRIX_IP_DEFINE_(number, name, arity) TAVRIX_IP_DEFINE__(number, name, arity)
#define TAVRIX_IP_DEFINE__(number, name, arity)                                                    \
    extern "C" TAVRIX_API int32_t TAVRIX_CALL name(TAVRIX_IP_PARAMS_##arity(name)) {               \
        static_assert(::QNM::Recording::Interpose::ExportSignature<name##_fn>::kCount == (arity)); \
        return TAVRIX_INTERPOSE(number, name, TAVRIX_IP_ARGS_##arity);                             \
    }

#define TAVRIX_DEFINE_INTERPOSED_EXPORTS() TAVRIX_DRIVER_EXPORTS(TAVRIX_IP_DEFINE)
