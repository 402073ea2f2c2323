/*
 * Gathers what a session test needs to know about the item in flight and sets the library's
 * options, both through the function table returned by Api(). ReadItem makes its calls in one pass
 * and returns an ItemRecord with its own copies of the texts, so a test can check them after the
 * event. SetScenario reports failures through gtest and so belongs inside a running test.
 */
#include "tests/simulator/SessionHelpers.h"

#include <gtest/gtest.h>

namespace SimulatorTest {

// finalPocket is not filled here and keeps its -1; a caller that needs it must set it.
ItemRecord ReadItem(std::int32_t eventId) {
    const DriverApi& api = Api();
    ItemRecord r;
    r.eventId = eventId;
    api.Tavrix_GetItemID(&r.itemId);
    api.Tavrix_GetItemReference(&r.reference);
    api.Tavrix_GetItemFeedSource(&r.source);
    api.Tavrix_GetTargetLogicalPocket(&r.targetPocket);
    api.Tavrix_GetItemState(&r.itemState);
    for (int reader = 1; reader <= 5; ++reader)
        r.micr[reader - 1] =
            TextOf([&](char* b, std::int32_t s) { return api.Tavrix_GetMicrText(reader, b, s); });
    for (int reader = 1; reader <= 10; ++reader)
        r.ocr[reader - 1] =
            TextOf([&](char* b, std::int32_t s) { return api.Tavrix_GetOcrText(reader, b, s); });
    r.encodeText = TextOf([&](char* b, std::int32_t s) { return api.Tavrix_GetEncodeText(b, s); });
    for (int side = 0; side < 2; ++side) {
        for (int line = 1; line <= 10; ++line)
            r.endorse[side][line - 1] = TextOf([&](char* b, std::int32_t s) {
                return api.Tavrix_GetEndorseText(side, line, b, s);
            });
        api.Tavrix_GetStampNumber(side, &r.stamp[side]);
        for (int type = 0; type < 6; ++type) {
            api.Tavrix_GetImageByteCount(side, type, &r.byteCount[side][type]);
            api.Tavrix_GetImageAddress(side, type, &r.address[side][type]);
            // Exactly the size the service computes for the image.
            const std::int32_t n = r.byteCount[side][type];
            if (n == 0) continue;
            // For n = 100 this gives 4 * 34 + 2 * 2 + 1 = 141: four characters per started three
            // bytes, two more per started 72 bytes, and the terminator.
            std::string buffer(
                static_cast<std::size_t>(4 * ((n + 2) / 3) + 2 * ((n + 71) / 72) + 1), '\0');
            EXPECT_EQ(api.Tavrix_GetImageBase64(side, type, buffer.data(),
                                                static_cast<std::int32_t>(buffer.size())),
                      0);
            // Going through c_str() cuts the text at its first zero, which drops the unused rest
            // of the buffer.
            r.base64[side][type] = buffer.c_str();
        }
    }
    r.microfilm =
        TextOf([&](char* b, std::int32_t s) { return api.Tavrix_GetMicrofilmText(b, s); });
    api.Tavrix_IQAAnyTestFailed(&r.anyIqaFailed);
    return r;
}

void SetScenario(const std::vector<std::pair<std::string, std::string>>& settings) {
    // ASSERT leaves this function at the first refused option, so later pairs stay unset, but the
    // calling test runs on.
    for (const auto& [key, value] : settings)
        ASSERT_EQ(Api().Tavrix_SetGenericOption("Simulator", key.c_str(), value.c_str()), 0) << key;
}

}  // namespace SimulatorTest
