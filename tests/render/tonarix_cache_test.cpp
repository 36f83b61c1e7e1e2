// The cache of chant renderings with a producer the test completes by hand: one rendering per
// key at a time, failures kept, the least recently looked-up rendering evicted first.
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
