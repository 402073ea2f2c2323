// tavrix-replay-info SESSION: what a recorded driver session holds: the driver's version texts,
// the items with their events and images, the jams and the timings. Exit code 0; 1 when the
// recording cannot be read (the message names the file and line), 2 for a wrong command line.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "driver/abi/TavrixDriver.h"
#include "driver/events/EventNames.h"
#include "recorder/RecordedSession.h"

namespace QNM::Tools {

using Driver::TransportEventName;

using Recording::RecordedEntry;
using Recording::RecordedValue;

namespace {

// What the replay gathers about one item. Times are in microseconds of the recording, and -1 means
// not yet: `firstSeen` below 0 marks a new entry, `pocketed` below 0 an item that reached no
// pocket.
struct Item {
    std::vector<std::string> events;
    int images = 0;
    std::int64_t firstSeen = -1;
    std::int64_t pocketed = -1;
};

// Shows microseconds as milliseconds with one decimal: 1234 gives "1.2 ms".
std::string Milliseconds(std::int64_t microseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(microseconds) / 1000.0);
    return text;
}

// Gives an empty string for a value of another type, so the printed line just shows a gap.
std::string TextArgument(const RecordedValue& value) {
    return value.type == RecordedValue::Type::Text ? value.text : std::string();
}

}  // namespace

// Goes through the entries twice: once for the version texts, which are printed at once, and once
// to assign events and images to items. The second pass only gathers; its results are printed
// after it, as the totals and averages need the whole session.
int RunReplayInfo(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tavrix-replay-info SESSION-FOLDER\n");
        return 2;
    }
    const Recording::SessionLoad load = Recording::LoadRecordedSession(argv[1]);
    if (!load.session) {
        std::fprintf(stderr, "tavrix-replay-info: %s\n", load.error.c_str());
        return 1;
    }
    // Refers to the session held by `load`, which therefore has to live until the end of the
    // function.
    const Recording::RecordedSession& session = *load.session;
    const auto& entries = session.entries;

    std::printf("Session:  %s\n", session.folder.c_str());
    std::printf("Driver:   %s\n", session.driver.c_str());
    std::printf("Entries:  %zu, over %s\n", entries.size(),
                Milliseconds(entries.empty() ? 0 : entries.back().time).c_str());

    std::printf("\nVersion texts:\n");
    for (const RecordedEntry& e : entries) {
        // Calls without output values are skipped here, so out[0] exists below.
        if (e.kind != RecordedEntry::Kind::Call || e.out.empty()) continue;
        if (e.name == "Tavrix_GetVersion" && e.out[0].type == RecordedValue::Type::Text)
            std::printf("  GetVersion: %s\n", e.out[0].text.c_str());
        if (e.name == "Tavrix_GetInfo" && e.out.size() == 4 &&
            e.out[2].type == RecordedValue::Type::Text)
            std::printf("  GetInfo [%s] %s: %s\n", TextArgument(e.args[0]).c_str(),
                        TextArgument(e.args[1]).c_str(), e.out[2].text.c_str());
    }

    // The map finds an item by id but is sorted by id; `order` keeps the ids in the order of their
    // first appearance, which the list and the timings below use.
    std::map<std::int64_t, Item> items;
    std::vector<std::int64_t> order;
    std::map<std::string, int> eventCounts;
    int jams = 0;
    int clears = 0;
    std::int64_t longestEvent = 0;
    std::int64_t eventTime = 0;
    int eventsEnded = 0;
    // The item that later entries belong to. Some events carry its id, and Tavrix_GetItemID
    // returns it; entries without an id are credited to the last one known. Below 0 nothing is
    // credited.
    std::int64_t currentItem = -1;
    bool inNewItem = false;  // the item's id comes with the first call inside its first event
    // Finds or creates the item. The first use sets its time and adds it to `order`, so an id
    // appears there once. The reference stays valid when more items are added, as std::map does
    // not move its elements.
    auto item = [&](std::int64_t id, std::int64_t time) -> Item& {
        Item& found = items[id];
        if (found.firstSeen < 0) {
            found.firstSeen = time;
            order.push_back(id);
        }
        return found;
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const RecordedEntry& e = entries[i];
        if (e.kind == RecordedEntry::Kind::Event) {
            // The text becomes part of the name, so pass-through events with different texts are
            // counted apart.
            const std::string name = e.code == TAVRIX_EVENT_PASS_THROUGH && e.text
                                         ? "TransportPassThroughEvent(" + *e.text + ")"
                                         : TransportEventName(e.code);
            ++eventCounts[name];
            if (e.code == TAVRIX_EVENT_IN_EXCEPTION_STATE) ++jams;
            // An event whose end is not among the entries has no duration and is left out of the
            // sum and of the average's divisor.
            if (e.endIndex < entries.size()) {
                const std::int64_t took = entries[e.endIndex].time - e.time;
                longestEvent = std::max(longestEvent, took);
                eventTime += took;
                ++eventsEnded;
            }
            // Set anew by each event, so a new item whose id was not asked for before the next
            // event is not mixed up with a later call.
            inNewItem = e.code == TAVRIX_EVENT_NEW_ITEM;
            if (e.code == TAVRIX_EVENT_SET_ITEM_OUTPUT || e.code == TAVRIX_EVENT_ITEM_IN_POCKET ||
                e.code == TAVRIX_EVENT_ITEM_IS_SUSPENDED)
                currentItem = e.argument;
            // The new-item event is left out, because its id is not known yet and `currentItem`
            // may still be the item before. The endorsement event sets no id and goes to the
            // current item.
            const bool itemEvent = e.code == TAVRIX_EVENT_SET_ITEM_OUTPUT ||
                                   e.code == TAVRIX_EVENT_ITEM_IN_POCKET ||
                                   e.code == TAVRIX_EVENT_ITEM_IS_SUSPENDED ||
                                   e.code == TAVRIX_EVENT_READY_TO_SET_ENDORSEMENT;
            if (itemEvent && currentItem >= 0) {
                Item& it = item(currentItem, e.time);
                it.events.push_back(name);
                if (e.code == TAVRIX_EVENT_ITEM_IN_POCKET) it.pocketed = e.time;
            }
        } else if (e.kind == RecordedEntry::Kind::Call) {
            if (e.name == "Tavrix_ClearTrack") ++clears;
            if (e.name == "Tavrix_GetItemID" && !e.out.empty() &&
                e.out[0].type == RecordedValue::Type::Number) {
                currentItem = e.out[0].number;
                // The new-item event is entered here, once its id is known, so the item's first
                // time is that of this call. Outside a new item the call only changes the current
                // item.
                if (inNewItem) {
                    item(currentItem, e.time).events.push_back("TransportNewItem");
                    inNewItem = false;
                }
            }
            // Runs after the id is updated. Each image value counts, so a call that returns a
            // front and a back image adds 2.
            for (const RecordedValue& v : e.out) {
                if (v.type == RecordedValue::Type::Image && currentItem >= 0)
                    ++item(currentItem, e.time).images;
            }
        }
    }

    std::printf("\nEvents:\n");
    for (const auto& [name, count] : eventCounts) std::printf("  %-40s %d\n", name.c_str(), count);

    std::size_t pocketed = 0;
    // Each id in `order` was put into the map by the lambda above, so operator[] finds it and
    // creates nothing.
    for (std::int64_t id : order) pocketed += items[id].pocketed >= 0 ? 1 : 0;
    std::printf("\nItems: %zu, in a pocket: %zu\n", order.size(), pocketed);
    for (std::int64_t id : order) {
        const Item& it = items[id];
        std::string events;
        for (const std::string& name : it.events) events += (events.empty() ? "" : ", ") + name;
        std::printf("  item %lld: %d images%s; %s\n", static_cast<long long>(id), it.images,
                    it.pocketed >= 0 ? "" : ", never in a pocket", events.c_str());
    }

    std::printf("\nJams and double feeds: %d (ClearTrack calls: %d)\n", jams, clears);

    std::printf("\nTimings:\n");
    // Protects the division by `eventsEnded`. The average is a whole number of microseconds.
    if (eventsEnded > 0)
        std::printf("  events held by the service: average %s, longest %s\n",
                    Milliseconds(eventTime / eventsEnded).c_str(),
                    Milliseconds(longestEvent).c_str());
    // A rate needs a distance between two items. Three items whose first times span 2000000
    // microseconds have two gaps: 60e6 * 2 / 2000000 = 60 items per minute. A span of 0 prints 0
    // instead of dividing by it.
    if (order.size() >= 2) {
        // From the first item's first event to the last item's.
        const std::int64_t span = items[order.back()].firstSeen - items[order.front()].firstSeen;
        std::printf("  items: %zu over %s (%.0f items per minute)\n", order.size(),
                    Milliseconds(span).c_str(),
                    span > 0
                        ? 60e6 * static_cast<double>(order.size() - 1) / static_cast<double>(span)
                        : 0.0);
    }
    return 0;
}

}  // namespace QNM::Tools

int main(int argc, char** argv) {
    return QNM::Tools::RunReplayInfo(argc, argv);
}
