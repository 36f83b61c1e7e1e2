// The cache of chant renderings with a producer the test completes by hand: one rendering per
// key at a time, failures kept, the least recently looked-up rendering evicted first.
#include "fake_measurer.h"
#include "render/chant/tonarix_render_cache.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <map>

using namespace lumora;

namespace {

TonarixRenderKey keyOf(int i) {
    TonarixRenderKey key;
    key.source = QStringLiteral("c4 f %1").arg(i);
    key.width = 800;
    key.height = 600;
    return key;
}

// Records what it is asked for; the test completes each request when it wants.
struct FakeProducer {
    std::vector<std::pair<TonarixRenderKey, TonarixRenderCache::Done>> requests;

    TonarixRenderCache::Producer producer() {
        return [this](const TonarixRenderKey& key, TonarixRenderCache::Done done) {
            requests.emplace_back(key, std::move(done));
        };
    }

    void succeed(size_t i, double firstOffset = 0.0) {
        TonarixRenderResult result;
        result.rendering = TonarixRendering{{}, {}};
        result.rendering->offsets.push_back(firstOffset);
        requests.at(i).second(std::move(result));
    }
    void fail(size_t i, const QString& error) {
        TonarixRenderResult result;
        result.error = error;
        requests.at(i).second(std::move(result));
    }
};

// Outcomes arrive through the event loop, as they do from the engine's thread.
void deliver() {
    QCoreApplication::processEvents();
}

} // namespace

TEST(TonarixRenderCache, OneRenderingPerKeyReadyAfterTheNotification) {
    FakeProducer fake;
    TonarixRenderCache cache(fake.producer());
    QSignalSpy changed(&cache, &TonarixRenderCache::changed);

    EXPECT_FALSE(cache.lookup(keyOf(1)));
    cache.request(keyOf(1));
    cache.request(keyOf(1)); // two paints before it is ready
    ASSERT_EQ(fake.requests.size(), 1u);
    EXPECT_EQ(fake.requests[0].first, keyOf(1));
    EXPECT_TRUE(cache.isPending(keyOf(1)));

    fake.succeed(0);
    EXPECT_FALSE(cache.lookup(keyOf(1))); // not before the event loop hands it over
    deliver();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(cache.hasPending());
    ASSERT_TRUE(cache.lookup(keyOf(1)));
    cache.request(keyOf(1)); // ready: nothing to do
    EXPECT_EQ(fake.requests.size(), 1u);

    // Another size or style is another rendering.
    TonarixRenderKey other = keyOf(1);
    other.style.fontSize = 30;
    cache.request(other);
    EXPECT_EQ(fake.requests.size(), 2u);
}

TEST(TonarixRenderCache, AFailedKeyIsNeverTriedAgain) {
    FakeProducer fake;
    TonarixRenderCache cache(fake.producer());
    QSignalSpy changed(&cache, &TonarixRenderCache::changed);
    cache.request(keyOf(2));
    fake.fail(0, QStringLiteral("Tonarix render failed: boom"));
    deliver();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(cache.failure(keyOf(2)), QStringLiteral("Tonarix render failed: boom"));
    EXPECT_FALSE(cache.lookup(keyOf(2)));
    cache.request(keyOf(2));
    EXPECT_EQ(fake.requests.size(), 1u);
    EXPECT_FALSE(cache.hasPending());
    // A producer that answers twice changes nothing the second time.
    fake.succeed(0);
    deliver();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(cache.lookup(keyOf(2)));
}

TEST(TonarixRenderCache, KeepsTwentyFourAndForgetsTheLeastRecentlyLookedUp) {
    FakeProducer fake;
    TonarixRenderCache cache(fake.producer());
    for (int i = 0; i < 24; ++i) {
        cache.request(keyOf(i));
        fake.succeed(size_t(i), i);
    }
    deliver();
    EXPECT_EQ(cache.readyCount(), 24);
    // Looking up the oldest makes it the newest; the second oldest goes first.
    ASSERT_TRUE(cache.lookup(keyOf(0)));
    cache.request(keyOf(24));
    fake.succeed(24);
    deliver();
    EXPECT_EQ(cache.readyCount(), 24);
    EXPECT_TRUE(cache.lookup(keyOf(0)));
    EXPECT_FALSE(cache.lookup(keyOf(1)));
    EXPECT_EQ(cache.lookup(keyOf(23))->offsets.front(), 23.0);
    // A forgotten key is made again when asked for.
    cache.request(keyOf(1));
    EXPECT_EQ(fake.requests.size(), 26u);
}

TEST(TonarixRenderCache, KeepsTheLast256FailuresAsDigestsOnly) {
    FakeProducer fake;
    TonarixRenderCache cache(fake.producer());
    // Long sources: the failed ones are not kept whole.
    const auto hugeKey = [](int i) {
        TonarixRenderKey key = keyOf(i);
        key.source += QString(64 * 1024, QLatin1Char('g'));
        return key;
    };
    for (int i = 0; i < 300; ++i) {
        cache.request(hugeKey(i));
        fake.fail(size_t(i), QStringLiteral("refused ") + QString(10'000, QLatin1Char('!')));
        fake.requests.back().first = TonarixRenderKey{};
    }
    deliver();
    EXPECT_EQ(cache.failedCount(), TonarixRenderCache::kFailedLimit);
    EXPECT_EQ(cache.failure(hugeKey(299))->size(), TonarixRenderCache::kFailureTextLimit);
    // The most recent are not tried again; the oldest are forgotten and may be.
    cache.request(hugeKey(299));
    EXPECT_EQ(fake.requests.size(), 300u);
    EXPECT_FALSE(cache.failure(hugeKey(0)));
    cache.request(hugeKey(0));
    EXPECT_EQ(fake.requests.size(), 301u);
    // Keys alike but for their size or style are told apart.
    TonarixRenderKey wider = hugeKey(299);
    wider.width += 1;
    EXPECT_NE(TonarixRenderCache::digest(wider), TonarixRenderCache::digest(hugeKey(299)));
    TonarixRenderKey styled = hugeKey(299);
    styled.style.rowGapRatio = 0.5;
    EXPECT_NE(TonarixRenderCache::digest(styled), TonarixRenderCache::digest(hugeKey(299)));
}

TEST(TonarixRenderCache, KeepsAt64MiBOfRenderingsButAlwaysTheNewest) {
    static const lumora::testing::FakeMeasurer measurer;
    const std::shared_ptr<const TonarixPicture> square =
        parseTonarixSvg(
            QStringLiteral("<svg viewBox=\"0 0 10 10\"><path d=\"M0 0 H10 V10 H0 Z\"/></svg>"),
            TonarixTextStyle{20.0, false, false, false}, measurer)
            .picture;
    ASSERT_TRUE(square);
    // A rendering of about `mib` MiB: the same row many times over, as far as the cache counts.
    const auto renderingOf = [&](qsizetype mib) {
        TonarixRendering rendering;
        const qsizetype rows = mib * 1024 * 1024 / square->approximateBytes();
        rendering.pictures.assign(size_t(rows), square);
        rendering.offsets.assign(size_t(rows), 0.0);
        return rendering;
    };
    FakeProducer fake;
    TonarixRenderCache cache(fake.producer());
    for (int i = 0; i < 3; ++i) {
        cache.request(keyOf(i));
        TonarixRenderResult result;
        result.rendering = renderingOf(28);
        fake.requests.back().second(std::move(result));
        deliver();
    }
    // The third would make 84: the least recently used goes.
    EXPECT_EQ(cache.readyCount(), 2);
    EXPECT_LE(cache.readyBytes(), TonarixRenderCache::kReadyBytes);
    EXPECT_FALSE(cache.lookup(keyOf(0)));
    EXPECT_TRUE(cache.lookup(keyOf(2)));
    // One larger than the bound alone is still kept, being the chant on screen.
    cache.request(keyOf(3));
    TonarixRenderResult huge;
    huge.rendering = renderingOf(100);
    fake.requests.back().second(std::move(huge));
    deliver();
    EXPECT_EQ(cache.readyCount(), 1);
    EXPECT_TRUE(cache.lookup(keyOf(3)));
}
