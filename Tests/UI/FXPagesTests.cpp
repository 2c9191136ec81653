/*
 * Checks the descriptions behind the effect edit pages: which items each column holds, and how an
 * item turns a knob position into a stored field, a text and a position again. No widget is made.
 * An item's apply writes into an FXParameters record, format and normalized read from it, and
 * isActive decides from the record whether the item has a use. Most tests are tables that look an
 * item up by its id and run it on a fresh record. The columns must stay alive and in place between
 * calls, since the helpers keep pointers into them.
 */
#include "Audio/FXDeviceSettings.hpp"
#include "Audio/Reverb.hpp"
#include "UI/Rack/FXPages.hpp"

#include <QStringList>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace vessik {
namespace {

constexpr FXEditPage kPages[] = {FXEditPage::reverb, FXEditPage::eq, FXEditPage::gate};

// Every item of every column, once per place it sits.
std::vector<const FXParameterSpec*> allPlaces() {
    // Collects pointers, not copies, which stay valid because the columns are built once and kept.
    // A shared item such as "drywet" is listed once for each page that holds it.
    std::vector<const FXParameterSpec*> specs;
    for (FXEditPage page : kPages) {
        for (const auto& s : FXPages::left(page))
            specs.push_back(&s);
        for (const auto& s : FXPages::right(page))
            specs.push_back(&s);
    }
    return specs;
}

// The first item with `id` on any page.
const FXParameterSpec& item(const char* id) {
    // Searches pages in the order of kPages, left column before right, so a shared id gives the
    // item from the earliest page.
    for (const FXParameterSpec* s : allPlaces())
        if (s->id == QLatin1String(id)) return *s;
    ADD_FAILURE() << "no item " << id;
    // A reference must be returned even when the id is unknown; a static object outlives the call,
    // where a local one would not.
    static const FXParameterSpec none{};
    return none;
}

QStringList names(const FXPages::Column& column) {
    QStringList list;
    for (const auto& s : column)
        list << s.name;
    return list;
}

TEST(FXPages, ColumnsHoldTheirItemsTopToBottomAndAreBuiltOnce) {
    struct Case {
        FXEditPage page;
        QStringList left, right;
    };
    const Case cases[] = {
        {FXEditPage::reverb,
         {"Algorithm", "Pre Delay", "Diffusion", "LF Damp"},
         {"Tap Delay", "Tap Level", "Tap Count", "Dry - Wet"}},
        {FXEditPage::eq,
         {"EQ Enable", "Low Freq", "Low Gain", "Hi EQ"},
         {"Hi Freq", "Hi Gain", "Decay", "Dry - Wet"}},
        {FXEditPage::gate,
         {"Gate Enable", "Threshold", "Hold", "Gate Decay"},
         {"HF Damp", "Pre Delay", "Decay", "Dry - Wet"}},
    };
    // What the first calls hand out, and the text each item holds.
    std::vector<const FXPages::Column*> columns;
    // Keeps the address of each first name's characters. A column could stay at the same address
    // while its items were replaced, and the column pointer alone would not reveal that.
    std::vector<const QChar*> texts;
    for (const Case& c : cases) {
        EXPECT_EQ(names(FXPages::left(c.page)), c.left);
        EXPECT_EQ(names(FXPages::right(c.page)), c.right);
        // Left then right for each case; the second pass below walks in the same order, so that
        // its counter meets the matching entry.
        for (const auto* column : {&FXPages::left(c.page), &FXPages::right(c.page)}) {
            columns.push_back(column);
            texts.push_back((*column)[0].name.constData());
            // Compares the six pairs of a column's four items, so no item sits twice in one
            // column.
            for (std::size_t i = 0; i < 4; ++i)
                for (std::size_t j = i + 1; j < 4; ++j)
                    EXPECT_NE((*column)[i].id, (*column)[j].id);
        }
    }
    // Built once: every later call hands out the same columns, and no call rebuilds the items
    // under a column handed out before it.
    std::size_t n = 0;
    for (const Case& c : cases) {
        for (const auto* column : {&FXPages::left(c.page), &FXPages::right(c.page)}) {
            EXPECT_EQ(column, columns[n]) << n;
            // Reads through the pointer kept from the first pass, not the one just returned, to
            // show that later calls left the old column intact.
            EXPECT_EQ((*columns[n])[0].name.constData(), texts[n]) << n;
            ++n;
        }
    }
    // The six columns must be separate objects; without this, one column handed out for two pages
    // could pass the identity checks above.
    for (std::size_t i = 0; i < columns.size(); ++i)
        for (std::size_t j = i + 1; j < columns.size(); ++j)
            EXPECT_NE(columns[i], columns[j]);
}

// An item shared by several pages is the same item wherever it sits.
TEST(FXPages, SharedItemsAreOneItemOnEveryPage) {
    EXPECT_EQ(FXPages::right(FXEditPage::reverb)[3].id, "drywet");
    for (FXEditPage page : kPages) {
        // Index 3 is the bottom of the right column, where each page keeps its dry-wet item. It
        // resets to 1, the top of its travel.
        const auto& r = FXPages::right(page)[3];
        EXPECT_EQ(r.id, "drywet");
        EXPECT_EQ(r.resetValue, 1.0);
    }
    // Pre Delay changes sides between the pages, from the left on reverb to the right on gate, and
    // is still the same item.
    EXPECT_EQ(FXPages::left(FXEditPage::reverb)[1].id, FXPages::right(FXEditPage::gate)[1].id);
    EXPECT_EQ(FXPages::right(FXEditPage::eq)[2].id, FXPages::right(FXEditPage::gate)[2].id);
}

// Writing a knob position and reading back the stored value, its text and its position.
TEST(FXPages, EveryItemWritesItsFieldAndReadsItBack) {
    // A position outside 0 to 1 is held to the nearest end, so 7 stores the last algorithm and
    // -0.3 a pre-delay of 0. The last field differs from the position written where the stored
    // value moves in steps.
    struct Case {
        const char* id;
        double x;
        const char* text;
        double readBack;
    };
    // The nine algorithms lie 1/8 apart: 0.06 is 0.48 of a step and stays on the first, while 1/16
    // is half a step and rounds up to Room. Taps run from 1 to 16, so 0.5 gives 8.5, stored as 9
    // and read back as 8/15. On log scales the middle is the geometric mean: 141 Hz between 20 and
    // 1000, 2.45 s between 0.1 and 60. The items shown from 0 to 127 cut the fraction off, so 63.5
    // reads 63.
    const Case cases[] = {
        {"algorithm", 0, "Small Space", 0},
        {"algorithm", 0.06, "Small Space", 0},
        {"algorithm", 1.0 / 16, "Room", 0.125},
        {"algorithm", 0.5, "Plate", 0.5},
        {"algorithm", 0.9, "Multi Tap", 0.875},
        {"algorithm", 1, "Reverse", 1},
        {"algorithm", 7, "Reverse", 1},
        {"predelay", 0, "0 ms", 0},
        {"predelay", 0.5, "125 ms", 0.5},
        {"predelay", 1, "250 ms", 1},
        {"predelay", -0.3, "0 ms", 0},
        {"diffusion", 0.5, "63", 0.5},
        {"diffusion", 1, "127", 1},
        {"lfdamp", 0, "20 Hz", 0},
        {"lfdamp", 1, "1.0 kHz", 1},
        {"lfdamp", 0.5, "141 Hz", 0.5},
        {"eqenable", 0.49, "Off", 0},
        {"eqenable", 0.5, "On", 1},
        {"eqenable", 1, "On", 1},
        {"lowfreq", 0, "20 Hz", 0},
        {"lowfreq", 0.5, "200 Hz", 0.5},
        {"lowfreq", 1, "2.0 kHz", 1},
        {"lowgain", 0, "-18.0 dB", 0},
        {"lowgain", 0.5, "+0.0 dB", 0.5},
        {"lowgain", 1, "+18.0 dB", 1},
        {"hieq", 0.75, "+9.0 dB", 0.75},
        {"gateenable", 0.5, "On", 1},
        {"gateenable", 0, "Off", 0},
        {"threshold", 0, "-60 dB", 0},
        {"threshold", 0.5, "-30 dB", 0.5},
        {"threshold", 1, "0 dB", 1},
        {"hold", 0, "0 ms", 0},
        {"hold", 0.25, "500 ms", 0.25},
        {"hold", 1, "2.00 s", 1},
        {"gatedecay", 0, "5 ms", 0},
        {"gatedecay", 1, "4.00 s", 1},
        {"echotime", 0, "10 ms", 0},
        {"echotime", 1, "2.00 s", 1},
        {"feedback", 0, "0%", 0},
        {"feedback", 1, "95%", 1},
        {"taps", 0, "1", 0},
        {"taps", 0.5, "9", 8.0 / 15},
        {"taps", 1, "16", 1},
        {"drywet", 0, "0", 0},
        {"drywet", 0.5, "63", 0.5},
        {"drywet", 1, "127", 1},
        {"hifreq", 0, "200 Hz", 0},
        {"hifreq", 1, "18.0 kHz", 1},
        {"higain", 0, "-18.0 dB", 0},
        {"decay", 0, "100 ms", 0},
        {"decay", 1, "60.00 s", 1},
        {"decay", 0.5, "2.45 s", 0.5},
        {"hfdamp", 0.35, "44", 0.35},
        {"hfdamp", 2, "127", 1},
    };
    for (const Case& c : cases) {
        const FXParameterSpec& s = item(c.id);
        FXParameters p;
        s.apply(p, c.x);
        EXPECT_EQ(s.format(p), QLatin1String(c.text)) << c.id << " at " << c.x;
        EXPECT_NEAR(s.normalized(p), c.readBack, 1e-6) << c.id << " at " << c.x;
        // Written again from where it reads, the record does not move.
        FXParameters again = p;
        // Opening a page and storing what it shows must not creep away from the value. The texts
        // are compared, not the raw fields, as going through a position may change a float's last
        // bits.
        s.apply(again, s.normalized(p));
        EXPECT_EQ(s.format(again), s.format(p)) << c.id << " at " << c.x;
    }
}

TEST(FXPages, EachItemWritesOnlyItsOwnField) {
    struct Case {
        const char* id;
        double x;
        FXParameters expected;
    };
    // Takes a pointer to a member, so one helper can build the expected record for a field of any
    // type, with the rest left at defaults.
    const auto with = [](auto field, auto value) {
        FXParameters p;
        p.*field = value;
        return p;
    };
    const Case cases[] = {
        {"algorithm", 1.0 / 16, with(&FXParameters::algorithm, ReverbAlgorithm::room)},
        {"predelay", 1, with(&FXParameters::predelayMs, 250.0f)},
        {"diffusion", 0.25, with(&FXParameters::diffusion, 0.25f)},
        {"lfdamp", 0, with(&FXParameters::lfDampHz, 20.0f)},
        {"eqenable", 0.5, with(&FXParameters::eqEnabled, true)},
        {"lowfreq", 0, with(&FXParameters::eqLowFrequency, 20.0f)},
        {"lowgain", 1, with(&FXParameters::eqLowGainDB, 18.0f)},
        {"hieq", 0, with(&FXParameters::hiEQDB, -18.0f)},
        {"gateenable", 1, with(&FXParameters::gateEnabled, true)},
        {"threshold", 1, with(&FXParameters::gateThresholdDB, 0.0f)},
        {"hold", 1, with(&FXParameters::gateHoldMs, 2000.0f)},
        {"gatedecay", 0, with(&FXParameters::gateDecayMs, 5.0f)},
        {"echotime", 0, with(&FXParameters::echoTimeMs, 10.0f)},
        {"feedback", 1, with(&FXParameters::echoFeedback, 0.95f)},
        {"taps", 0.5, with(&FXParameters::tapCount, 9)},
        {"drywet", 0, with(&FXParameters::dryWet, 0.0f)},
        {"hifreq", 0, with(&FXParameters::eqHighFrequency, 200.0f)},
        {"higain", 0, with(&FXParameters::eqHighGainDB, -18.0f)},
        {"decay", 0, with(&FXParameters::decaySeconds, 0.1f)},
        {"hfdamp", 1, with(&FXParameters::hfDamp, 1.0f)},
    };
    for (const Case& c : cases) {
        FXParameters p;
        item(c.id).apply(p, c.x);
        // The whole record is compared, so an item that also touched a neighbouring field would
        // fail here.
        EXPECT_EQ(p, c.expected) << c.id;
    }
    // Every range ends where the stored record is clamped.
    for (const FXParameterSpec* s : allPlaces()) {
        for (double x : {0.0, 1.0}) {
            FXParameters p;
            s->apply(p, x);
            // Here normalized() is the record's own clamp and returns a record, unlike the item's
            // normalized(p), which returns a knob position. A knob reaching past a stored limit
            // would come back changed.
            EXPECT_EQ(p, p.normalized()) << s->id.toStdString() << " at " << x;
        }
    }
}

TEST(FXPages, StoredValuesReadAsTextAndPosition) {
    // A position of -1 marks a row that checks only the text.
    struct Case {
        const char* id;
        FXParameters stored;
        const char* text;
        double position;
    };
    const auto with = [](auto field, auto value) {
        FXParameters p;
        p.*field = value;
        return p;
    };
    // Expected positions follow from the ranges: 6 taps are 5 steps of 15, or 1/3, Hall is the
    // third of nine algorithms, or 2/8, and a feedback of 0.45 is measured against its top of
    // 0.95. A dry-wet of 0.999 gives 126.87 and reads 126, so 127 is kept for fully wet.
    const Case cases[] = {
        // The time text turns to seconds at 1000 ms exactly; just below it rounds up.
        {"decay", with(&FXParameters::decaySeconds, 0.9996f), "1000 ms", -1},
        {"decay", with(&FXParameters::decaySeconds, 1.0f), "1.00 s", -1},
        {"gatedecay", with(&FXParameters::gateDecayMs, 999.6f), "1000 ms", -1},
        {"gatedecay", with(&FXParameters::gateDecayMs, 1000.0f), "1.00 s", -1},
        {"hold", with(&FXParameters::gateHoldMs, 999.4f), "999 ms", -1},
        {"lowfreq", with(&FXParameters::eqLowFrequency, 999.0f), "999 Hz", -1},
        {"lowfreq", with(&FXParameters::eqLowFrequency, 1000.0f), "1.0 kHz", -1},
        {"hifreq", with(&FXParameters::eqHighFrequency, 4000.0f), "4.0 kHz", -1},
        {"drywet", with(&FXParameters::dryWet, 0.999f), "126", 0.999},
        {"taps", with(&FXParameters::tapCount, 6), "6", 1.0 / 3},
        {"algorithm", with(&FXParameters::algorithm, ReverbAlgorithm::hall), "Hall", 0.25},
        {"feedback", with(&FXParameters::echoFeedback, 0.45f), "45%", 0.45 / 0.95},
        // Below the lowest value reads as the bottom of the travel, above the highest the top.
        {"decay", with(&FXParameters::decaySeconds, 0.05f), "50 ms", 0},
        {"decay", with(&FXParameters::decaySeconds, 90.0f), "90.00 s", 1},
        {"lfdamp", with(&FXParameters::lfDampHz, 10.0f), "10 Hz", 0},
        {"lfdamp", with(&FXParameters::lfDampHz, 5000.0f), "5.0 kHz", 1},
        {"predelay", with(&FXParameters::predelayMs, 300.0f), "300 ms", 1},
        {"lowgain", with(&FXParameters::eqLowGainDB, -30.0f), "-30.0 dB", 0},
        {"threshold", with(&FXParameters::gateThresholdDB, 12.0f), "12 dB", 1},
        {"echotime", with(&FXParameters::echoTimeMs, 5.0f), "5 ms", 0},
        {"hifreq", with(&FXParameters::eqHighFrequency, 20000.0f), "20.0 kHz", 1},
    };
    for (const Case& c : cases) {
        const FXParameterSpec& s = item(c.id);
        // The text shows the stored value even outside the knob's range, as in "90.00 s", while
        // the position below is held to the travel.
        EXPECT_EQ(s.format(c.stored), QLatin1String(c.text)) << c.id;
        if (c.position >= 0) {
            EXPECT_NEAR(s.normalized(c.stored), c.position, 1e-6) << c.id;
        }
    }
}

TEST(FXPages, OnlyTheGainsAndDryWetReset) {
    for (const FXParameterSpec* s : allPlaces()) {
        const std::string id = s->id.toStdString();
        if (id == "lowgain" || id == "hieq" || id == "higain") {
            // The middle of -18 to +18 dB is 0 dB. This must be an ASSERT, since the reset value
            // is an optional that is dereferenced below.
            ASSERT_EQ(s->resetValue, 0.5) << id;
            FXParameters p;
            // Moves the gain to +18 first, so that the reset has something to undo.
            s->apply(p, 1);
            s->apply(p, *s->resetValue);
            EXPECT_EQ(s->format(p), "+0.0 dB") << id;
        } else if (id == "drywet") {
            ASSERT_EQ(s->resetValue, 1.0);
            FXParameters p;
            p.dryWet = 0.2f;
            s->apply(p, *s->resetValue);
            EXPECT_EQ(p.dryWet, 1.0f);
            EXPECT_EQ(s->format(p), "127");
        } else {
            // An item without a reset value has none at all, rather than one equal to its default.
            EXPECT_FALSE(s->resetValue.has_value()) << id;
        }
    }
}

TEST(FXPages, ActiveRulesFollowTheAlgorithmAndTheSwitches) {
    // The reverb page's items that answer false, per algorithm.
    struct AlgorithmCase {
        ReverbAlgorithm algorithm;
        QStringList inactive;
    };
    // These are the ids of Tap Delay, Tap Level and Tap Count. The lists are compared in order, so
    // ids must be written as they stand on the page, left column first and top to bottom.
    const QStringList roomLike{"echotime", "feedback", "taps"};
    // Echo and Multi Tap put the tap items to use and drop diffusion and low damping instead; only
    // Multi Tap uses the tap count. Reverse keeps the tap delay along with diffusion and damping.
    const AlgorithmCase algorithms[] = {
        {ReverbAlgorithm::smallSpace, roomLike},
        {ReverbAlgorithm::room, roomLike},
        {ReverbAlgorithm::hall, roomLike},
        {ReverbAlgorithm::arena, roomLike},
        {ReverbAlgorithm::plate, roomLike},
        {ReverbAlgorithm::spring, roomLike},
        {ReverbAlgorithm::echo, {"diffusion", "lfdamp", "taps"}},
        {ReverbAlgorithm::multiTap, {"diffusion", "lfdamp"}},
        {ReverbAlgorithm::reverse, {"feedback", "taps"}},
    };
    for (const AlgorithmCase& c : algorithms) {
        FXParameters p;
        p.algorithm = c.algorithm;
        QStringList inactive;
        for (const auto* column :
             {&FXPages::left(FXEditPage::reverb), &FXPages::right(FXEditPage::reverb)})
            for (const auto& s : *column)
                if (!s.isActive(p)) inactive << s.id;
        EXPECT_EQ(inactive, c.inactive) << title(c.algorithm);
    }

    // The EQ and gate pages, with their switch off and on.
    struct SwitchCase {
        FXEditPage page;
        bool on;
        QStringList inactive;
    };
    // Switching off leaves some items active: Hi EQ, Decay and Dry - Wet on the EQ page, and the
    // whole right column on the gate page. The enable item itself stays active too, or the page
    // could not be switched on again.
    const SwitchCase switches[] = {
        {FXEditPage::eq, false, {"lowfreq", "lowgain", "hifreq", "higain"}},
        {FXEditPage::eq, true, {}},
        {FXEditPage::gate, false, {"threshold", "hold", "gatedecay"}},
        {FXEditPage::gate, true, {}},
    };
    for (const SwitchCase& c : switches) {
        // Runs through the algorithms because items such as Decay and Pre Delay are shared with
        // the reverb page's settings, yet here their state must not depend on the algorithm.
        for (ReverbAlgorithm algorithm : allReverbAlgorithms) {
            FXParameters p;
            p.algorithm = algorithm;
            p.eqEnabled = p.gateEnabled = c.on;
            QStringList inactive;
            for (const auto* column : {&FXPages::left(c.page), &FXPages::right(c.page)})
                for (const auto& s : *column)
                    if (!s.isActive(p)) inactive << s.id;
            EXPECT_EQ(inactive, c.inactive) << static_cast<int>(c.page) << " " << c.on;
        }
    }
}

} // namespace
} // namespace vessik
