// The JSON-RPC envelope, builders and typed getters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jsonrpc/JsonRpc.h"
#include "jsonrpc/JsonText.h"

using QNM::JsonRpc::BuildErrorResponse;
using QNM::JsonRpc::BuildRequestMessage;
using QNM::JsonRpc::BuildResultResponse;
using QNM::JsonRpc::GetLongFromJason;
using QNM::JsonRpc::GetNestedJsonObject;
using QNM::JsonRpc::GetStringFromJason;
using QNM::JsonRpc::IsValidJSONRPC2_0;
using QNM::JsonRpc::kMaxJsonNesting;
using QNM::JsonRpc::ParseJsonText;
using QNM::JsonRpc::WriteJsonText;

namespace {

// Compares the exact JSON text that the response and request builders write, then checks the
// envelope test, the typed getters and the strict parser. Requests and arguments start as JSON
// text that this helper turns into a document, so a parser fault shows up in the builder and
// getter tests too. EXPECT_TRUE marks a text that does not parse as a failure but still returns
// the document, so the test runs on.
rapidjson::Document Parse(const std::string& text) {
    rapidjson::Document document;
    EXPECT_TRUE(ParseJsonText(text, document)) << text;
    return document;
}

// The last brace closes the whole response, not the error object, so nothing may follow this tail.
const std::string kMethodNotFound = R"("error":{"code":-32601,"message":"Method not found"}})";

TEST(JsonRpcResponses, IdRuleForEveryKindOfId) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"id":5})", "5"},
        {R"({"id":-5})", "-5"},
        {R"({"id":4294967296})", "4294967296"},
        {R"({"id":-9223372036854775808})", "-9223372036854775808"},
        {R"({"id":9223372036854775807})", "9223372036854775807"},
        {R"({"id":9223372036854775808})", "null"},
        {R"({"id":"abc"})", R"("abc")"},
        {R"({"id":"q\"b\\\u0000x"})", R"("q\"b\\\u0000x")"},
        {R"({"id":1.5})", "null"},
        {R"({"id":5.0})", "null"},
        {R"({"id":1e3})", "null"},
        {R"({"id":true})", "null"},
        {R"({"id":null})", "null"},
        {R"({"id":[1]})", "null"},
        {R"({"id":{}})", "null"},
        {R"({})", "null"},
        {R"([1,2])", "null"},
    };
    for (const auto& [request, id] : cases) {
        const rapidjson::Document document = Parse(request);
        EXPECT_EQ(BuildErrorResponse(QNM::JsonRpc::Errors::MethodNotFound, document),
                  R"({"id":)" + id + R"(,"jsonrpc":"2.0",)" + kMethodNotFound)
            << request;
        // The result is a JSON string even when its text reads like another type: true arrives in
        // quotes.
        EXPECT_EQ(BuildResultResponse("true", document),
                  R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":"true"})")
            << request;
    }
}

TEST(JsonRpcResponses, ParseErrorInvalidRequestAndVersionNoticeAlwaysHaveNullId) {
    // The request has a usable id, so a null in the answer can come from the error kind alone;
    // InvalidParams and InternalError still echo the 9.
    const rapidjson::Document document = Parse(R"({"id":9})");
    EXPECT_EQ(BuildErrorResponse(QNM::JsonRpc::Errors::ParseError, document),
              R"({"id":null,"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error"}})");
    EXPECT_EQ(BuildErrorResponse(QNM::JsonRpc::Errors::InvalidRequest, document),
              R"({"id":null,"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request"}})");
    EXPECT_EQ(
        BuildErrorResponse(QNM::JsonRpc::Errors::VersionNotice, document),
        R"({"id":null,"jsonrpc":"2.0","error":{"code":-32000,"message":"VerifyTXS: New Server!"}})");
    EXPECT_EQ(BuildErrorResponse(QNM::JsonRpc::Errors::InvalidParams, document),
              R"({"id":9,"jsonrpc":"2.0","error":{"code":-32602,"message":"Invalid params"}})");
    EXPECT_EQ(BuildErrorResponse(QNM::JsonRpc::Errors::InternalError, document),
              R"({"id":9,"jsonrpc":"2.0","error":{"code":-32603,"message":"Internal error"}})");
}

TEST(JsonRpcResponses, ResultIsAStringCutAtItsFirstNul) {
    const rapidjson::Document document = Parse(R"({"id":1})");
    // The explicit length 7 keeps the NUL and the three bytes after it in the argument; built from
    // the literal alone, the string would end at abc and the cut would go untested.
    EXPECT_EQ(BuildResultResponse(std::string("abc\0def", 7), document),
              R"({"id":1,"jsonrpc":"2.0","result":"abc"})");
    EXPECT_EQ(BuildResultResponse("say \"hi\"\n", document),
              R"({"id":1,"jsonrpc":"2.0","result":"say \"hi\"\n"})");
}

TEST(JsonRpcRequests, EventRequestHasMembersInOrderAndRawParams) {
    // The extra spaces show that params are written anew from the parsed value, compact and in
    // member order, not copied as text.
    const rapidjson::Document arguments = Parse(R"( { "NewState" : 2, "Name" : "x" } )");
    EXPECT_EQ(
        BuildRequestMessage(1, "TransportNewState", arguments),
        R"({"jsonrpc":"2.0","method":"TransportNewState","id":1,"params":{"NewState":2,"Name":"x"}})");
    // The largest 32-bit id must come out unsigned; taken as signed it would be -1.
    EXPECT_EQ(BuildRequestMessage(4294967295u, "E", Parse("{}")),
              R"({"jsonrpc":"2.0","method":"E","id":4294967295,"params":{}})");
}

TEST(JsonRpcEnvelope, JsonRpcMemberMustBeTheString2Point0) {
    // Type and full length both count: the number 2.0 fails, and so does a string with a NUL after
    // 2.0, which a comparison stopping at the first NUL would accept.
    const std::vector<std::pair<std::string, bool>> cases = {
        {R"({"jsonrpc":"2.0"})", true},
        {R"({"jsonrpc":"2.0","x":1})", true},
        {R"({})", false},
        {R"({"jsonrpc":2.0})", false},
        {R"({"jsonrpc":"2.00"})", false},
        {R"({"jsonrpc":"2.0\u0000"})", false},
        {R"({"jsonrpc":null})", false},
        {R"([{"jsonrpc":"2.0"}])", false},
        {R"("2.0")", false},
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(IsValidJSONRPC2_0(Parse(text)), valid) << text;
    }
}

TEST(JsonRpcHelpers, NestedObjectIsAnIndependentCopyOrNull) {
    rapidjson::Document copy;
    {
        const rapidjson::Document source = Parse(R"({"params":{"a":[1,{"b":"c"}]},"arr":[1]})");
        // The copy outlives its source, which is destroyed at the end of this block. If it still
        // pointed into the source's memory, the checks after the block would read freed values.
        copy = GetNestedJsonObject(source, "params");
        EXPECT_TRUE(GetNestedJsonObject(source, "arr").IsNull());
        EXPECT_TRUE(GetNestedJsonObject(source, "none").IsNull());
        EXPECT_TRUE(GetNestedJsonObject(Parse("[1]"), "params").IsNull());
    }
    ASSERT_TRUE(copy.IsObject());
    EXPECT_EQ(WriteJsonText(copy), R"({"a":[1,{"b":"c"}]})");
}

TEST(JsonRpcHelpers, StringGetter) {
    const rapidjson::Document document = Parse(R"({"s":"text","n":5,"z":"ab\u0000cd"})");
    // A failed lookup must empty the output, so the stale text is set again before the calls with
    // a null name, a missing name and a number.
    std::string out = "stale";
    EXPECT_FALSE(GetStringFromJason(document, nullptr, out));
    EXPECT_EQ(out, "");
    out = "stale";
    EXPECT_FALSE(GetStringFromJason(document, "missing", out));
    EXPECT_EQ(out, "");
    out = "stale";
    EXPECT_FALSE(GetStringFromJason(document, "n", out));
    EXPECT_EQ(out, "");
    EXPECT_TRUE(GetStringFromJason(document, "s", out));
    EXPECT_EQ(out, "text");
    EXPECT_TRUE(GetStringFromJason(document, "z", out));
    EXPECT_EQ(out, "ab");
    rapidjson::Document null;
    EXPECT_FALSE(GetStringFromJason(null, "s", out));
}

TEST(JsonRpcHelpers, LongGetter) {
    const rapidjson::Document document =
        Parse(R"({"i":-42,"max":2147483647,"big":4294967296,"neg":-4294967296,)"
              R"("huge":18446744073709551615,"f":2.9,"nf":-2.9,"bigf":1e300,"s":"5"})");
    // Numbers outside the 32-bit range are clamped to its nearer end: 4294967296 would wrap to 0
    // but gives 2147483647. Fractions are cut toward zero, so -2.9 gives -2, not -3.
    const std::vector<std::pair<const char*, std::int32_t>> ok = {
        {"i", -42},         {"max", 2147483647},  {"big", 2147483647},
        {"neg", INT32_MIN}, {"huge", 2147483647}, {"f", 2},
        {"nf", -2},         {"bigf", 2147483647},
    };
    for (const auto& [name, expected] : ok) {
        std::int32_t out = 99;
        EXPECT_TRUE(GetLongFromJason(document, name, out)) << name;
        EXPECT_EQ(out, expected) << name;
    }
    // The text "5" is not converted to a number, and a failure sets the output to 0.
    for (const char* name : {"s", "missing"}) {
        std::int32_t out = 99;
        EXPECT_FALSE(GetLongFromJason(document, name, out)) << name;
        EXPECT_EQ(out, 0);
    }
    std::int32_t out = 99;
    EXPECT_FALSE(GetLongFromJason(document, nullptr, out));
    EXPECT_EQ(out, 0);
}

TEST(JsonText, ParsesOnlyOneStandardValue) {
    // The explicit lengths 15 and 11 carry a NUL into the text, once after a complete value and
    // once inside a string. Among the raw bytes, C3 alone is a cut-off sequence, ED A0 80 encodes
    // a surrogate and F4 90 80 80 lies above U+10FFFF. An escaped high surrogate needs its low
    // half.
    const std::vector<std::pair<std::string, bool>> cases = {
        {R"({"a":1})", true},
        {" \n\t[1, 2] \r\n", true},
        {"", false},
        {"   ", false},
        {R"({"a":1} x)", false},
        {R"({"a":1}{})", false},
        {std::string("{\"a\":1}\0garbage", 15), false},
        {std::string("{\"a\":\"x\0y\"}", 11), false},
        {R"({"a":1,})", false},
        {R"({'a':1})", false},
        {"[NaN]", false},
        {"// c\n{}", false},
        {"\"\xC3\xA9\"", true},
        {"\"\xC3\"", false},
        {"\"\xED\xA0\x80\"", false},
        {"\"\xF4\x90\x80\x80\"", false},
        {R"("\ud800")", false},
        {R"("\ud83d\ude00")", true},
    };
    for (const auto& [text, valid] : cases) {
        rapidjson::Document document;
        EXPECT_EQ(ParseJsonText(text, document), valid) << text;
    }
}

TEST(JsonText, NestingLimitHoldsWithoutRecursion) {
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    rapidjson::Document document;
    EXPECT_TRUE(ParseJsonText(nested(kMaxJsonNesting), document));
    EXPECT_EQ(WriteJsonText(document), nested(kMaxJsonNesting));
    EXPECT_FALSE(ParseJsonText(nested(kMaxJsonNesting + 1), document));
    // Two million levels could exhaust the stack of a parser that calls itself once per level;
    // here the call has to return false.
    EXPECT_FALSE(ParseJsonText(nested(2000000), document));
    EXPECT_FALSE(ParseJsonText(std::string(2000000, '['), document));
    std::string objects;
    // Objects count toward the depth as arrays do; each step opens one more level inside the last.
    for (int i = 0; i < 1000000; ++i) objects += "{\"a\":";
    EXPECT_FALSE(ParseJsonText(objects + "1" + std::string(1000000, '}'), document));
}

}  // namespace
